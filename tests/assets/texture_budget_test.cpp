// What decoding an image spends is counted from its header and taken from
// the load's budget before the decode spends it: the texture with its mip
// chain, and beside it the decoder's own buffers (stb_image's copy, a GIF's
// whole logical screen, every level TinyEXR decodes). Images add up over a
// load, and one file is one texture however it is spelled.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/asset_requests.h"
#include "assets/image_shape.h"
#include "assets/image_stb.h"
#include "assets/load_budget.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

constexpr uint64_t kChain256 = 4 * (65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1);  // 256 x 256 RGBA8 and its levels

// A GIF of a width x height screen around one pixel.
Bytes gif_screen(uint16_t width, uint16_t height) {
    GifSpec spec;
    spec.indices = {0};
    spec.screenWidth = width;
    spec.screenHeight = height;
    return encode_gif(spec);
}

// The peak is the most the load holds at once: the file's bytes beside the
// decode (its result included), or level 0 beside the chain it grows into.
// image_decode_cost_test.cpp holds these against what loading really holds.
TEST(DecodedImageCost, IsTheTextureAndWhatItsDecoderHoldsBesideIt) {
    const Bytes png = encode_png(256, 256, 4, gradient_rgba8(256, 256).data());
    std::vector<float> rgb(64 * 32 * 3, 0.5f);
    const Bytes hdr = encode_hdr(64, 32, rgb.data());
    DdsSpec dxt;
    dxt.width = dxt.height = 64;
    dxt.fourCC = four_cc("DXT1");
    dxt.payloadBytes = 64 * 64 / 2;
    const Bytes dds = make_dds(dxt);
    const Bytes gif = gif_screen(256, 256);
    // B, G and R floats: 12 plane bytes a texel, a 16-byte record texel.
    const uint64_t tile64 = 64 * 64 * 12 + 64 + 3 * 24;
    // A PNG's inflated rows (a filter byte each) beside the image made of
    // them, and the two rows it unfilters through where stb_image has them.
    const uint64_t pngDecode = (256 * 1024 + 256) + 262144 + (stb_png_unfilters_through_two_rows() ? 2 * 1024 : 0);
    const Bytes scanlines = exr_claiming(256, 256), tiles = exr_claiming(256, 256, 0, 64),
                mipmap = exr_claiming(256, 256, 0, 64, 2, 0, 1), ripmap = exr_claiming(256, 256, 0, 64, 2, 0, 2);
    struct Case {
        const char* what;
        EFileFormat format;
        Bytes file;
        bool mips;
        uint64_t kept, peak;
    };
    const Case cases[] = {
        {"PNG with its chain", EFileFormat::Png, png, true, kChain256, std::max(png.size() + pngDecode, 262144 + kChain256)},
        {"PNG alone", EFileFormat::Png, png, false, 262144, png.size() + pngDecode},
        // The decoder clears the whole screen three times over (9 bytes a pixel).
        {"GIF screen around one pixel", EFileFormat::Png, gif, true, kChain256, std::max(gif.size() + 9 * 65536, 262144 + kChain256)},
        // The floats are the texture; a run-length row beside them.
        {"HDR as floats", EFileFormat::Hdr, hdr, true, 64 * 32 * 16, hdr.size() + 64 * 32 * 16 + 64 * 4},
        {"DDS as it lies", EFileFormat::Dds, dds, true, 2048, dds.size() + 2048},
        {"EXR scanlines", EFileFormat::Exr, scanlines, false, 256 * 256 * 16, scanlines.size() + 256 * 256 * (16 + 12)},
        {"EXR in one level of tiles", EFileFormat::Exr, tiles, false, 256 * 256 * 16, tiles.size() + 256 * 256 * 16 + 16 * tile64},
        // Levels of 256 .. 1 each way, each a whole tile at least: 4 + 2 + 7
        // tiles across times as many down for a rip-map, 16 + 4 + 7 for a mip-map.
        {"EXR mip-map", EFileFormat::Exr, mipmap, false, 256 * 256 * 16, mipmap.size() + 256 * 256 * 16 + 27 * tile64},
        {"EXR rip-map", EFileFormat::Exr, ripmap, false, 256 * 256 * 16, ripmap.size() + 256 * 256 * 16 + 169 * tile64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImageCost cost;
        ASSERT_TRUE(decoded_image_cost(c.format, c.file.data(), c.file.size(), false, c.mips, &cost));
        EXPECT_EQ(cost.kept, c.kept);
        EXPECT_EQ(cost.peak, c.peak);
    }
    // Bytes the decoder refuses cost nothing: not an image, or a 4096 x 4096
    // GIF screen its one pixel's bytes cannot fill.
    DecodedImageCost none;
    EXPECT_FALSE(decoded_image_cost(EFileFormat::Png, reinterpret_cast<const uint8_t*>("not an image"), 12, false, true, &none));
    const Bytes unfillable = gif_screen(4096, 4096);
    EXPECT_FALSE(decoded_image_cost(EFileFormat::Png, unfillable.data(), unfillable.size(), false, true, &none));
}

class TextureBudget : public TextureKindTest {
protected:
    void use_byte_ceiling(uint64_t bytes) {
        LoadCeilings ceilings;
        for (uint64_t& most : ceilings.most) most = UINT64_MAX;
        ceilings[ELoadCount::Bytes] = bytes;
        // A device heap of that size bounds the bytes, not the host's share.
        ceilings.host.bytes = UINT64_MAX;
        db().set_load_ceilings(ceilings);
    }
};

// Four spellings of one file are one texture, decoded and counted once.
TEST_F(TextureBudget, OneFileIsOneTextureHoweverItIsSpelled) {
    use_byte_ceiling(UINT64_MAX);
    write_png("t.png", 256, 256);
    ASSERT_EQ(mkdir(mDir.file("a").c_str(), 0700), 0);
    ScopedLoadBudget budget;
    std::vector<AssetRef> refs;
    for (const char* name : {"t.png", "./t.png", ".//t.png", "a/../t.png"}) refs.push_back(load_texture_relative(name, mDir.path().c_str(), false));
    for (AssetRef ref : refs) EXPECT_EQ(ref, refs[0]);
    ASSERT_NE(texture(refs[0]), nullptr);
    EXPECT_EQ(budget->total(ELoadCount::Bytes), 262144u);
    for (AssetRef ref : refs) db().release(ref, true);
}

// Images of one load add up against the ceiling (here the device's heap, one
// 256 x 256 texture's chain and another's peak less a byte): the first that
// would pass it is refused from its header, named, and never decoded.
TEST_F(TextureBudget, ImagesOfOneLoadAddUpAndTheFirstPastTheCeilingIsRefusedUndecoded) {
    const std::string a = write_png("a.png", 256, 256), b = write_png("b.png", 256, 256);
    const std::string gif = write_file("screen.png", gif_screen(256, 256));
    const std::string ripmap = write_file("rip.exr", exr_claiming(64, 64, 0, 64, 2, 0, 2));
    const std::string oneLevel = write_file("one.exr", exr_claiming(64, 64, 0, 64, 2, 0, 0));
    struct Case {
        const char* what;
        std::vector<std::string> files;  // loaded in this order in one load
        std::string refused;             // "" when all fit
    };
    const Case cases[] = {
        {"a 256 x 256 PNG and its chain", {a}, ""},
        {"two of them", {a, b}, b},
        // Charged as the 256 x 256 screen its decoder clears, not the pixel
        // its bytes hold.
        {"a GIF of a 256 x 256 screen around one pixel", {gif}, ""},
        {"the PNG and the GIF", {a, gif}, gif},
        // 49 levels of one 64 x 64 tile each, where one level is one tile.
        {"a 64 x 64 EXR rip-map of 64 x 64 tiles", {ripmap}, ripmap},
        {"the same in one level", {oneLevel}, ""},
    };
    // Level 0 beside the chain it grows into is a 256 x 256 texture's peak.
    const uint64_t ceiling = kChain256 + (262144 + kChain256) - 1;
    use_byte_ceiling(ceiling);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureLogger log;
        std::vector<AssetRef> refs;
        {
            ScopedLoadBudget budget;
            for (const std::string& file : c.files) refs.push_back(load_texture_file(file, GenerateMips));
            EXPECT_EQ(budget->refused(), !c.refused.empty());
        }
        for (size_t i = 0; i < c.files.size(); ++i) {
            // The EXR fixtures claim more than they hold: they fail to decode
            // once let through.
            const EAssetStatus status = db().get_asset(refs[i])->status;
            if (c.files[i] == c.refused) {
                EXPECT_EQ(status, EAssetStatus::Failed) << c.files[i];
            } else if (c.files[i].find(".exr") == std::string::npos) {
                EXPECT_EQ(status, EAssetStatus::Ready) << c.files[i];
            }
        }
        if (!c.refused.empty()) {
            EXPECT_EQ(log.count("Load of " + c.refused + " refused: it would make more than " + std::to_string(ceiling) +
                                " bytes of decoded content (images, splats, parsed files), "
                                "the most the device's largest device-local heap holds."),
                      1u)
                << log.dump();
            EXPECT_EQ(log.count_containing("Failed to load texture: " + c.refused), 0u) << log.dump();
            EXPECT_EQ(log.count_containing("EXR"), 0u) << log.dump();
        }
        for (AssetRef ref : refs) db().release(ref, true);
    }
}

}  // namespace
}  // namespace vorn::test
