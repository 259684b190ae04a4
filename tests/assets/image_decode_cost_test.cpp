// What a load takes from its budget for an image is what loading it really
// holds: the charge worked out from the header against the most the
// database's allocator held while the texture loaded (the file's bytes,
// every block the decoder took, the texture and its chain), image kind by
// image kind. A growing block counts twice while it moves, as the allocator
// here moves every one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/asset_names.h"
#include "assets/image_reader_decode.h"
#include "assets/image_shape.h"
#include "assets/texture_asset.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

// A 53 x 37 progressive JPEG of three components, the colour planes halved
// each way, and one of one component (written by another encoder than the
// suite's, which writes only baseline files of three).
const uint8_t kProgressive420[] = {
#include "tests/assets/progressive_420.inc"
};
const uint8_t kProgressiveGrey[] = {
#include "tests/assets/progressive_grey.inc"
};

class ImageDecodeCost : public TextureKindTest {
protected:
    Allocator* database_allocator() override { return &mMemory; }
    void TearDown() override {
        TextureKindTest::TearDown();
        EXPECT_EQ(mMemory.live_count(), 0u) << "database memory still held";
    }
    CountingAllocator mMemory;
};

Bytes noisy_rgba8(uint32_t width, uint32_t height) {
    Bytes texels(size_t(width) * height * 4);
    uint32_t random = 99;
    for (uint8_t& t : texels) {
        random = random * 1103515245u + 12345u;
        t = uint8_t(random >> 16);
    }
    return texels;
}

Bytes ppm(uint32_t width, uint32_t height, bool grey) {
    const std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    const Bytes texels = noisy_rgba8(width, height);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (uint32_t c = 0; c < (grey ? 1u : 3u); ++c) out.push_back(texels[4 * i + c]);
    return out;
}

TEST_F(ImageDecodeCost, TheChargeIsWhatLoadingTheImageHolds) {
    const uint32_t w = 301, h = 203;
    const Bytes texels = noisy_rgba8(w, h);
    std::vector<uint16_t> wide(size_t(w) * h * 3);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(texels[i % texels.size()] * 257u);
    // Of one colour: its rows inflate from a few bytes.
    const std::vector<uint16_t> flat(size_t(512) * 384 * 4, 0x1234);
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float(texels[i % texels.size()]) / 16.0f;
    GifSpec gif;
    gif.indices.assign(size_t(64) * 48, 1);
    gif.width = 64;
    gif.height = 48;
    struct Case {
        const char* what;
        const char* name;
        Bytes file;
        bool mips;
    };
    const Case cases[] = {
        {"PNG RGBA8", "a.png", encode_png_layout(w, h, 6, 8, false, false), false},
        {"PNG RGBA8 and its chain", "a.png", encode_png_layout(w, h, 6, 8, false, false), true},
        {"PNG RGB8", "a.png", encode_png_layout(w, h, 2, 8, false, false), true},
        {"PNG grey", "a.png", encode_png_layout(w, h, 0, 8, false, false), false},
        {"PNG grey and alpha", "a.png", encode_png_layout(w, h, 4, 8, false, false), false},
        {"PNG grey of 1 bit", "a.png", encode_png_layout(w, h, 0, 1, false, false), false},
        {"PNG grey with a transparent value", "a.png", encode_png_layout(w, h, 0, 8, false, true), false},
        {"PNG RGB with a transparent value", "a.png", encode_png_layout(w, h, 2, 8, false, true), false},
        {"PNG palette of 4 bits", "a.png", encode_png_layout(w, h, 3, 4, false, false), false},
        {"PNG palette with alpha", "a.png", encode_png_layout(w, h, 3, 8, false, true), false},
        {"PNG RGBA16", "a.png", encode_png_layout(w, h, 6, 16, false, false), false},
        {"PNG RGB16", "a.png", encode_png_layout(w, h, 2, 16, false, false), false},
        {"PNG grey16", "a.png", encode_png_layout(w, h, 0, 16, false, false), false},
        {"PNG RGBA8 interlaced", "a.png", encode_png_layout(w, h, 6, 8, true, false), false},
        {"PNG RGBA16 interlaced", "a.png", encode_png_layout(w, h, 6, 16, true, false), false},
        {"PNG RGB16 interlaced", "a.png", encode_png_layout(w, h, 2, 16, true, false), false},
        {"PNG RGBA16 of one colour", "a.png", encode_png16(512, 384, flat.data(), false), false},
        {"PNG RGBA16 of one colour, interlaced", "a.png", encode_png16(512, 384, flat.data(), true), false},
        {"PNG RGBA16 of one colour, interlaced, and its chain", "a.png", encode_png16(512, 384, flat.data(), true), true},
        {"PNG palette interlaced", "a.png", encode_png_layout(w, h, 3, 2, true, false), false},
        {"JPEG, colour planes halved", "a.jpg", encode_jpg_quality(w, h, texels.data(), 80), false},
        {"JPEG, colour planes whole", "a.jpg", encode_jpg_quality(w, h, texels.data(), 95), true},
        {"JPEG, progressive", "a.jpg", Bytes(std::begin(kProgressive420), std::end(kProgressive420)), false},
        {"JPEG, progressive grey", "a.jpg", Bytes(std::begin(kProgressiveGrey), std::end(kProgressiveGrey)), false},
        {"BMP", "a.bmp", encode_bmp(w, h, texels.data()), true},
        {"TGA", "a.tga", encode_tga(w, h, texels.data()), false},
        {"GIF", "a.png", encode_gif(gif), false},
        {"PIC", "a.png", encode_pic(w, h, texels.data()), false},
        {"PPM", "a.png", ppm(w, h, false), false},
        {"PGM", "a.png", ppm(w, h, true), false},
        {"PPM of 16 bits", "a.png", encode_pnm16(w, h, 3, 65535, wide.data()), false},
        {"PGM of 16 bits and its chain", "a.jpg", encode_pnm16(w, h, 1, 4095, wide.data()), true},
        {"PPM of 16 bits through the float path", "a.hdr", encode_pnm16(w, h, 3, 65535, wide.data()), false},
        {"HDR as floats", "a.hdr", encode_hdr(w, h, rgb.data()), false},
        {"HDR content as an 8-bit image", "a.png", encode_hdr(w, h, rgb.data()), false},
        {"PNG through the float path", "a.hdr", encode_png_layout(w, h, 6, 8, false, false), false},
        {"16-bit PNG through the float path", "a.hdr", encode_png_layout(w, h, 6, 16, true, false), false},
    };
    // The decoders run here, as a reader child runs them, so that the
    // counting allocator sees what they hold.
    struct InProcess {
        InProcess() { decode_images_in_this_process(true); }
        ~InProcess() { decode_images_in_this_process(false); }
    } inProcess;
    // The database's own tables, grown once.
    const std::string warm = write_file("warm.png", encode_png_layout(4, 4, 6, 8, false, false));
    db().release(load_texture_file(warm, 0), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write_file(c.name, c.file);
        DecodedImageCost cost;
        ASSERT_TRUE(decoded_image_cost(file_format_from_path(c.name), c.file.data(), c.file.size(), false, c.mips, &cost));
        const uint64_t before = mMemory.liveBytes;
        mMemory.peakBytes = before;
        const AssetRef ref = load_texture_file(path, c.mips ? GenerateMips : NoMips);
        const TextureAsset* loaded = texture(ref);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->mBytes.capacity(), cost.kept);
        const uint64_t held = mMemory.peakBytes - before;
        // The record and its key beside the image are the database's.
        EXPECT_LE(held, cost.peak + 1024) << "charged " << cost.peak;
        EXPECT_GE(held, cost.peak) << "charged " << cost.peak;
        db().release(ref, true);
    }
}

}  // namespace
}  // namespace vorn::test
