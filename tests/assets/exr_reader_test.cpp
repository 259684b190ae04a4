#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/exr_reader.h"
#include "assets/image_decode.h"
#include "core/half.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/memory_cap.h"

namespace vorn::test {
namespace {

constexpr int kHalf = TINYEXR_PIXELTYPE_HALF;
constexpr int kFloat = TINYEXR_PIXELTYPE_FLOAT;
constexpr int kUint = TINYEXR_PIXELTYPE_UINT;
constexpr int kZip = TINYEXR_COMPRESSIONTYPE_ZIP;

class ExrReader : public ::testing::Test {
protected:
    void TearDown() override {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    EAssetResult load(const Bytes& file) {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        mOut = create_texture_asset(&mAllocator);
        return load_exr(file.data(), file.size(), mOut);
    }
    // Channel c of texel i as stored in the record.
    float texel(uint32_t i, uint32_t c) const {
        if (mOut->mFormat == EFormat::RGBA16_Float) {
            uint16_t h;
            std::memcpy(&h, mOut->mBytes.mData + (i * 4 + c) * 2, 2);
            return half_to_float(h);
        }
        float f;
        std::memcpy(&f, mOut->mBytes.mData + (i * 4 + c) * 4, 4);
        return f;
    }
    CountingAllocator mAllocator;
    TextureAsset* mOut = nullptr;
};

TEST_F(ExrReader, HalfChannelsInAnyOrderBecomeRgbaHalvesWithOpaqueAlpha) {
    // Channels stored B, G, R: fixture channel index 0 is B.
    ASSERT_EQ(load(encode_exr(3, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}})), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA16_Float);
    EXPECT_EQ(mOut->mType, ETextureType::Texture2D);
    EXPECT_EQ(mOut->mWidth, 3u);
    EXPECT_EQ(mOut->mHeight, 2u);
    EXPECT_EQ(mOut->mDepth, 1u);
    EXPECT_EQ(mOut->mMips, 1u);
    ASSERT_EQ(mOut->mBytes.mSize, 6u * 8);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(2, i)) << i;
        EXPECT_EQ(texel(i, 1), exr_value(1, i)) << i;
        EXPECT_EQ(texel(i, 2), exr_value(0, i)) << i;
        uint16_t alpha;
        std::memcpy(&alpha, mOut->mBytes.mData + i * 8 + 6, 2);
        EXPECT_EQ(alpha, 0x3C00);
    }
}

TEST_F(ExrReader, FloatChannelsKeepTheirAlpha) {
    ASSERT_EQ(load(encode_exr(2, 2, {{"A", kFloat}, {"B", kFloat}, {"G", kFloat}, {"R", kFloat}})),
              EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    ASSERT_EQ(mOut->mBytes.mSize, 4u * 16);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(3, i));
        EXPECT_EQ(texel(i, 3), exr_value(0, i));
    }
    ASSERT_EQ(load(encode_exr(1, 1, {{"B", kFloat}, {"G", kFloat}, {"R", kFloat}})), EAssetResult::Success);
    EXPECT_EQ(texel(0, 3), 1.0f);
}

TEST_F(ExrReader, TiledImagesAreAssembledFromTheirTiles) {
    // 5 x 3 in 2 x 2 tiles: partial tiles on the right and at the bottom.
    ASSERT_EQ(load(encode_exr(5, 3, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, true, 2)), EAssetResult::Success);
    ASSERT_EQ(mOut->mBytes.mSize, 15u * 8);
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(2, i)) << i;
        EXPECT_EQ(texel(i, 2), exr_value(0, i)) << i;
    }
}

TEST_F(ExrReader, RefusedImagesSayWhy) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"luminance only", encode_exr(2, 2, {{"Y", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"R and G only", encode_exr(2, 2, {{"G", kHalf}, {"R", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"lower-case names", encode_exr(2, 2, {{"b", kHalf}, {"g", kHalf}, {"r", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"float alpha on halves", encode_exr(2, 2, {{"A", kFloat}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), "EXR image channels are of different types."},
        {"unsigned integers", encode_exr(2, 2, {{"B", kUint}, {"G", kUint}, {"R", kUint}}), "EXR image channels are of unsupported type. 0"},
        {"multi-part", with_exr_version_flag(encode_exr(2, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), 0x1000),
         "EXR image is multi-part or deep, which is not supported."},
        {"deep", with_exr_version_flag(encode_exr(2, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), 0x800),
         "EXR image is multi-part or deep, which is not supported."},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.what;
        CaptureLogger log;
        EXPECT_EQ(load(c.file), EAssetResult::InvalidData) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
    }
}

TEST_F(ExrReader, DamagedFilesAreInvalidData) {
    const Bytes good = encode_exr(4, 4, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}});
    CaptureLogger log;
    // Not an EXR at all: no line.
    Bytes notExr = good;
    notExr[0] = 'X';
    EXPECT_EQ(load(notExr), EAssetResult::InvalidData);
    EXPECT_EQ(log.lines.size(), 0u);
    // The header cut off in the middle.
    EXPECT_EQ(load(Bytes(good.begin(), good.begin() + 40)), EAssetResult::InvalidData);
    EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u);
    // The pixel data cut off.
    log.clear();
    EXPECT_EQ(load(Bytes(good.begin(), good.end() - 10)), EAssetResult::InvalidData);
    EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u);
    EXPECT_EQ(load_exr(nullptr, 10, mOut), EAssetResult::InvalidData);
    EXPECT_EQ(load_exr(good.data(), 0, mOut), EAssetResult::InvalidData);
    // Through decode_image.
    EXPECT_EQ(decode_image(EFileFormat::Exr, good.data(), int32_t(good.size()), false, mOut, &mAllocator),
              EAssetResult::Success);
}

TEST_F(ExrReader, ImagesWhosePlanesNoRecordCouldHoldAreRefusedBeforeTheyAreDecoded) {
    // Decoding would first allocate the planes of every channel, unchecked.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"65536 square: three 16 GiB planes", exr_claiming(65536, 65536),
         "EXR image of 65536 x 65536 texels is too large for a texture."},
        {"a record's worth of texels in 300 channels", exr_claiming(2048, 2048, 297),
         "EXR image of 2048 x 2048 texels is too large for a texture."},
        {"one texel in a 65536 square tile", exr_claiming(1, 1, 0, 65536),
         "EXR image of 1 x 1 texels is too large for a texture."},
    };
    for (const Case& c : cases) {
        CaptureLogger log;
        EXPECT_EQ(load(c.file), EAssetResult::InvalidData) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.count_containing("Failed to parse EXR header"), 0u) << c.what << "\n" << log.dump();
    }
    // The same files at sizes whose planes fit are taken to the decoder,
    // which refuses their chunk.
    for (const Bytes& file : {exr_claiming(64, 64), exr_claiming(64, 64, 297), exr_claiming(1, 1, 0, 64)}) {
        CaptureLogger log;
        EXPECT_EQ(load(file), EAssetResult::InvalidData);
        EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u) << log.dump();
    }
}

// Honest headers the engine cannot hold: wider than its textures, or with
// planes many times the texture they make. Decoding would allocate them all
// before reading a chunk (a 16384 x 16384 image of ZIP halves in 1.6 MB
// peaked at 3.7 GB); refused from the header, the reader never asks for
// them, which a child capped at 256 MiB above the suite shows.
TEST_F(ExrReader, ImagesTheEngineCannotHoldAreRefusedBeforeTheirPlanesAreAllocated) {
    if (!memory_cap_supported()) GTEST_SKIP() << "no address-space cap under AddressSanitizer";
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"16385 square of ZIP halves", exr_claiming(16385, 16385, 0, 0, kHalf, kZip),
         "EXR image of 16385 x 16385 texels is too large for a texture."},
        {"16384 x 16385 of ZIP floats", exr_claiming(16384, 16385, 0, 0, kFloat, kZip),
         "EXR image of 16384 x 16385 texels is too large for a texture."},
        {"2048 square of ZIP halves in 43 channels", exr_claiming(2048, 2048, 40, 0, kHalf, kZip),
         "EXR image of 2048 x 2048 texels has too many channels (43) to decode for a texture."},
        {"4096 x 2048 of uncompressed halves in 9 channels, read as floats", exr_claiming(4096, 2048, 6, 0, kHalf),
         "EXR image of 4096 x 2048 texels has too many channels (9) to decode for a texture."},
    };
    for (const Case& c : cases) {
        const int outcome = run_under_memory_cap(256u << 20, [&] {
            CaptureLogger log;
            if (load(c.file) != EAssetResult::InvalidData) return 1;
            return log.count(c.message) == 1 && log.count_containing("Failed to parse EXR header") == 0 ? 0 : 2;
        });
        EXPECT_EQ(outcome, 0) << c.what << " (1: taken, 2: refused otherwise, -1: the child died)";
    }
    // At the engine's sizes the header is taken to the decoder, which
    // refuses the one-byte chunk.
    for (const Bytes& file : {exr_claiming(16384, 16, 0, 0, kHalf, kZip), exr_claiming(256, 256, 40, 0, kHalf, kZip)}) {
        CaptureLogger log;
        EXPECT_EQ(load(file), EAssetResult::InvalidData);
        EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u) << log.dump();
    }
}

// Uncompressed chunks are read where they lie in the file; a chunk shorter
// than its texels was read on past, through the rest of the file and beyond
// it (a crash found by fuzzing: the data window of an uncompressed half file
// widened to 9478 texels). Such files are refused, and uncompressed halves
// that are whole still come through exactly.
TEST_F(ExrReader, UncompressedChunksShorterThanTheirTexelsAreRefused) {
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"half scanlines", exr_claiming(64, 4, 0, 0, kHalf)},
        {"half scanlines with a channel besides", exr_claiming(64, 4, 1, 0, kHalf)},
        {"half tiles", exr_claiming(16, 16, 0, 8, kHalf)},
        {"float scanlines", exr_claiming(64, 4)},
    };
    for (const Case& c : cases) {
        CaptureLogger log;
        EXPECT_EQ(load(c.file), EAssetResult::InvalidData) << c.what;
        EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u) << c.what << "\n" << log.dump();
    }
    for (const bool tiled : {false, true}) {
        ASSERT_EQ(load(encode_exr(6, 5, {{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, tiled, tiled ? 4 : 0, 0)),
                  EAssetResult::Success)
            << tiled;
        EXPECT_EQ(mOut->mFormat, EFormat::RGBA16_Float);
        for (uint32_t i = 0; i < 30; ++i) {
            for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(texel(i, c), exr_value(3 - c, i)) << tiled << " " << i << " " << c;
        }
    }
}

// Where a tiled file's table of chunk offsets starts: after the magic, the
// version and the header.
uint64_t tile_table_at(const Bytes& file) {
    EXRVersion version;
    EXRHeader header;
    InitEXRHeader(&header);
    if (ParseEXRVersionFromMemory(&version, file.data(), file.size()) != TINYEXR_SUCCESS ||
        ParseEXRHeaderFromMemory(&header, &version, file.data(), file.size(), nullptr) != TINYEXR_SUCCESS) {
        return 0;
    }
    const uint64_t at = uint64_t(header.header_len) + 8;
    FreeEXRHeader(&header);
    return at;
}

// The decoder trusts a tiled file's table. A fuzzed file whose chunk named a
// tile at its level's edge stopped the process (the decoder asserts on the
// empty tile it makes), and an entry of 0 sends it looking for the chunks
// past the file's end. Tables that do not point at their own tiles are
// refused before anything is decoded.
TEST_F(ExrReader, TiledFilesWhoseTableDoesNotPointAtTheirTilesAreRefused) {
    // 4 x 4 in 2 x 2 tiles, ZIP: entries for tiles (0, 0), (1, 0), (0, 1), (1, 1).
    const Bytes good = encode_exr(4, 4, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, true, 2);
    ASSERT_EQ(load(good), EAssetResult::Success);
    const uint64_t table = tile_table_at(good);
    ASSERT_NE(table, 0u);
    auto entry = [&](int i) {
        uint64_t offset;
        std::memcpy(&offset, good.data() + table + 8 * i, 8);
        return offset;
    };
    auto with_entry = [&](int i, uint64_t offset) {
        Bytes file = good;
        std::memcpy(file.data() + table + 8 * i, &offset, 8);
        return file;
    };
    auto with_tile = [&](int i, int32_t x, int32_t y) {
        Bytes file = good;
        std::memcpy(file.data() + entry(i), &x, 4);
        std::memcpy(file.data() + entry(i) + 4, &y, 4);
        return file;
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"a tile at its level's right edge", with_tile(1, 2, 0)},
        {"a tile at its level's bottom edge", with_tile(2, 0, 2)},
        {"a tile before its level", with_tile(0, -1, 0)},
        {"an entry of 0", with_entry(3, 0)},
        {"an entry too near the file's end for a chunk", with_entry(3, good.size() - 4)},
        {"two entries at one chunk", with_entry(3, entry(2))},
        {"the table cut short", Bytes(good.begin(), good.begin() + table + 20)},
    };
    for (const Case& c : cases) {
        CaptureLogger log;
        EXPECT_EQ(load(c.file), EAssetResult::InvalidData) << c.what;
        EXPECT_EQ(log.count("EXR image's tile table does not point at its tiles."), 1u) << c.what << "\n" << log.dump();
    }
}

}  // namespace
}  // namespace vorn::test
