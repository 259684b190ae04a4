/*
 * Decodes binary P5 and P6 PNMs with 16-bit samples to 8-bit texels. read_pnm16_header parses the
 * magic and the three header numbers with skip_space and read_number. decode_pnm16_8bit checks the
 * header's bounds against the bytes it was given and takes its output block from image_malloc. It
 * then turns each texel's big-endian samples, scaled by the header's maximum, into the requested
 * channel count. Each failure sets the image failure reason and returns null.
 */
#include "assets/pnm16_decode.h"

#include "assets/image_decode.h"
#include "assets/image_stb.h"

namespace vorn {

namespace {

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// White space and '#' comments to the end of their line, as stb_image skips
// them between the header's numbers.
void skip_space(const uint8_t* data, uint64_t size, uint64_t* at) {
    for (;;) {
        while (*at < size && is_space(data[*at])) ++*at;
        // A '#' starts a comment, and the inner loop stops on the line's end character, which the
        // next pass skips as white space.
        if (*at >= size || data[*at] != '#') return;
        while (*at < size && data[*at] != '\n' && data[*at] != '\r') ++*at;
    }
}

// A decimal number of at most 9 digits (no header number is longer).
bool read_number(const uint8_t* data, uint64_t size, uint64_t* at, uint32_t* value) {
    uint64_t digits = 0, number = 0;
    while (*at < size && data[*at] >= '0' && data[*at] <= '9') {
        // A tenth digit fails before number could pass 999,999,999, so the value always fits the
        // uint32_t.
        if (++digits > 9) return false;
        number = number * 10 + (data[(*at)++] - '0');
    }
    *value = uint32_t(number);
    // No digit at all, whether a non-digit or the end of the bytes, is a failure.
    return digits > 0;
}

// stb_image's luminance of an 8-bit RGB texel.
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((r * 77 + g * 150 + b * 29) >> 8); }

}  // namespace

bool read_pnm16_header(const uint8_t* data, uint64_t size, Pnm16Header* header) {
    if (data == nullptr || size < 3 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return false;
    uint64_t at = 2;
    uint32_t fields[3] = {};
    for (uint32_t& field : fields) {
        skip_space(data, size, &at);
        if (!read_number(data, size, &at, &field)) return false;
    }
    // A maximum of 255 or below is an 8-bit PNM, left to stb_image. The pixel data starts one byte
    // past the last digit, so the offset may pass size; the decoder checks that.
    if (fields[2] <= 255) return false;
    *header = {fields[0], fields[1], data[1] == '6' ? 3u : 1u, fields[2], at + 1};
    return true;
}

uint8_t* decode_pnm16_8bit(const uint8_t* data, uint64_t size, int32_t requestedChannels, int32_t* width,
                           int32_t* height, int32_t* channelsInFile) {
    Pnm16Header header;
    if (requestedChannels < 0 || requestedChannels > 4 || !read_pnm16_header(data, size, &header)) {
        set_image_failure_reason("unknown image type");
        return nullptr;
    }
    // stb_image's own bounds on a PNM's header.
    if (header.width == 0 || header.height == 0 || header.width > (1u << 24) || header.height > (1u << 24) ||
        header.maximum > 65535) {
        set_image_failure_reason("bad PNM header");
        return nullptr;
    }
    // Two bytes a sample: a 2 x 3 P6 needs 2*3*3*2 = 36 bytes. Width and height are each at most
    // 2^24, so the product fits in 64 bits.
    const uint64_t need = uint64_t(header.width) * header.height * header.channels * 2;
    if (header.dataOffset > size || need > size - header.dataOffset) {
        set_image_failure_reason("PNM data too short for its size");
        return nullptr;
    }
    const uint32_t in = header.channels;
    const uint32_t out = requestedChannels == 0 ? in : uint32_t(requestedChannels);
    const uint64_t texels = uint64_t(header.width) * header.height;
    auto* pixels = static_cast<uint8_t*>(image_malloc(size_t(texels * out)));
    if (pixels == nullptr) {
        set_image_failure_reason("outofmem");
        return nullptr;
    }
    const uint8_t* samples = data + header.dataOffset;
    const uint32_t maximum = header.maximum;
    auto sample = [&](uint64_t index) {
        // Samples are big-endian: the bytes 0x01 0x00 give 256.
        uint32_t value = uint32_t(samples[2 * index]) << 8 | samples[2 * index + 1];
        if (value > maximum) value = maximum;
        // The division rounds to nearest. With maximum 1023, value 512 gives (512*255 + 511) /
        // 1023 = 128. The maximum is above 255, so it is never zero.
        return uint8_t((value * 255u + maximum / 2) / maximum);
    };
    for (uint64_t t = 0; t < texels; ++t) {
        uint8_t rgb[3];
        // A grey file's one sample is read three times, so rgb holds it in every slot.
        for (uint32_t c = 0; c < 3; ++c) rgb[c] = sample(t * in + (in == 3 ? c : 0));
        uint8_t* texel = pixels + t * out;
        // The luminance weights sum to 256, so white (255, 255, 255) stays 255.
        const uint8_t grey = in == 1 ? rgb[0] : luminance(rgb[0], rgb[1], rgb[2]);
        switch (out) {
            case 1: texel[0] = grey; break;
            case 2: texel[0] = grey, texel[1] = 255; break;
            // Four channels get an opaque alpha, then fall through to take the colour.
            case 4: texel[3] = 255; [[fallthrough]];
            case 3: texel[0] = rgb[0], texel[1] = rgb[1], texel[2] = rgb[2]; break;
            default: break;
        }
    }
    *width = int32_t(header.width);
    *height = int32_t(header.height);
    *channelsInFile = int32_t(in);
    return pixels;
}

}  // namespace vorn
