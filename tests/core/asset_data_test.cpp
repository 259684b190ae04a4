/*
 * Tests the binary encoding of asset fields, the byte-cursor string helpers and `append_bytes`.
 * `AssetData::write` and `read` move an offset through a fixed payload. Scalars and records are
 * stored raw and little-endian; Vectors are stored as a 32-bit count followed by their elements.
 * Each out-of-range field logs an assertion and leaves the offset untouched. Blob surrounds the
 * payload with guard bytes to catch stray writes. CountingAllocator counts storage requests and
 * can fail on demand, which shows whether a check ran before anything was allocated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/asset_data.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

// Expected assertion texts, one per check: scalar fit, vector count fit, and element span fit.
// Each compares against `size - offset` only after confirming `offset < size`, so the subtraction
// cannot wrap.
constexpr const char* kScalarCheck = "offset < mBuff.size && sizeof(T) <= (mBuff.size - offset)";
constexpr const char* kCountCheck = "offset < mBuff.size && sizeof(uint32_t) <= (mBuff.size - offset)";
constexpr const char* kElementsCheck = "offset < mBuff.size && (sizeof(T) * vecSize) <= (mBuff.size - offset)";

// A record of three floats, laid out like the engine's float3.
struct Float3 {
    float x, y, z;
    bool operator==(const Float3&) const = default;
};
// Twelve bytes with no padding, so the byte counts summed below match what is written.
static_assert(sizeof(Float3) == 12);

// A payload of n bytes, pre-filled with a marker, with guard bytes on both sides
// that no operation may touch.
class Blob {
public:
    // Allocates n + 128 bytes, all set to 0xAB, and points the payload at the middle n, leaving 64
    // guard bytes on each side.
    explicit Blob(uint32_t n) : mStorage(n + 2 * kGuard, 0xAB) { data.mBuff = {n, mStorage.data() + kGuard}; }
    // True only if all 128 guard bytes still hold 0xAB.
    bool guards_intact() const {
        for (uint32_t i = 0; i < kGuard; ++i)
            if (mStorage[i] != 0xAB || mStorage[mStorage.size() - 1 - i] != 0xAB) return false;
        return true;
    }
    // Copies the payload into a string so encodings can be compared byte for byte.
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(data.mBuff.data), data.mBuff.size); }

    AssetData data;

private:
    static constexpr uint32_t kGuard = 64;
    std::vector<uint8_t> mStorage;
};

// Collects the logged messages, and fails the test if any line is not an Error-level assertion.
std::vector<std::string> messages(const test::CaptureLogger& logger) {
    std::vector<std::string> out;
    for (const test::LogLine& line : logger.lines) {
        EXPECT_EQ(line.tag, kAssertTag);
        EXPECT_EQ(line.level, uint32_t(ELogLevel::Error));
        out.push_back(line.message);
    }
    return out;
}

// Expected log for a single failed check.
std::vector<std::string> failed(const char* check) { return {std::string("Assertion failed: ") + check}; }

// Fills a Vector by push_back so that its storage comes from the given counting allocator.
template <class T>
Vector<T> make_vector(test::CountingAllocator& allocator, std::initializer_list<T> values) {
    Vector<T> v(&allocator);
    for (const T& value : values) v.push_back(value);
    return v;
}

TEST(AssetData, EveryFieldTypeRoundTripsWithTheSharedEncoding) {
    test::CountingAllocator allocator;
    const Vector<uint64_t> u64s = make_vector<uint64_t>(allocator, {1, 0xFFFFFFFFFFFFFFFFull, 42});
    const Vector<uint8_t> bytes = make_vector<uint8_t>(allocator, {9, 0, 255});
    const Vector<uint32_t> u32s = make_vector<uint32_t>(allocator, {7, 0xDEADBEEF});
    const Vector<float> floats = make_vector<float>(allocator, {1.5f, -0.0f});
    const Vector<Float3> float3s = make_vector<Float3>(allocator, {{1, 2, 3}, {-4, 5.5f, 6}});
    const Vector<uint32_t> none(&allocator);

    // Scalars take 1+2+4+8+4+12 = 31 bytes. The five vectors add 28+7+12+12+28 = 87, and the empty
    // vector's count adds 4, for 122 in all.
    const uint32_t size = 1 + 2 + 4 + 8 + 4 + 12 + (4 + 24) + (4 + 3) + (4 + 8) + (4 + 8) + (4 + 24) + 4;
    Blob blob(size);
    uint32_t offset = 0;
    {
        test::CaptureLogger logger;
        EXPECT_TRUE(AssetData::write(blob.data, offset, uint8_t(0x12)));
        EXPECT_TRUE(AssetData::write(blob.data, offset, uint16_t(0x3456)));
        EXPECT_TRUE(AssetData::write(blob.data, offset, uint32_t(0x789ABCDE)));
        EXPECT_TRUE(AssetData::write(blob.data, offset, uint64_t(0x0102030405060708ull)));
        EXPECT_TRUE(AssetData::write(blob.data, offset, 0.25f));
        EXPECT_TRUE(AssetData::write(blob.data, offset, Float3{1, -2, 3}));
        EXPECT_TRUE(AssetData::write(blob.data, offset, u64s));
        EXPECT_TRUE(AssetData::write(blob.data, offset, bytes));
        EXPECT_TRUE(AssetData::write(blob.data, offset, u32s));
        EXPECT_TRUE(AssetData::write(blob.data, offset, floats));
        EXPECT_TRUE(AssetData::write(blob.data, offset, float3s));
        // An empty vector as the last field of an exactly-sized payload is complete.
        EXPECT_TRUE(AssetData::write(blob.data, offset, none));
        EXPECT_TRUE(logger.lines.empty()) << logger.dump();
    }
    EXPECT_EQ(offset, size);
    EXPECT_TRUE(blob.guards_intact());

    // Little-endian, no padding, counts in front of elements.
    const std::string raw = blob.bytes();
    // 0x12, then 0x3456 low byte first, then 0x789ABCDE low byte first.
    EXPECT_EQ(raw.substr(0, 7), std::string("\x12\x56\x34\xDE\xBC\x9A\x78", 7));
    // Offset 31 is where the scalars end, so the u64 vector's count of 3 starts there.
    EXPECT_EQ(raw.substr(31, 4), std::string("\x03\x00\x00\x00", 4));
    // The last four bytes are the empty vector's count.
    EXPECT_EQ(raw.substr(size - 4), std::string(4, '\0'));

    offset = 0;
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    float e = 0;
    Float3 f{};
    Vector<uint64_t> u64Back(&allocator);
    Vector<uint8_t> bytesBack(&allocator);
    Vector<uint32_t> u32Back(&allocator);
    Vector<float> floatsBack(&allocator);
    Vector<Float3> float3Back(&allocator);
    // Starts non-empty so the test can prove that reading a count of 0 clears it.
    Vector<uint32_t> noneBack = make_vector<uint32_t>(allocator, {5, 6});
    {
        test::CaptureLogger logger;
        EXPECT_TRUE(AssetData::read(blob.data, offset, a));
        EXPECT_TRUE(AssetData::read(blob.data, offset, b));
        EXPECT_TRUE(AssetData::read(blob.data, offset, c));
        EXPECT_TRUE(AssetData::read(blob.data, offset, d));
        EXPECT_TRUE(AssetData::read(blob.data, offset, e));
        EXPECT_TRUE(AssetData::read(blob.data, offset, f));
        EXPECT_TRUE(AssetData::read(blob.data, offset, u64Back));
        EXPECT_TRUE(AssetData::read(blob.data, offset, bytesBack));
        EXPECT_TRUE(AssetData::read(blob.data, offset, u32Back));
        EXPECT_TRUE(AssetData::read(blob.data, offset, floatsBack));
        EXPECT_TRUE(AssetData::read(blob.data, offset, float3Back));
        EXPECT_TRUE(AssetData::read(blob.data, offset, noneBack));
        EXPECT_TRUE(logger.lines.empty()) << logger.dump();
    }
    EXPECT_EQ(offset, size);
    EXPECT_EQ(a, 0x12);
    EXPECT_EQ(b, 0x3456);
    EXPECT_EQ(c, 0x789ABCDEu);
    EXPECT_EQ(d, 0x0102030405060708ull);
    EXPECT_EQ(e, 0.25f);
    EXPECT_EQ(f, (Float3{1, -2, 3}));
    // Compares size and then each element with ==.
    auto same = [](const auto& x, const auto& y) {
        if (x.mSize != y.mSize) return false;
        for (uint32_t i = 0; i < x.mSize; ++i)
            if (!(x.mData[i] == y.mData[i])) return false;
        return true;
    };
    EXPECT_TRUE(same(u64Back, u64s));
    EXPECT_TRUE(same(bytesBack, bytes));
    EXPECT_TRUE(same(u32Back, u32s));
    EXPECT_TRUE(same(floatsBack, floats));
    // -0.0f equals 0.0f under ==, so the sign bit is checked separately to show the exact bits
    // survived.
    EXPECT_TRUE(std::signbit(floatsBack[1]));
    EXPECT_TRUE(same(float3Back, float3s));
    // A stored count of 0 empties the target.
    EXPECT_EQ(noneBack.mSize, 0u);
}

// Each case writes and then reads one uint32_t in a payload of the given size. Offset 12 of 16
// leaves exactly 4 bytes; 14 leaves 2; 16 and 0xFFFFFFF0 fail the `offset < size` half; an empty
// payload has no valid offset.
TEST(AssetData, ScalarChecks) {
    struct Case {
        const char* name;
        uint32_t payload;
        uint32_t offset;
        bool fits;
    } cases[] = {
        {"last four bytes", 16, 12, true},
        {"at the end", 16, 16, false},
        {"straddling the end", 16, 14, false},
        {"offset past the end", 16, 0xFFFFFFF0u, false},
        {"empty payload", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob(c.payload);
        uint32_t offset = c.offset;
        {
            test::CaptureLogger logger;
            EXPECT_EQ(AssetData::write(blob.data, offset, uint32_t(0x11223344)), c.fits);
            EXPECT_EQ(messages(logger), c.fits ? std::vector<std::string>{} : failed(kScalarCheck));
        }
        // A failed field leaves the offset where it was; a successful one advances it by 4.
        EXPECT_EQ(offset, c.fits ? c.offset + 4 : c.offset);
        EXPECT_TRUE(blob.guards_intact());

        offset = c.offset;
        uint32_t value = 99;
        {
            test::CaptureLogger logger;
            EXPECT_EQ(AssetData::read(blob.data, offset, value), c.fits);
            EXPECT_EQ(messages(logger), c.fits ? std::vector<std::string>{} : failed(kScalarCheck));
        }
        // The 99 sentinel shows that a failed read never touches the destination.
        EXPECT_EQ(value, c.fits ? 0x11223344u : 99u);
        EXPECT_EQ(offset, c.fits ? c.offset + 4 : c.offset);
    }
}

// Three uint32_t elements encode to 4 + 12 = 16 bytes. A missing count logs the count check and
// then the scalar check, in that order. A count that fits with too few bytes for the elements logs
// only the element check.
TEST(AssetData, VectorWriteChecks) {
    test::CountingAllocator allocator;
    const Vector<uint32_t> three = make_vector<uint32_t>(allocator, {1, 2, 3});
    const Vector<uint32_t> empty(&allocator);
    struct Case {
        const char* name;
        uint32_t payload;
        uint32_t offset;
        const Vector<uint32_t>* values;
        std::vector<std::string> expected;
    } cases[] = {
        {"exact fit", 16, 0, &three, {}},
        {"no room for the count", 16, 14, &three, {std::string("Assertion failed: ") + kCountCheck, failed(kScalarCheck)[0]}},
        {"offset at the end", 16, 16, &three, {std::string("Assertion failed: ") + kCountCheck, failed(kScalarCheck)[0]}},
        {"no room for the elements", 15, 0, &three, failed(kElementsCheck)},
        {"empty vector at the very end", 4, 0, &empty, {}},
        {"empty vector with no room for its count", 4, 2, &empty, {std::string("Assertion failed: ") + kCountCheck, failed(kScalarCheck)[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob(c.payload);
        uint32_t offset = c.offset;
        test::CaptureLogger logger;
        EXPECT_EQ(AssetData::write(blob.data, offset, *c.values), c.expected.empty());
        EXPECT_EQ(messages(logger), c.expected);
        EXPECT_TRUE(blob.guards_intact());
        // A failed field is not consumed.
        EXPECT_EQ(offset, c.expected.empty() ? c.offset + 4 + 4 * c.values->mSize : c.offset);
    }
}

// Each payload is a 4-byte stored count followed by bytes 0, 1, 2 and so on. A failing count must
// be rejected before the target is resized or any storage is requested.
TEST(AssetData, CorruptCountsFailWithoutAllocatingOrReadingOutside) {
    struct Case {
        const char* name;
        uint32_t storedCount;
        uint32_t payload;  // bytes behind the count
        bool fits;
    } cases[] = {
        {"honest", 3, 12, true},
        {"one element short", 3, 11, false},
        {"count far beyond the payload", 0x40000000u, 12, false},
        {"count whose byte size wraps 32 bits", 0x40000001u, 12, false},
        {"all ones", 0xFFFFFFFFu, 12, false},
        {"zero with bytes to spare", 0, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob(4 + c.payload);
        std::memcpy(blob.data.mBuff.data, &c.storedCount, 4);
        for (uint32_t i = 0; i < c.payload; ++i) blob.data.mBuff.data[4 + i] = uint8_t(i);

        test::CountingAllocator allocator;
        Vector<uint32_t> target(&allocator);
        target.push_back(77);
        // Taken after the push_back, so any later request comes from the read itself.
        const uint64_t requestsBefore = allocator.allocateCalls;
        uint32_t offset = 0;
        test::CaptureLogger logger;
        EXPECT_EQ(AssetData::read(blob.data, offset, target), c.fits);
        if (c.fits) {
            EXPECT_TRUE(logger.lines.empty());
            EXPECT_EQ(target.mSize, c.storedCount);
            EXPECT_EQ(offset, 4 + 4 * c.storedCount);
            if (c.storedCount > 0) {
                // Element 2 is built from payload bytes 8 to 11 (08 09 0A 0B), read little-endian
                // as 0x0B0A0908.
                EXPECT_EQ(target[2], 0x0B0A0908u);
            }
        } else {
            EXPECT_EQ(messages(logger), failed(kElementsCheck));
            EXPECT_EQ(offset, 0u);
            ASSERT_EQ(target.mSize, 1u);
            EXPECT_EQ(target[0], 77u);
            EXPECT_EQ(allocator.allocateCalls, requestsBefore);
        }
    }
}

// Offset 4 of a 6-byte payload leaves 2 bytes, too few for the 4-byte count.
TEST(AssetData, VectorReadWithNoRoomForTheCount) {
    Blob blob(6);
    test::CountingAllocator allocator;
    Vector<uint8_t> target(&allocator);
    uint32_t offset = 4;
    test::CaptureLogger logger;
    EXPECT_FALSE(AssetData::read(blob.data, offset, target));
    EXPECT_EQ(messages(logger), (std::vector<std::string>{std::string("Assertion failed: ") + kCountCheck, failed(kScalarCheck)[0]}));
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(target.mSize, 0u);
}

// `read_bytes` copies n bytes and advances the cursor only when n bytes remain before the end.
TEST(ByteCursor, ReadBytesStopsAtTheEnd) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    const uint8_t* cursor = data;
    const uint8_t* end = data + 5;
    uint8_t out[8] = {};
    EXPECT_TRUE(read_bytes(cursor, end, 0, out));
    EXPECT_EQ(cursor, data);
    EXPECT_TRUE(read_bytes(cursor, end, 3, out));
    EXPECT_EQ(cursor, data + 3);
    EXPECT_EQ(out[2], 3);
    // Only 2 bytes remain, so nothing is copied: out[3] stays 0 and the cursor stays put.
    EXPECT_FALSE(read_bytes(cursor, end, 3, out + 3));
    EXPECT_EQ(cursor, data + 3);
    EXPECT_EQ(out[3], 0);
    // A huge count is rejected rather than letting cursor + n wrap.
    EXPECT_FALSE(read_bytes(cursor, end, 0xFFFFFFFFu, out));
    EXPECT_TRUE(read_bytes(cursor, end, 2, out + 3));
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(out[4], 5);
    EXPECT_FALSE(read_bytes(cursor, end, 1, out));
    // A cursor that is already past its end reads nothing.
    const uint8_t* past = data + 3;
    EXPECT_FALSE(read_bytes(past, data + 2, 1, out));
    EXPECT_EQ(past, data + 3);
}

// A string is encoded as a 4-byte length followed by its characters, without the NUL: 4 bytes for
// "" (twice) and 7 for "abc", 15 in total.
TEST(ByteCursor, StringsRoundTripAndClaimedLengthsAreBounded) {
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    String empty(&allocator);
    String abc(&allocator, "abc");
    String cleared(&allocator, "x");
    cleared.resize(0);  // storage holding just the NUL
    ASSERT_TRUE(serialize_string(bytes, empty));
    EXPECT_EQ(bytes.mSize, 4u);
    ASSERT_TRUE(serialize_string(bytes, abc));
    EXPECT_EQ(bytes.mSize, 11u);
    ASSERT_TRUE(serialize_string(bytes, cleared));
    EXPECT_EQ(bytes.mSize, 15u);
    EXPECT_EQ(string_serialized_size(empty), 4u);
    EXPECT_EQ(string_serialized_size(abc), 7u);
    EXPECT_EQ(string_serialized_size(cleared), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.mData), bytes.mSize), std::string("\0\0\0\0\3\0\0\0abc\0\0\0\0", 15));

    const uint8_t* cursor = bytes.mData;
    const uint8_t* end = bytes.mData + bytes.mSize;
    String out(&allocator, "previous");
    // Reading into a non-empty string replaces its contents.
    ASSERT_TRUE(deserialize_string(cursor, end, out));
    EXPECT_EQ(out.length(), 0u);
    EXPECT_STREQ(out.c_str(), "");
    ASSERT_TRUE(deserialize_string(cursor, end, out));
    EXPECT_STREQ(out.c_str(), "abc");
    EXPECT_EQ(out.length(), 3u);
    String fresh(&allocator);
    ASSERT_TRUE(deserialize_string(cursor, end, fresh));
    // An empty string read into an empty String still holds its NUL.
    EXPECT_EQ(fresh.mChars.mSize, 1u);
    EXPECT_EQ(fresh.mChars.mData[0], '\0');
    EXPECT_EQ(cursor, end);
    // With the cursor at the end there is no room for a length.
    EXPECT_FALSE(deserialize_string(cursor, end, out));

    struct Case {
        const char* name;
        std::string data;
    } corrupt[] = {
        {"length longer than the data", std::string("\5\0\0\0abcd", 8)},
        {"length of all ones", std::string("\xFF\xFF\xFF\xFF" "abcd", 8)},
        {"truncated length", std::string("\1\0\0", 3)},
        {"nothing", ""},
    };
    // Each corrupt input must fail with both the cursor and the destination string unchanged.
    for (const Case& c : corrupt) {
        SCOPED_TRACE(c.name);
        // Exactly sized copies, so that reading one byte too far is an ASan error.
        std::vector<uint8_t> data(c.data.begin(), c.data.end());
        const uint8_t* begin = data.data();
        const uint8_t* at = begin;
        String kept(&allocator, "kept");
        EXPECT_FALSE(deserialize_string(at, begin + data.size(), kept));
        EXPECT_EQ(at, begin);
        EXPECT_STREQ(kept.c_str(), "kept");
    }
}

// Appending zero bytes, even from a null source, succeeds without allocating. The first growth
// gives capacity 10; growing to hold 12 bytes gives 30.
TEST(AppendBytes, GrowsByTheGrowthRuleAndCopies) {
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    EXPECT_TRUE(append_bytes(bytes, 0, nullptr));
    EXPECT_EQ(bytes.mSize, 0u);
    EXPECT_EQ(allocator.allocateCalls, 0u);
    const char text[] = "0123456789AB";
    EXPECT_TRUE(append_bytes(bytes, 3, text));
    EXPECT_EQ(bytes.mCapacity, 10u);
    EXPECT_TRUE(append_bytes(bytes, 9, text + 3));
    EXPECT_EQ(bytes.mSize, 12u);
    EXPECT_EQ(bytes.mCapacity, 30u);
    EXPECT_EQ(std::memcmp(bytes.mData, text, 12), 0);
}

// The size is set to 16 bytes below 2^32 with no storage behind it. Both appends would pass the
// 32-bit size limit, so each logs one assertion and fails before allocating or copying.
TEST(AppendBytes, RefusesToPassTheSizeLimit) {
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    // Only the size is consulted before anything is allocated or copied.
    bytes.mSize = 0xFFFFFFF0u;
    const uint8_t source[32] = {};
    test::CaptureLogger logger;
    EXPECT_FALSE(append_bytes(bytes, 32, source));
    String text(&allocator, "0123456789abcdef");
    EXPECT_FALSE(serialize_string(bytes, text));
    EXPECT_EQ(logger.assertion_count(), 2u);
    EXPECT_EQ(bytes.mSize, 0xFFFFFFF0u);
    // The only allocation is the String's characters.
    EXPECT_EQ(allocator.allocateCalls, 1u);  // the String's own characters
    // Restores a size that matches the Vector's real, empty storage before it is destroyed.
    bytes.mSize = 0;
}

TEST(AppendBytes, RefusedStorageChangesNothing) {
    test::CaptureLogger logger;
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(append_bytes(bytes, 8, source));
    // Fails only the next allocation, which the 16-byte append needs in order to grow beyond the
    // existing capacity.
    allocator.failNext = 1;
    EXPECT_FALSE(append_bytes(bytes, 16, source));
    EXPECT_EQ(bytes.mSize, 8u);

    // The length fits the storage there is, its characters do not: neither stays.
    String text(&allocator, "characters that need more room");
    allocator.failNext = 1;
    EXPECT_FALSE(serialize_string(bytes, text));
    EXPECT_EQ(bytes.mSize, 8u);
    EXPECT_EQ(std::memcmp(bytes.mData, source, 8), 0);
    // One storage failure message from each failed call.
    EXPECT_EQ(logger.count("Vector: storage allocation failed."), 2u) << logger.dump();
}

TEST(ByteCursor, RefusedStringStorageLeavesCursorAndStringAlone) {
    test::CaptureLogger logger;
    test::CountingAllocator allocator;
    // The length 12 matches the 12 characters that follow, so only the allocation can fail.
    const uint8_t data[] = {12, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    // Runs once with an empty String and once with a non-empty one.
    for (const char* before : {"", "a"}) {
        SCOPED_TRACE(before);
        String out(&allocator);
        out.assign(before);
        const uint8_t* cursor = data;
        allocator.failNext = 1;
        EXPECT_FALSE(deserialize_string(cursor, data + sizeof data, out));
        EXPECT_EQ(cursor, data);
        EXPECT_STREQ(out.c_str(), before);
    }

    // Count 2 with 8 bytes of elements is valid data, so the failed read comes from the target's
    // refused storage and not from the bounds checks.
    Blob blob(4 + 8);
    const uint32_t count = 2;
    std::memcpy(blob.data.mBuff.data, &count, 4);
    Vector<uint32_t> target(&allocator);
    uint32_t offset = 0;
    allocator.failNext = 1;
    EXPECT_FALSE(AssetData::read(blob.data, offset, target));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(target.mSize, 0u);
    // Two messages from the string reads plus one from the vector read.
    EXPECT_EQ(logger.count("Vector: storage allocation failed."), 3u) << logger.dump();
}

}  // namespace
}  // namespace vorn
