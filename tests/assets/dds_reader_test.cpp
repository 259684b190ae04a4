#include <gtest/gtest.h>

#include <cstring>

#include "assets/dds_formats.h"
#include "assets/dds_reader.h"
#include "assets/image_decode.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

constexpr const char* kUnsupported = "DDS Loader: Unsupported format encountered, support me.";
constexpr const char* kArrayAndDepth = "DDS Loader: arraySize and depth cannot be superior to 1 at the same time.";

class DdsReader : public ::testing::Test {
protected:
    void TearDown() override {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    bool load(const Bytes& file) {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        mOut = create_texture_asset(&mAllocator);
        return load_dds(file.data(), file.size(), mOut);
    }
    CountingAllocator mAllocator;
    TextureAsset* mOut = nullptr;
};

DdsSpec dxt1(uint32_t w, uint32_t h, uint32_t mips, uint64_t payload) {
    DdsSpec spec;
    spec.width = w;
    spec.height = h;
    spec.mips = mips;
    spec.fourCC = four_cc("DXT1");
    spec.payloadBytes = payload;
    return spec;
}

DdsSpec dx10(uint32_t dxgi, uint32_t w, uint32_t h, uint64_t payload) {
    DdsSpec spec;
    spec.dx10 = true;
    spec.dxgiFormat = dxgi;
    spec.width = w;
    spec.height = h;
    spec.payloadBytes = payload;
    return spec;
}

TEST_F(DdsReader, ALegacyDxt1ChainKeepsOneBlockPerSmallLevel) {
    ASSERT_TRUE(load(make_dds(dxt1(8, 8, 4, 56))));
    EXPECT_EQ(mOut->mFormat, EFormat::BC1_RGBA_UNORM);
    EXPECT_EQ(mOut->mType, ETextureType::Texture2D);
    EXPECT_EQ(mOut->mWidth, 8u);
    EXPECT_EQ(mOut->mHeight, 8u);
    EXPECT_EQ(mOut->mDepth, 1u);
    EXPECT_EQ(mOut->mMips, 4u);
    ASSERT_EQ(mOut->mBytes.mSize, 56u);
    const Bytes file = make_dds(dxt1(8, 8, 4, 56));
    EXPECT_EQ(std::memcmp(mOut->mBytes.mData, file.data() + 128, 56), 0) << "texels start at 128";
    // The last level one byte short of the file's end.
    EXPECT_FALSE(load(make_dds(dxt1(8, 8, 4, 55))));
}

TEST_F(DdsReader, RealBlocksSurviveTheTripThroughAFile) {
    const Bytes texels = gradient_rgba8(4, 4);
    for (bool bc3 : {false, true}) {
        const Bytes block = compress_block(texels.data(), bc3);
        DdsSpec spec = dxt1(4, 4, 1, block.size());
        spec.fourCC = four_cc(bc3 ? "DXT5" : "DXT1");
        Bytes file = make_dds(spec);
        std::memcpy(file.data() + 128, block.data(), block.size());
        ASSERT_TRUE(load(file));
        EXPECT_EQ(mOut->mFormat, bc3 ? EFormat::BC3_UNORM : EFormat::BC1_RGBA_UNORM);
        EXPECT_EQ(Bytes(mOut->mBytes.begin(), mOut->mBytes.end()), block);
    }
}

TEST_F(DdsReader, LayoutsOfCubesArraysAndVolumes) {
    struct Case {
        const char* what;
        DdsSpec spec;
        ETextureType type;
        uint32_t depth;
        uint32_t bytes;
    };
    DdsSpec cube = dx10(28, 4, 4, 6 * (64 + 16 + 4));
    cube.mips = 3;
    cube.miscFlags = 0x4;
    DdsSpec cubeArray = dx10(28, 2, 2, 12 * 16);
    cubeArray.miscFlags = 0x4;
    cubeArray.arraySize = 2;
    DdsSpec array = dx10(61, 4, 2, 3 * (8 + 2));
    array.arraySize = 3;
    array.mips = 2;
    DdsSpec volume = dx10(61, 4, 4, 16 + 4 + 1);
    volume.dimension = 4;
    volume.flags |= 0x800000;
    volume.mips = 3;
    DdsSpec legacyCube = dxt1(4, 4, 1, 6 * 8);
    legacyCube.caps2 = 0x200 | 0xFE00;
    DdsSpec legacyVolume = dxt1(8, 8, 2, 32 + 8);
    legacyVolume.flags |= 0x800000;
    DdsSpec line = dx10(41, 16, 1, 64);
    line.dimension = 2;
    const Case cases[] = {
        {"DX10 cube", cube, ETextureType::TextureCube, 6, 6 * 84},
        {"DX10 cube array", cubeArray, ETextureType::TextureCubeArray, 12, 12 * 16},
        {"2D array", array, ETextureType::Texture2D, 3, 30},
        {"volume with depth 1", volume, ETextureType::Texture3D, 1, 21},
        {"legacy cube", legacyCube, ETextureType::TextureCube, 6, 48},
        {"legacy volume", legacyVolume, ETextureType::Texture3D, 1, 40},
        {"1D", line, ETextureType::Texture1D, 1, 64},
    };
    for (const Case& c : cases) {
        const Bytes file = make_dds(c.spec);
        ASSERT_TRUE(load(file)) << c.what;
        EXPECT_EQ(mOut->mType, c.type) << c.what;
        EXPECT_EQ(mOut->mDepth, c.depth) << c.what;
        ASSERT_EQ(mOut->mBytes.mSize, c.bytes) << c.what;
        // Layers whole, one after another: the file's own order.
        const uint32_t start = c.spec.dx10 ? 148 : 128;
        EXPECT_EQ(std::memcmp(mOut->mBytes.mData, file.data() + start, c.bytes), 0) << c.what;
        // One byte less and the file is refused.
        DdsSpec shortSpec = c.spec;
        shortSpec.payloadBytes -= 1;
        EXPECT_FALSE(load(make_dds(shortSpec))) << c.what;
    }
}

TEST_F(DdsReader, RefusedHeaders) {
    struct Case {
        const char* what;
        Bytes file;
    };
    auto with = [](DdsSpec spec, auto change) {
        change(spec);
        return make_dds(spec);
    };
    Bytes base = make_dds(dxt1(4, 4, 1, 8));
    Bytes badMagic = base;
    badMagic[0] = 'X';
    Bytes badHeaderSize = base;
    badHeaderSize[4] = 100;
    Bytes badPixelFormatSize = base;
    badPixelFormatSize[76] = 24;
    Bytes dx10Short = make_dds(dx10(28, 1, 1, 4));
    dx10Short.resize(140);
    const Case cases[] = {
        {"127 bytes", Bytes(base.begin(), base.begin() + 127)},
        {"magic", badMagic},
        {"header size 100", badHeaderSize},
        {"pixel-format size", badPixelFormatSize},
        {"DX10 in 140 bytes", dx10Short},
        {"mip count 16", with(dxt1(1u << 15, 4, 16, 0), [](DdsSpec&) {})},
        {"more levels than the chain", with(dxt1(8, 8, 5, 64), [](DdsSpec&) {})},
        {"zero width", with(dxt1(0, 4, 1, 8), [](DdsSpec&) {})},
        {"zero height", with(dxt1(4, 0, 1, 8), [](DdsSpec&) {})},
        {"width above 16384", with(dxt1(16388, 4, 1, 4097 * 8), [](DdsSpec&) {})},
        {"legacy volume of depth 4", with(dxt1(4, 4, 1, 32), [](DdsSpec& s) { s.flags |= 0x800000, s.depth = 4; })},
        {"legacy volume above 2048", with(dxt1(2052, 4, 1, 513 * 8), [](DdsSpec& s) { s.flags |= 0x800000; })},
        {"legacy 2D depth above 2048", with(dxt1(4, 4, 1, 8), [](DdsSpec& s) { s.depth = 2049; })},
        {"cube with five faces", with(dxt1(4, 4, 1, 48), [](DdsSpec& s) { s.caps2 = 0x200 | 0x7E00; })},
        {"unknown FourCC", with(dxt1(4, 4, 1, 8), [](DdsSpec& s) { s.fourCC = four_cc("ABCD"); })},
        {"array size 0", with(dx10(28, 4, 4, 64), [](DdsSpec& s) { s.arraySize = 0; })},
        {"DXGI 0", with(dx10(0, 4, 4, 64), [](DdsSpec&) {})},
        {"DXGI 116", with(dx10(116, 4, 4, 64), [](DdsSpec&) {})},
        {"video format 105", with(dx10(105, 4, 4, 64), [](DdsSpec&) {})},
        {"dimension 5", with(dx10(28, 4, 4, 64), [](DdsSpec& s) { s.dimension = 5; })},
        {"1D of height 2", with(dx10(28, 4, 2, 32), [](DdsSpec& s) { s.dimension = 2; })},
        {"3D without the volume flag", with(dx10(28, 4, 4, 64), [](DdsSpec& s) { s.dimension = 4; })},
        {"3D array", with(dx10(28, 4, 4, 128), [](DdsSpec& s) { s.dimension = 4, s.flags |= 0x800000, s.arraySize = 2; })},
        {"3D of depth 2", with(dx10(28, 4, 4, 128), [](DdsSpec& s) { s.dimension = 4, s.flags |= 0x800000, s.depth = 2; })},
        {"2D array of 2049", with(dx10(61, 1, 1, 2049), [](DdsSpec& s) { s.arraySize = 2049; })},
        // 6 x 0x2AAAAAAB wraps to 2 in 32 bits.
        {"cube array count that wraps", with(dx10(61, 1, 1, 2), [](DdsSpec& s) { s.miscFlags = 4, s.arraySize = 0x2AAAAAAB; })},
        {"cube array past the layer limit", with(dx10(61, 1, 1, 6 * 342), [](DdsSpec& s) { s.miscFlags = 4, s.arraySize = 342; })},
        {"cube array above 16384", with(dx10(61, 16385, 1, 0), [](DdsSpec& s) { s.miscFlags = 4, s.arraySize = 2; })},
        // 16384^2 RGBA32F: 2^32 bytes, 0 in 32 bits.
        {"4 GiB surface", with(dx10(2, 16384, 16384, 0), [](DdsSpec&) {})},
    };
    for (const Case& c : cases) EXPECT_FALSE(load(c.file)) << c.what;
}

TEST_F(DdsReader, FifteenLevelsAreTheLimitForAFullChain) {
    DdsSpec spec = dx10(61, 16384, 1, 0);
    spec.mips = 15;
    spec.payloadBytes = 32767;  // 16384 + 8192 + ... + 1
    ASSERT_TRUE(load(make_dds(spec)));
    EXPECT_EQ(mOut->mMips, 15u);
    EXPECT_EQ(mOut->mBytes.mSize, 32767u);
}

TEST_F(DdsReader, UnsupportedFormatsSpeakUpOnceAndAreRefused) {
    struct Case {
        const char* what;
        DdsSpec spec;
        size_t messages;
    };
    DdsSpec bgra = dxt1(2, 2, 1, 16);
    bgra.pixelFlags = 0x41;
    bgra.bitCount = 32;
    bgra.masks[0] = 0xFF0000;
    bgra.masks[1] = 0xFF00;
    bgra.masks[2] = 0xFF;
    bgra.masks[3] = 0xFF000000;
    const Case cases[] = {
        {"legacy BGRA", bgra, 1},
        {"DX10 BC7", dx10(98, 4, 4, 16), 1},
        {"DX10 typeless", dx10(27, 1, 1, 4), 1},
        {"DX10 B4G4R4A4", dx10(115, 1, 1, 2), 1},
        {"DX10 above 115", dx10(200, 1, 1, 4), 0},
    };
    for (const Case& c : cases) {
        CaptureLogger log;
        EXPECT_FALSE(load(make_dds(c.spec))) << c.what;
        EXPECT_EQ(log.count(kUnsupported), c.messages) << c.what;
    }
}

TEST_F(DdsReader, ArraySizeWithDepthIsReportedAndTheLargerWins) {
    DdsSpec spec = dx10(61, 2, 2, 5 * 4);
    spec.depth = 3;
    spec.arraySize = 5;
    CaptureLogger log;
    ASSERT_TRUE(load(make_dds(spec)));
    EXPECT_EQ(log.count(kArrayAndDepth), 1u);
    EXPECT_EQ(mOut->mDepth, 5u);
}

TEST_F(DdsReader, ThroughDecodeImageARefusedFileIsInvalidData) {
    const Bytes good = make_dds(dxt1(4, 4, 1, 8));
    EXPECT_EQ(decode_image(EFileFormat::Dds, good.data(), int32_t(good.size()), false,
                           mOut = create_texture_asset(&mAllocator), &mAllocator),
              EAssetResult::Success);
    const Bytes bad = make_dds(dxt1(4, 4, 1, 7));
    destroy_texture_asset(mOut);
    mOut = create_texture_asset(&mAllocator);
    EXPECT_EQ(decode_image(EFileFormat::Dds, bad.data(), int32_t(bad.size()), false, mOut, &mAllocator),
              EAssetResult::InvalidData);
}

TEST(DdsFormats, TablesOfBitsLegacyMasksAndEngineFormats) {
    struct {
        uint32_t dxgi, bits;
    } bits[] = {{1, 128}, {6, 96}, {10, 64}, {28, 32}, {49, 16}, {61, 8}, {66, 1}, {68, 32}, {71, 4},
                {77, 8},  {80, 4}, {83, 8},  {85, 16}, {87, 32}, {98, 8}, {100, 0}, {114, 0}, {115, 16},
                {0, 0},   {116, 0}};
    for (const auto& b : bits) EXPECT_EQ(dxgi_bits_per_pixel(b.dxgi), b.bits) << b.dxgi;

    DdsPixelFormat pf;
    pf.flags = 0x40;
    pf.bitCount = 16;
    pf.masks[0] = 0xF800, pf.masks[1] = 0x07E0, pf.masks[2] = 0x001F;
    EXPECT_EQ(dxgi_format_from_pixel_format(pf), 85u);
    pf.bitCount = 32;
    pf.masks[0] = 0x3FF00000, pf.masks[1] = 0xFFC00, pf.masks[2] = 0x3FF, pf.masks[3] = 0xC0000000;
    EXPECT_EQ(dxgi_format_from_pixel_format(pf), 24u);
    pf = {};
    pf.flags = 0x20000;
    pf.bitCount = 16;
    pf.masks[0] = 0xFF, pf.masks[3] = 0xFF00;
    EXPECT_EQ(dxgi_format_from_pixel_format(pf), 49u);
    pf = {};
    pf.flags = 0x2;
    pf.bitCount = 8;
    EXPECT_EQ(dxgi_format_from_pixel_format(pf), 65u);
    pf = {};
    pf.flags = 0x4;
    for (auto [code, dxgi] : {std::pair{four_cc("ATI2"), 83u}, {four_cc("BC4S"), 81u}, {four_cc("GRGB"), 69u},
                              {113u, 10u}, {116u, 2u}, {36u, 11u}}) {
        pf.fourCC = code;
        EXPECT_EQ(dxgi_format_from_pixel_format(pf), dxgi) << code;
    }
    // RGB wins over FourCC when both flags are set.
    pf.flags = 0x44;
    pf.fourCC = four_cc("DXT1");
    EXPECT_EQ(dxgi_format_from_pixel_format(pf), 0u);

    CaptureLogger log;
    EXPECT_EQ(eformat_from_dxgi(29), EFormat::RGBA8_SRGB);
    EXPECT_EQ(eformat_from_dxgi(62), EFormat::R8_UINT);
    EXPECT_EQ(eformat_from_dxgi(84), EFormat::BC5_SNORM);
    EXPECT_EQ(eformat_from_dxgi(6), EFormat::RGB32_Float);
    EXPECT_EQ(log.lines.size(), 0u);
    for (uint32_t silent : {0u, 100u, 114u, 116u, 0xFFFFFFFFu}) EXPECT_EQ(eformat_from_dxgi(silent), EFormat::Undefined);
    EXPECT_EQ(log.lines.size(), 0u);
    for (uint32_t loud : {24u, 65u, 74u, 80u, 85u, 88u, 115u, 1u}) EXPECT_EQ(eformat_from_dxgi(loud), EFormat::Undefined);
    EXPECT_EQ(log.count(kUnsupported), 8u);

    EXPECT_EQ(dds_surface_size(1, 1, 71), 8u);
    EXPECT_EQ(dds_surface_size(5, 5, 98), 4u * 16);
    EXPECT_EQ(dds_surface_size(0, 5, 71), 0u);
    EXPECT_EQ(dds_surface_size(3, 2, 68), 2u * 4 * 2);
    EXPECT_EQ(dds_surface_size(3, 2, 66), 2u);
    EXPECT_EQ(dds_surface_size(3, 2, 116), 0u);
}

}  // namespace
}  // namespace vorn::test
