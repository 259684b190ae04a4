#include "assets/image_shape.h"

#include <stb_image.h>

#include <algorithm>

#include "assets/dds_reader.h"
#include "assets/exr_reader.h"
#include "assets/image_bounds.h"
#include "assets/image_stb.h"
#include "assets/load_budget.h"
#include "assets/texture_mips.h"

namespace vorn {

namespace {

// stb_image's header probe; false for bytes it must not even test.
bool probe_stb(const uint8_t* data, uint64_t size, StbImageHeader* header) {
    if (size > uint64_t(INT32_MAX) || refuse_before_probing(data, size) != nullptr) return false;
    *header = probe_stb_image(data, int32_t(size));
    return header->decoder != EStbDecoder::None && header->width != 0 && header->height != 0;
}

}  // namespace

bool read_image_shape(EFileFormat format, const uint8_t* data, uint64_t size, bool srgb, TextureShape* shape) {
    if (data == nullptr || size == 0) return false;
    switch (format) {
        case EFileFormat::Png:
        case EFileFormat::Jpg:
        case EFileFormat::Bmp:
        case EFileFormat::Tga:
        case EFileFormat::Hdr: {
            StbImageHeader header;
            if (!probe_stb(data, size, &header)) return false;
            EFormat decoded = srgb ? EFormat::RGBA8_SRGB : EFormat::RGBA8_UNORM;
            // The float path keeps 16-bit images as halves, all else as floats.
            if (format == EFileFormat::Hdr)
                decoded = stbi_is_16_bit_from_memory(data, int(size)) != 0 ? EFormat::RGBA16_Float : EFormat::RGBA32_Float;
            *shape = {decoded, ETextureType::Texture2D, header.width, header.height, 1, 1};
            return true;
        }
        case EFileFormat::Dds: {
            DdsLayout layout;
            if (!parse_dds_header(data, size, layout)) return false;
            *shape = {layout.format, layout.type, layout.width, layout.height, layout.depth, layout.mips};
            return true;
        }
        case EFileFormat::Exr: return read_exr_shape(data, size, shape);
        default: return false;
    }
}

bool decoded_image_cost(EFileFormat format, const uint8_t* data, uint64_t size, bool srgb, bool mips, DecodedImageCost* cost) {
    TextureShape shape;
    if (!read_image_shape(format, data, size, srgb, &shape)) return false;
    TextureShape base = shape;
    base.mips = 1;
    const uint64_t level0 = texture_shape_bytes(base);
    shape = with_cpu_mip_chain(shape, mips);
    cost->kept = texture_shape_bytes(shape);
    switch (format) {
        case EFileFormat::Dds: cost->decode = cost->kept; break;  // copied from the file as it lies
        case EFileFormat::Exr: cost->decode = load_count_add(cost->kept, exr_decoder_bytes(data, size)); break;
        default: {
            // Bytes that cannot fill their header are never decoded: they
            // cost nothing, and the decode says why.
            StbImageHeader header;
            if (probe_stb(data, size, &header) && refuse_unfillable_image(header, data, size) != nullptr) return false;
            const bool floats = format == EFileFormat::Hdr && stbi_is_hdr_from_memory(data, int(size)) != 0;
            const uint64_t stb = stb_decode_peak_bytes(data, int32_t(size), floats);
            if (stb == 0) return false;
            // stb_image's result becomes the record, but for the float path's
            // 8-bit content, whose record is made beside its 8-bit texels.
            const bool beside = format == EFileFormat::Hdr && !floats;
            cost->decode = beside ? std::max(stb, load_count_add(load_count_mul(load_count_mul(header.width, header.height), 4), level0))
                                  : stb;
            break;
        }
    }
    // The chain grows out of level 0: both are held while it moves.
    const uint64_t chain = cost->kept != level0 ? load_count_add(level0, cost->kept) : 0;
    cost->peak = std::max(load_count_add(size, cost->decode), chain);
    return true;
}

bool decoded_image_within_ceilings(const char* tag, const char* file, EFileFormat format, const uint8_t* data, uint64_t size,
                                   bool srgb, bool mips, const TextureCeilings& ceilings) {
    TextureShape shape;
    if (!read_image_shape(format, data, size, srgb, &shape)) return true;
    return texture_within_ceilings(tag, file, with_cpu_mip_chain(shape, mips), ceilings);
}

}  // namespace vorn
