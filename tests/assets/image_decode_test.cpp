/*
 * Tests the image decoding entry points, which turn file bytes into a TextureAsset record or,
 * through load_image_file, into a bare texel block read from disk. Each test asks for a decode
 * with a named file format and an sRGB flag. It then checks the format picked (RGBA8_UNORM,
 * RGBA8_SRGB, or the float path's RGBA32_Float and RGBA16_Float), the texel bytes, and the result
 * or image_failure_reason given on bad input. Two counting allocators split the memory: mWork
 * takes the decoder's working blocks and mRecords owns the records and their texels. TearDown
 * requires both to be empty and no image allocator scope to be left open. The last test drives the
 * image_malloc, image_realloc and image_free hooks directly, with and without an
 * ImageAllocatorScope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/image_decode.h"
#include "assets/image_files.h"
#include "core/half.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

class ImageDecode : public ::testing::Test {
protected:
    // Records are destroyed first, so mRecords can reach zero. mWork must also be empty and no
    // scope may still point at an allocator.
    void TearDown() override {
        for (TextureAsset* t : mMade) destroy_texture_asset(t);
        EXPECT_EQ(mWork.live_count(), 0u) << "stb gave back all its working memory";
        EXPECT_EQ(mRecords.live_count(), 0u);
        EXPECT_EQ(current_image_allocator(), nullptr);
    }

    // Each call makes a new record and keeps it in mMade, so an earlier mOut stays readable until
    // TearDown frees them all. The byte count is narrowed to int32_t.
    EAssetResult decode(EFileFormat format, const Bytes& bytes, bool srgb = false) {
        mOut = create_texture_asset(&mRecords);
        mMade.push_back(mOut);
        if (mInProcess) return decode_image_in_process(format, bytes.data(), int32_t(bytes.size()), srgb, mOut, &mWork);
        return decode_image(format, bytes.data(), int32_t(bytes.size()), srgb, mOut, &mWork);
    }

    // Decoded as a reader child decodes, in this process, where the work
    // allocator sees stb_image's requests.
    bool mInProcess = false;

    // Receives the decoder's working blocks, and on the in-process path the blocks stb_image
    // requests.
    CountingAllocator mWork;
    // Owns the records and their texel storage.
    CountingAllocator mRecords;
    TextureAsset* mOut = nullptr;
    std::vector<TextureAsset*> mMade;
};

TEST_F(ImageDecode, EightBitFormatsDecodeAsRgba8WithStbAllocatingFromTheEngine) {
    mInProcess = true;
    const Bytes texels = gradient_rgba8(5, 3);
    struct {
        EFileFormat format;
        Bytes file;
        bool lossless;
    } cases[] = {
        {EFileFormat::Png, encode_png(5, 3, 4, texels.data()), true},
        {EFileFormat::Bmp, encode_bmp(5, 3, texels.data()), true},
        {EFileFormat::Tga, encode_tga(5, 3, texels.data()), true},
        {EFileFormat::Jpg, encode_jpg(5, 3, texels.data()), false},
    };
    for (auto& c : cases) {
        // Reset so the check below counts only this case's decode.
        mWork.allocateCalls = 0;
        ASSERT_EQ(decode(c.format, c.file), EAssetResult::Success) << uint32_t(c.format);
        EXPECT_GT(mWork.allocateCalls, 0u) << "stb allocated through the hooks";
        EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_UNORM);
        EXPECT_EQ(mOut->mType, ETextureType::Texture2D);
        EXPECT_EQ(mOut->mWidth, 5u);
        EXPECT_EQ(mOut->mHeight, 3u);
        EXPECT_EQ(mOut->mDepth, 1u);
        EXPECT_EQ(mOut->mMips, 1u);
        // 5 * 3 texels * 4 bytes = 60.
        ASSERT_EQ(mOut->mBytes.mSize, 60u);
        // JPEG is lossy, so its bytes are not compared with the source.
        if (c.lossless) {
            EXPECT_EQ(std::memcmp(mOut->mBytes.mData, texels.data(), 60), 0) << uint32_t(c.format);
        }
        // The texels end up owned by mRecords, not by the working allocator stb used.
        EXPECT_EQ(mOut->mBytes.allocator(), &mRecords) << "the texels belong to the record";
    }
}

TEST_F(ImageDecode, TheSrgbFlagPicksTheFormatAndStbDetectsTheContentNotTheExtension) {
    const Bytes texels = gradient_rgba8(2, 1);
    const Bytes png = encode_png(2, 1, 4, texels.data());
    // The sRGB flag alone turns the same bytes into RGBA8_SRGB; 2 * 1 * 4 = 8 bytes.
    ASSERT_EQ(decode(EFileFormat::Png, png, true), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_SRGB);
    EXPECT_EQ(mOut->mBytes.mSize, 8u);
    // The PNG bytes still decode when the format says TGA, with the same texels.
    ASSERT_EQ(decode(EFileFormat::Tga, png, false), EAssetResult::Success) << "PNG bytes named .tga";
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(std::memcmp(mOut->mBytes.mData, texels.data(), 8), 0);
}

// GIF gives its first image, PIC its runs, by stb's detection whatever the
// extension says; a GIF image smaller than its screen leaves the rest in the
// background colour.
TEST_F(ImageDecode, GifAndPicContentDecodesWhateverTheExtension) {
    const Bytes texels = gradient_rgba8(5, 3);
    GifSpec gif;
    gif.width = 5, gif.height = 3;
    // Palette entry i takes texel i's RGB and index i points at it, so the GIF reproduces the
    // gradient without alpha.
    for (uint32_t i = 0; i < 15; ++i) {
        gif.indices.push_back(uint8_t(i));
        gif.palette.insert(gif.palette.end(), texels.begin() + 4 * i, texels.begin() + 4 * i + 3);
    }
    Bytes opaque = texels;
    // GIF and the expected texels here carry no alpha, so every fourth byte is 255.
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    struct {
        const char* what;
        EFileFormat format;
        Bytes file;
        const Bytes& expected;
    } cases[] = {
        {"gif as png", EFileFormat::Png, encode_gif(gif), opaque},
        {"gif as tga", EFileFormat::Tga, encode_gif(gif), opaque},
        {"raw pic as png", EFileFormat::Png, encode_pic(5, 3, texels.data(), 0), texels},
        {"run-length pic as bmp", EFileFormat::Bmp, encode_pic(5, 3, texels.data(), 2), texels},
    };
    for (auto& c : cases) {
        ASSERT_EQ(decode(c.format, c.file), EAssetResult::Success) << c.what << ": " << image_failure_reason();
        EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_UNORM);
        // 5 * 3 = 15 texels, whichever decoder ran.
        ASSERT_EQ(mOut->mWidth * mOut->mHeight, 15u) << c.what;
        EXPECT_EQ(Bytes(mOut->mBytes.begin(), mOut->mBytes.end()), c.expected) << c.what;
    }

    GifSpec framed = gif;
    framed.screenWidth = 4, framed.screenHeight = 3;
    // A 2 x 1 image at (1, 1) on a 4 x 3 screen covers texels 1 * 4 + 1 = 5 and 6.
    framed.x = 1, framed.y = 1, framed.width = 2, framed.height = 1;
    framed.indices = {7, 8};
    // Grey: stb fills the background from its table in stored (blue first) order.
    framed.background = 15;
    // The first 15 palette entries are indices 0 to 14, so this becomes entry 15, the background.
    framed.palette.insert(framed.palette.end(), {90, 60, 90});
    ASSERT_EQ(decode(EFileFormat::Png, encode_gif(framed)), EAssetResult::Success) << image_failure_reason();
    ASSERT_EQ(mOut->mBytes.mSize, 4u * 3u * 4u);
    for (uint32_t i = 0; i < 12; ++i) {
        // Texels 5 and 6 take indices 7 and 8; the other ten show the background.
        const uint32_t index = i == 5 ? 7 : i == 6 ? 8 : 15;
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(mOut->mBytes.mData[4 * i + c], framed.palette[3 * index + c]) << i;
        EXPECT_EQ(mOut->mBytes.mData[4 * i + 3], 255) << i;
    }
    // The float path takes them too.
    ASSERT_EQ(decode(EFileFormat::Hdr, encode_gif(gif)), EAssetResult::Success) << image_failure_reason();
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    // 15 texels at 16 bytes of RGBA32_Float each = 240.
    EXPECT_EQ(mOut->mBytes.mSize, 15u * 16u);
}

TEST_F(ImageDecode, TheFloatPathFollowsStbsOwnRuleForEightAndSixteenBitImages) {
    // An 8-bit PNG through the float path: colour channels (c / 255)^2.2, alpha c / 255.
    const uint8_t texel[4] = {51, 128, 255, 102};
    // Worked case: 51 / 255 = 0.2, so red becomes 0.2^2.2. Alpha 102 becomes 0.4, unchanged by the
    // power.
    ASSERT_EQ(decode(EFileFormat::Hdr, encode_png(1, 1, 4, texel)), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    ASSERT_EQ(mOut->mBytes.mSize, 16u);
    float f[4];
    std::memcpy(f, mOut->mBytes.mData, 16);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(f[c], std::pow(texel[c] / 255.0f, 2.2f)) << c;
    EXPECT_FLOAT_EQ(f[3], 102 / 255.0f);

    // A 16-bit PNG: format 29, decoded at 8-bit precision by stb, then halves.
    const uint16_t wide[8] = {0x3300, 0x80FF, 0xFFFF, 0x6600, 0, 0x0101, 0x1234, 0xFFFF};
    ASSERT_EQ(decode(EFileFormat::Hdr, encode_png16(2, 1, wide)), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA16_Float);
    ASSERT_EQ(mOut->mBytes.mSize, 16u);
    uint16_t halves[8];
    std::memcpy(halves, mOut->mBytes.mData, 16);
    for (int i = 0; i < 8; ++i) {
        const float eight = float(wide[i] >> 8) / 255.0f;  // stb keeps the high byte
        // Alpha, every fourth value, stays linear while colour takes the 2.2 power.
        const float expected = (i % 4 == 3) ? eight : std::pow(eight, 2.2f);
        EXPECT_EQ(halves[i], float_to_half(expected)) << i;
    }
    // The same 16-bit file through the 8-bit path is plain RGBA8.
    ASSERT_EQ(decode(EFileFormat::Png, encode_png16(2, 1, wide)), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_UNORM);
    // 0x3300 keeps its high byte, 0x33.
    EXPECT_EQ(mOut->mBytes.mData[0], 0x33);
}

// 16-bit images decode to their own values whatever name they come by (the
// decoder is picked by content): a PNM's samples big-endian and scaled from
// its maximum value, a PNG's (plain or interlaced) to their high byte. A
// PNM's texels end well inside its block, which the sanitizer build checks.
TEST_F(ImageDecode, SixteenBitPnmAndPngDecodeToTheirOwnValues) {
    // 9 x 7 texels, with three source sets: RGBA, RGB with values up to 1000, and grey.
    const uint32_t w = 9, h = 7;  // every interlacing pass holds texels
    std::vector<uint16_t> rgba(size_t(w) * h * 4), rgb(size_t(w) * h * 3), grey(size_t(w) * h);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint16_t(i * 2417u + 7u);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t(i * 977u % 1001u);  // up to 1000, some above
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint16_t(i * 1031u);
    // Clamps to the maximum, then rounds to 0..255. For example, 500 of 1000 gives (127500 + 500)
    // / 1000 = 128, and 1200 clamps to 1000, giving 255.
    auto scaled = [](uint16_t v, uint32_t maximum) {
        return uint8_t((std::min<uint32_t>(v, maximum) * 255u + maximum / 2) / maximum);
    };
    Bytes fromRgba(rgba.size()), fromRgb(rgba.size()), fromGrey(rgba.size());
    for (size_t t = 0; t < size_t(w) * h; ++t) {
        for (size_t c = 0; c < 4; ++c) {
            // The PNG expectation keeps each sample's high byte; the PNM ones are scaled and get
            // an opaque alpha.
            fromRgba[4 * t + c] = uint8_t(rgba[4 * t + c] >> 8);
            fromRgb[4 * t + c] = c == 3 ? 255 : scaled(rgb[3 * t + c], 1000);
            fromGrey[4 * t + c] = c == 3 ? 255 : scaled(grey[t], 65535);
        }
    }
    struct {
        const char* what;
        EFileFormat format;
        Bytes file;
        const Bytes& expected;
    } cases[] = {
        {"P6 of maximum 1000 named as a PNG", EFileFormat::Png, encode_pnm16(w, h, 3, 1000, rgb.data()), fromRgb},
        {"P6 of maximum 1000 named as a JPEG", EFileFormat::Jpg, encode_pnm16(w, h, 3, 1000, rgb.data()), fromRgb},
        {"P6 of maximum 1000 named as a TGA", EFileFormat::Tga, encode_pnm16(w, h, 3, 1000, rgb.data()), fromRgb},
        {"P5 of maximum 65535 named as a BMP", EFileFormat::Bmp, encode_pnm16(w, h, 1, 65535, grey.data()), fromGrey},
        {"PNG RGBA16", EFileFormat::Png, encode_png16(w, h, rgba.data(), false), fromRgba},
        {"PNG RGBA16 interlaced", EFileFormat::Png, encode_png16(w, h, rgba.data(), true), fromRgba},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(decode(c.format, c.file), EAssetResult::Success) << image_failure_reason();
        EXPECT_EQ(mOut->mFormat, EFormat::RGBA8_UNORM);
        EXPECT_EQ(mOut->mWidth, w);
        EXPECT_EQ(mOut->mHeight, h);
        ASSERT_EQ(mOut->mBytes.mSize, c.expected.size());
        EXPECT_EQ(Bytes(mOut->mBytes.mData, mOut->mBytes.mData + mOut->mBytes.mSize), c.expected);
        // Through the float path: halves of the same 8-bit values.
        ASSERT_EQ(decode(EFileFormat::Hdr, c.file), EAssetResult::Success) << image_failure_reason();
        EXPECT_EQ(mOut->mFormat, EFormat::RGBA16_Float);
        ASSERT_EQ(mOut->mBytes.mSize, c.expected.size() * 2);
        // Only the last texel is checked on the float path, as halves of the 8-bit expectation
        // with alpha linear and colour raised to 2.2.
        uint16_t last[4];
        std::memcpy(last, mOut->mBytes.mData + mOut->mBytes.mSize - 8, 8);
        const uint8_t* want = c.expected.data() + c.expected.size() - 4;
        EXPECT_EQ(last[3], float_to_half(want[3] / 255.0f));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(last[k], float_to_half(std::pow(want[k] / 255.0f, 2.2f))) << k;
    }

    // Short pixel data is refused before a texel is read.
    Bytes cut = encode_pnm16(w, h, 3, 1000, rgb.data());
    // One byte short of the declared pixel data.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(decode(EFileFormat::Png, cut), EAssetResult::AssetNotFound);
    EXPECT_STREQ(image_failure_reason(), "PNM data too short for its size");

    // From a file, with the channels asked for (0 keeps the file's).
    TempDir dir;
    const Bytes pnm = encode_pnm16(w, h, 3, 1000, rgb.data());
    const std::string path = dir.write("t.png", std::string(pnm.begin(), pnm.end()));
    // Channel counts 0, 1, 3 and 4 are asked for. The reported count stays the file's 3, while the
    // block's size follows what was asked, such as 9 * 7 * 4 = 252 bytes for 4.
    for (int32_t asked : {0, 1, 3, 4}) {
        SCOPED_TRACE(asked);
        int32_t width = 0, height = 0, channels = 0;
        uint8_t* pixels = load_image_file(path.c_str(), &width, &height, &channels, asked, &mWork);
        ASSERT_NE(pixels, nullptr) << image_failure_reason();
        EXPECT_EQ(channels, 3);
        EXPECT_EQ(mWork.requests.back(), uint64_t(w) * h * uint32_t(asked == 0 ? 3 : asked));
        const uint8_t* texel = fromRgb.data() + 4 * 10;
        const uint8_t* got = pixels + 10 * (asked == 0 ? 3 : asked);
        if (asked == 1) {
            // Grey from RGB with weights 77, 150 and 29, summing to 256 and shifted down by 8.
            EXPECT_EQ(got[0], uint8_t((texel[0] * 77 + texel[1] * 150 + texel[2] * 29) >> 8));
        } else {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], texel[k]) << k;
        }
        free_image(pixels, &mWork);
        // Cleared so the next count's request is the last one recorded.
        mWork.requests.clear();
    }
}

TEST_F(ImageDecode, RadianceHdrKeepsItsFloats) {
    const float rgb[6] = {1.5f, 0.25f, 8.0f, 0.0f, 2.0f, 0.5f};
    ASSERT_EQ(decode(EFileFormat::Hdr, encode_hdr(2, 1, rgb)), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    ASSERT_EQ(mOut->mBytes.mSize, 32u);
    float f[8];
    std::memcpy(f, mOut->mBytes.mData, 32);
    EXPECT_FLOAT_EQ(f[0], 1.5f);
    EXPECT_FLOAT_EQ(f[2], 8.0f);
    EXPECT_FLOAT_EQ(f[3], 1.0f);
    EXPECT_FLOAT_EQ(f[5], 2.0f);
}

TEST_F(ImageDecode, FailuresAndTheirResults) {
    const Bytes texels = gradient_rgba8(4, 4);
    Bytes truncated = encode_png(4, 4, 4, texels.data());
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(decode(EFileFormat::Png, truncated), EAssetResult::AssetNotFound);
    EXPECT_STRNE(image_failure_reason(), "");
    EXPECT_EQ(current_image_allocator(), nullptr);
    EXPECT_EQ(decode(EFileFormat::Hdr, truncated), EAssetResult::AssetNotFound);
    const Bytes png = encode_png(4, 4, 4, texels.data());
    EXPECT_EQ(decode(EFileFormat::Unused12, png), EAssetResult::InvalidData);
    EXPECT_EQ(decode(EFileFormat::Unknown, png), EAssetResult::InvalidData);
    EXPECT_EQ(decode(EFileFormat::Json, png), EAssetResult::InvalidData);
    // Made by hand for the direct decode_image calls and kept in mMade so TearDown frees it.
    mOut = create_texture_asset(&mRecords);
    mMade.push_back(mOut);
    // A null pointer, zero length or negative length is refused as InvalidData.
    EXPECT_EQ(decode_image(EFileFormat::Png, nullptr, 10, false, mOut, &mWork), EAssetResult::InvalidData);
    EXPECT_EQ(decode_image(EFileFormat::Png, png.data(), 0, false, mOut, &mWork), EAssetResult::InvalidData);
    EXPECT_EQ(decode_image(EFileFormat::Png, png.data(), -5, false, mOut, &mWork), EAssetResult::InvalidData);
}

TEST_F(ImageDecode, AHeaderClaimingMoreTexelsThanARecordHoldsIsRefusedBeforeDecoding) {
    const Bytes texels = gradient_rgba8(1, 1);
    Bytes png = encode_png(1, 1, 4, texels.data());
    // Writes one big-endian value into both the width (byte 16) and height (byte 20) fields of the
    // PNG's IHDR chunk.
    auto set_size = [&png](uint8_t high, uint8_t low) {
        const uint8_t side[4] = {0x00, 0x00, high, low};
        std::memcpy(&png[16], side, 4);
        std::memcpy(&png[20], side, 4);
    };
    // 16384 x 16384 fits as RGBA8 but not as the floats stb decodes to: 4 GiB.
    set_size(0x40, 0x00);
    CaptureLogger log;
    mWork.requests.clear();
    EXPECT_EQ(decode(EFileFormat::Hdr, png), EAssetResult::InvalidData);
    EXPECT_EQ(log.count("Image of 16384 x 16384 texels is too large for a texture."), 1u) << log.dump();
    // Every working request stays under 1 MiB: the refusal comes before any texel block is asked
    // for.
    for (uint64_t request : mWork.requests) EXPECT_LT(request, 1u << 20);
    // 30000 x 30000 is past what stb itself allocates: refused by stb.
    set_size(0x75, 0x30);
    mWork.requests.clear();
    // Any result other than Success is accepted; only the absence of a large request matters.
    EXPECT_NE(decode(EFileFormat::Png, png), EAssetResult::Success);
    for (uint64_t request : mWork.requests) EXPECT_LT(request, 1u << 20);
}

// Files decoded straight from disk get the same checks as bytes in memory,
// and only regular files are read.
TEST_F(ImageDecode, ImageFilesAreReadWholeAndCheckedLikeBytes) {
    TempDir dir;
    const Bytes texels = gradient_rgba8(3, 2);
    const Bytes png = encode_png(3, 2, 4, texels.data());
    const std::string good = dir.write("good.png", std::string(png.begin(), png.end()));
    const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 32, 8};  // 16384 x 16384, no texels
    const std::string tga = dir.write("header.tga", std::string(header.begin(), header.end()));
    const std::string fifo = dir.file("pipe.png");
    // A FIFO, which load_image_file must reject without blocking on open.
    ASSERT_TRUE(make_fifo(fifo));
    struct Case {
        std::string path;
        const char* reason;  // null: loads
    } cases[] = {{good, nullptr}, {tga, "TGA data too short for its size"}, {fifo, "can't fopen"},
                 {dir.path(), "can't fopen"}, {dir.file("missing.png"), "can't fopen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int32_t width = 0, height = 0, channels = 0;
        uint8_t* pixels = nullptr;
        std::string reason;  // stb's reason is the loading thread's
        // Runs the load under a watchdog on the FIFO, so a load that blocked on the pipe fails the
        // check instead of hanging.
        EXPECT_TRUE(runs_without_waiting(
            [&] {
                pixels = load_image_file(c.path.c_str(), &width, &height, &channels, 4, &mWork);
                reason = image_failure_reason();
            },
            {fifo}));
        if (c.reason == nullptr) {
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(width, 3);
            EXPECT_EQ(std::memcmp(pixels, texels.data(), texels.size()), 0);
        } else {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_EQ(reason, c.reason);
        }
        // Also called with the null pointer a failed case leaves.
        free_image(pixels, &mWork);
        // No case, not even the TGA header claiming 16384 x 16384, may ask for 1 MiB or more.
        for (uint64_t request : mWork.requests) EXPECT_LT(request, 1u << 20);
        mWork.requests.clear();
    }
}

TEST_F(ImageDecode, HooksUseTheImageAllocatorWhileSetAndTheHeapOtherwise) {
    // With no scope set, the hooks use the heap: mWork sees no calls, and freeing null is
    // accepted.
    void* heap = image_malloc(16);
    heap = image_realloc(heap, 64);
    ASSERT_NE(heap, nullptr);
    image_free(heap);
    image_free(nullptr);
    EXPECT_EQ(mWork.allocateCalls, 0u);
    {
        ImageAllocatorScope scope(&mWork);
        EXPECT_EQ(current_image_allocator(), &mWork);
        // Inside the scope, realloc of null allocates from mWork. Growing to 4096 keeps the first
        // 24 bytes, stays 8-byte aligned and leaves one live block.
        void* block = image_realloc(nullptr, 24);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xAB, 24);
        block = image_realloc(block, 4096);
        EXPECT_EQ(static_cast<uint8_t*>(block)[23], 0xAB);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        EXPECT_EQ(mWork.live_count(), 1u);
        image_free(block);
    }
    EXPECT_EQ(current_image_allocator(), nullptr);
}

}  // namespace
}  // namespace vorn::test
