/*
 * Tests the texture blob: five 32-bit fields (width, height, depth, levels, format), a 16-bit type
 * and a 32-bit byte count, 26 header bytes in all, followed by the texel bytes. Three writers must
 * agree: serialize_texture into a fixed buffer at an offset, serialize_texture_to_bytes appending
 * to a Vector, and blob_by_hand. A bounds-checked reader and a raw cursor reader must both read
 * the result back. Further tests cover refusal of counts or targets that do not fit, the shape
 * rules texture_blob_is_valid enforces, and texture_byte_size, which sizes whole mip chains in 64
 * bits and returns 0 for shapes no record can hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/texture_blob.h"
#include "assets/texture_size.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value's bytes in host byte order, the order the writers under test must match.
void put(Bytes& out, const void* value, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + size);
}

// The blob as its table lays it out, written by hand.
Bytes blob_by_hand(uint32_t w, uint32_t h, uint32_t d, uint32_t mips, uint32_t format, uint16_t type,
                   const Bytes& texels) {
    Bytes out;
    // The count is the texel byte count cut to 32 bits, as the blob stores it.
    const uint32_t count = uint32_t(texels.size());
    // 5 * 4 bytes, then 2 for the type and 4 for the count, makes the 26-byte header.
    for (uint32_t v : {w, h, d, mips, format}) put(out, &v, 4);
    put(out, &type, 2);
    put(out, &count, 4);
    out.insert(out.end(), texels.begin(), texels.end());
    return out;
}

// The view points into bytes without copying, so bytes must outlive it and stay unmoved while it
// is used.
AssetData view(Bytes& bytes) {
    AssetData data;
    data.mBuff.size = uint32_t(bytes.size());
    data.mBuff.data = bytes.data();
    return data;
}

class TextureBlob : public ::testing::Test {
protected:
    // Locals are gone by TearDown, so any record buffer not freed by its destructor shows here.
    void TearDown() override { EXPECT_EQ(mAllocator.live_count(), 0u); }
    CountingAllocator mAllocator;
};

TEST_F(TextureBlob, TheThreeWritersAgreeByteForByteAndBothReadersReadThemBack) {
    TextureAsset texture(&mAllocator);
    texture.mFormat = EFormat::RGBA8_SRGB;
    texture.mType = ETextureType::Texture2D;
    texture.mWidth = 2;
    texture.mHeight = 1;
    texture.mDepth = 1;
    texture.mMips = 2;
    const Bytes texels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    texture.mBytes.resize(12);
    std::memcpy(texture.mBytes.mData, texels.data(), 12);

    // Comparing this to what the writers produce fixes 16 and 2 as the stored numbers of
    // RGBA8_SRGB and Texture2D.
    const Bytes byHand = blob_by_hand(2, 1, 1, 2, 16, 2, texels);
    // 26 header bytes plus 12 texel bytes.
    ASSERT_EQ(texture_serialized_size(texture), 38u);

    Bytes checked(38);
    AssetData blob = view(checked);
    uint32_t offset = 0;
    ASSERT_TRUE(serialize_texture(blob, offset, texture));
    EXPECT_EQ(offset, 38u);
    EXPECT_EQ(checked, byHand);

    Vector<uint8_t> appended(&mAllocator);
    // The leading 0xEE is skipped in the comparison below; it shows the writer appends rather than
    // overwriting.
    appended.push_back(0xEE);  // appends after what is there
    ASSERT_TRUE(serialize_texture_to_bytes(appended, texture));
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), byHand);

    Bytes copy = byHand;
    AssetData handBlob = view(copy);
    EXPECT_TRUE(texture_blob_is_valid(handBlob));
    TextureAsset fromChecked(&mAllocator), fromRaw(&mAllocator);
    offset = 0;
    ASSERT_TRUE(deserialize_texture(handBlob, offset, fromChecked));
    EXPECT_EQ(offset, 38u);
    const uint8_t* cursor = copy.data();
    // The raw reader takes no size and must advance the cursor by exactly the 38 bytes it read.
    deserialize_texture_raw(cursor, fromRaw);
    EXPECT_EQ(cursor, copy.data() + 38);
    for (const TextureAsset* read : {&fromChecked, &fromRaw}) {
        EXPECT_EQ(read->mFormat, EFormat::RGBA8_SRGB);
        EXPECT_EQ(read->mType, ETextureType::Texture2D);
        EXPECT_EQ(read->mWidth, 2u);
        EXPECT_EQ(read->mHeight, 1u);
        EXPECT_EQ(read->mDepth, 1u);
        EXPECT_EQ(read->mMips, 2u);
        EXPECT_EQ(Bytes(read->mBytes.begin(), read->mBytes.end()), texels);
    }
}

TEST_F(TextureBlob, AnEmptyRecordIsTheBareHeaderAndLogsNothing) {
    TextureAsset texture(&mAllocator);
    texture.mFormat = EFormat::RGBA32_Float;
    texture.mType = ETextureType::TextureCube;
    texture.mWidth = 3;
    texture.mHeight = 4;
    texture.mDepth = 6;
    texture.mMips = 1;
    // An empty record needs just the 26-byte header.
    Bytes bytes(26);
    AssetData blob = view(bytes);
    CaptureLogger log;
    uint32_t offset = 0;
    ASSERT_TRUE(serialize_texture(blob, offset, texture));
    EXPECT_EQ(bytes, blob_by_hand(3, 4, 6, 1, 43, 5, {}));
    TextureAsset back(&mAllocator);
    // Pre-sized so the test shows the reader replaces the bytes instead of keeping the old 5.
    back.mBytes.resize(5);  // replaced by the stored count
    offset = 0;
    ASSERT_TRUE(deserialize_texture(blob, offset, back));
    EXPECT_EQ(back.mBytes.mSize, 0u);
    EXPECT_EQ(back.mDepth, 6u);
    EXPECT_EQ(back.mType, ETextureType::TextureCube);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST_F(TextureBlob, ACountRunningPastTheEndIsReportedAndNothingIsReadOutside) {
    Bytes bytes = blob_by_hand(1, 1, 1, 1, 13, 2, {1, 2, 3, 4});
    // 26 header bytes plus 2 texel bytes, while the count still claims 4.
    bytes.resize(28);  // two of the four texel bytes
    AssetData blob = view(bytes);
    TextureAsset back(&mAllocator);
    CaptureLogger log;
    uint32_t offset = 0;
    EXPECT_FALSE(deserialize_texture(blob, offset, back));
    EXPECT_GE(log.assertion_count(), 1u);
    // A refused read leaves the target's bytes empty rather than partly filled.
    EXPECT_EQ(back.mBytes.mSize, 0u);
    // Too small a target for the writer is refused the same way.
    TextureAsset texture(&mAllocator);
    texture.mBytes.resize(4);
    // 20 bytes cannot even hold the 26-byte header, let alone 4 texel bytes.
    Bytes small(20);
    AssetData smallBlob = view(small);
    offset = 0;
    EXPECT_FALSE(serialize_texture(smallBlob, offset, texture));
}

TEST_F(TextureBlob, ValidityNeedsAWholeHeaderAMatchingCountAndTheShapesOwnByteCount) {
    // The count is that of a three-level 4 × 2 chain (4 × 2, 2 × 1, 1 × 1) at 4 bytes a texel: 32
    // + 8 + 4 = 44.
    const Bytes good = blob_by_hand(4, 2, 1, 3, 13, 2, Bytes(4 * 2 * 4 + 2 * 1 * 4 + 4, 9));
    struct Case {
        const char* what;
        Bytes blob;
        bool valid;
    };
    // One byte short of the 26-byte header.
    Bytes shortHeader(good.begin(), good.begin() + 25);
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    const Case cases[] = {
        {"the good blob", good, true},
        {"a header cut short", shortHeader, false},
        {"one texel byte missing", truncated, false},
        {"a byte past the count", trailing, false},
        {"more levels than the chain", blob_by_hand(4, 2, 1, 4, 13, 2, Bytes(44, 9)), false},
        {"format 62", blob_by_hand(1, 1, 1, 1, 62, 2, Bytes(4, 9)), false},
        {"format far outside", blob_by_hand(1, 1, 1, 1, 0x7FFFFFFF, 2, Bytes(4, 9)), false},
        {"type 7", blob_by_hand(1, 1, 1, 1, 13, 7, Bytes(4, 9)), false},
        {"count of another shape", blob_by_hand(2, 2, 1, 1, 13, 2, Bytes(4, 9)), false},
        {"zero width", blob_by_hand(0, 1, 1, 1, 13, 2, {}), false},
        {"zero levels", blob_by_hand(1, 1, 1, 0, 13, 2, {}), false},
        {"the unset record", blob_by_hand(0, 0, 0, 0, 62, 7, {}), false},
        {"a cube of BC1 levels", blob_by_hand(8, 8, 6, 2, 54, 5, Bytes(6 * (32 + 8), 1)), true},
        {"a volume of halves", blob_by_hand(2, 2, 4, 2, 29, 4, Bytes((16 + 2) * 8, 1)), true},
    };
    for (const Case& c : cases) {
        // view needs mutable bytes, and the cases are const.
        Bytes copy = c.blob;
        EXPECT_EQ(texture_blob_is_valid(view(copy)), c.valid) << c.what;
    }
    // A default AssetData has no bytes and must be invalid.
    EXPECT_FALSE(texture_blob_is_valid(AssetData{}));
}

TEST(TextureSize, SizesInSixtyFourBitsAndRefusesWhatNoRecordCanHold) {
    using T = ETextureType;
    // bytes is the expected size of the whole chain, and 0 where texture_byte_size must refuse the
    // shape.
    struct {
        const char* what;
        EFormat format;
        T type;
        uint32_t w, h, d, mips;
        uint64_t bytes;
    } cases[] = {
        {"DXT1 8x8 with 4 levels", EFormat::BC1_RGBA_UNORM, T::Texture2D, 8, 8, 1, 4, 32 + 8 + 8 + 8},
        {"BC3 5x3 rounds up to blocks", EFormat::BC3_UNORM, T::Texture2D, 5, 3, 1, 1, 2 * 16},
        {"RGBA8 5x3 full chain", EFormat::RGBA8_UNORM, T::Texture2D, 5, 3, 1, 3, (15 + 2 + 1) * 4},
        {"cube faces are layers", EFormat::RGBA16_Float, T::TextureCube, 4, 4, 6, 3, 6 * (16 + 4 + 1) * 8},
        {"cube array", EFormat::R8_UNORM, T::TextureCubeArray, 2, 2, 12, 2, 12 * 5},
        {"volume levels halve their depth", EFormat::R8_UNORM, T::Texture3D, 4, 4, 4, 3, 64 + 8 + 1},
        {"volume chain counts depth", EFormat::R8_UNORM, T::Texture3D, 1, 1, 8, 4, 8 + 4 + 2 + 1},
        {"RGB32", EFormat::RGB32_Float, T::Texture2D, 3, 1, 1, 1, 36},
        {"16384^2 RGBA32F is 4 GiB, not 0", EFormat::RGBA32_Float, T::Texture2D, 16384, 16384, 1, 1, 0},
        {"2048 layers of 2048^2 RGBA8", EFormat::RGBA8_UNORM, T::Texture2DArray, 2048, 2048, 2048, 1, 0},
        {"largest extents", EFormat::RGBA32_Float, T::Texture2D, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0},
        {"largest depth", EFormat::RGBA8_UNORM, T::Texture3D, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 1, 0},
        {"zero height", EFormat::RGBA8_UNORM, T::Texture2D, 4, 0, 1, 1, 0},
        {"zero depth", EFormat::RGBA8_UNORM, T::Texture2D, 4, 4, 0, 1, 0},
        {"more levels than the chain", EFormat::RGBA8_UNORM, T::Texture2D, 8, 8, 1, 5, 0},
        {"undefined format", EFormat::Undefined, T::Texture2D, 1, 1, 1, 1, 0},
        {"depth format", EFormat::D32_Float, T::Texture2D, 1, 1, 1, 1, 0},
        {"unknown type", EFormat::RGBA8_UNORM, T::Unknown, 1, 1, 1, 1, 0},
        {"1D two texels high", EFormat::RGBA8_UNORM, T::Texture1D, 4, 2, 1, 1, 0},
        {"cube of five faces", EFormat::RGBA8_UNORM, T::TextureCube, 4, 4, 5, 1, 0},
        {"cube array of 7 faces", EFormat::RGBA8_UNORM, T::TextureCubeArray, 4, 4, 7, 1, 0},
    };
    for (const auto& c : cases) {
        // A 32-bit size would wrap 16384 * 16384 * 16 = 2^32 to 0; here 0 must mean refusal, never
        // a wrapped size.
        EXPECT_EQ(texture_byte_size(c.format, c.type, c.w, c.h, c.d, c.mips), c.bytes) << c.what;
    }
    // 16384 = 2^14 halves 14 times down to 1, so 15 levels; 5 × 3 gives 5, 2 and 1, so 3; a zero
    // extent has no levels.
    EXPECT_EQ(full_mip_count(16384, 1, 1), 15u);
    EXPECT_EQ(full_mip_count(5, 3, 1), 3u);
    EXPECT_EQ(full_mip_count(0, 3, 1), 0u);
}

}  // namespace
}  // namespace vorn::test
