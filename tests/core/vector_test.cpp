/*
 * Exercises Vector, PodArray and String over a CountingAllocator that records request sizes,
 * counts calls and live blocks, and can refuse its next N allocations. A CaptureLogger collects
 * the assertion and error messages these containers log. Tracked counts constructions and
 * destructions so that element lifetimes can be checked, including through truncation and
 * teardown. Several tests push or assign from a container's own storage while that storage grows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/string.h"
#include "core/vector.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

// Shared static counters, so tests that use it reset sLive or sDestroyed before counting.
struct Tracked {
    static inline int sLive = 0;
    static inline int sDestroyed = 0;
    Tracked() { ++sLive; }
    Tracked(const Tracked&) { ++sLive; }
    ~Tracked() {
        --sLive;
        ++sDestroyed;
    }
    int value = 7;
};

// The cases fit new capacity = max(requested, 2 × old + 10), saturating at 0xFFFFFFFF. From 0 to 1
// gives 10, and from 10 to 11 gives 30. From 0x7FFFFFFB, 2·old + 10 would be 2³², which clamps to
// 0xFFFFFFFF.
TEST(Vector, GrowthRule) {
    struct Case {
        uint32_t startCapacity;
        uint32_t resizeTo;
        uint32_t expectedCapacity;
    } cases[] = {{0, 1, 10}, {10, 11, 30}, {10, 100, 100}, {0, 0, 0}, {30, 30, 30}};
    for (const Case& c : cases) {
        test::CountingAllocator allocator;
        Vector<uint32_t> v(&allocator);
        if (c.startCapacity) v.set_capacity(c.startCapacity);
        v.resize(c.resizeTo);
        EXPECT_EQ(v.mCapacity, c.expectedCapacity) << c.startCapacity << " -> " << c.resizeTo;
        EXPECT_EQ(v.mSize, c.resizeTo);
    }
    EXPECT_EQ(detail::grown_capacity(0x7FFFFFFB, 0x7FFFFFFC), 0xFFFFFFFFu);
    EXPECT_EQ(detail::grown_capacity(0x7FFFFFFA, 0x7FFFFFFB), 0xFFFFFFFEu);
}

// Twenty-five pushes grow 0 → 10 → 30, so only two requests are made: 10 × 8 and 30 × 8 bytes for
// uint64_t.
TEST(Vector, PushBackAndRequestsAreEightAligned) {
    test::CountingAllocator allocator;
    Vector<uint64_t> v(&allocator);
    for (uint64_t i = 0; i < 25; ++i) v.push_back(i * 3);
    EXPECT_EQ(v.mSize, 25u);
    EXPECT_EQ(v.mCapacity, 30u);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(v[i], i * 3u);
    ASSERT_EQ(allocator.requests.size(), 2u);
    EXPECT_EQ(allocator.requests[0], 10u * 8u);
    EXPECT_EQ(allocator.requests[1], 30u * 8u);
}

// Shrinking capacity below the size destroys the tail; capacity 0 frees the storage and nulls
// mData. A later resize grows from 0 again under the usual rule, to 10.
TEST(Vector, SetCapacityTruncatesFreesAndIsIdempotent) {
    test::CountingAllocator allocator;
    Tracked::sLive = 0;
    {
        Vector<Tracked> v(&allocator);
        v.set_capacity(0);
        EXPECT_EQ(allocator.allocateCalls, 0u);
        v.resize(5);
        EXPECT_EQ(Tracked::sLive, 5);
        // Reset here so that only the three elements cut off by truncation are counted.
        Tracked::sDestroyed = 0;
        v.set_capacity(2);
        EXPECT_EQ(v.mSize, 2u);
        EXPECT_EQ(Tracked::sLive, 2);
        EXPECT_EQ(Tracked::sDestroyed, 3);
        v.set_capacity(0);
        EXPECT_EQ(v.mData, nullptr);
        EXPECT_EQ(Tracked::sLive, 0);
        v.resize(1);
        EXPECT_EQ(v.mCapacity, 10u);
        EXPECT_EQ(v.back().value, 7);
    }
    EXPECT_EQ(Tracked::sLive, 0);
    EXPECT_EQ(allocator.live_count(), 0u);
}

// Deallocating storage that was never allocated makes no allocator call at all.
TEST(Vector, DeallocateOfUnallocatedVectorDoesNotCallTheAllocator) {
    test::CountingAllocator allocator;
    {
        Vector<int> v(&allocator);
        v.deallocate();
    }
    EXPECT_EQ(allocator.allocateCalls + allocator.deallocateCalls, 0u);
}

// Out-of-range access logs an assertion message and execution continues, so each message can be
// counted.
TEST(Vector, OutOfRangeAccessAsserts) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    Vector<int> v(&allocator);
    v.resize(2);
    (void)v.at(2);
    EXPECT_EQ(capture.count("Assertion failed: i < mSize"), 1u);
    v.clear();
    (void)v.back();
    EXPECT_EQ(capture.count("Assertion failed: mSize > 0"), 1u);
}

// The 0xAB fill sits in the reserved storage before resize. PodArray leaves those bytes as they
// are, while Vector zero-initialises new elements.
TEST(Vector, ResizeZeroesButPodArrayLeavesBytesUnwritten) {
    test::CountingAllocator allocator;
    PodArray<unsigned char> pod(&allocator);
    pod.set_capacity(8);
    std::memset(pod.mData, 0xAB, 8);
    pod.resize(8);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(pod[i], 0xAB);

    Vector<unsigned char> bytes(&allocator);
    bytes.set_capacity(8);
    std::memset(bytes.mData, 0xAB, 8);
    bytes.resize(8);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0);
}

// Elements made by resize take the vector's allocator. live_count 0 afterwards shows that
// resize(1) and the copy's destructor freed every string.
TEST(Vector, StringsInsideUseTheVectorsAllocator) {
    test::CountingAllocator allocator;
    {
        Vector<String> names(&allocator);
        names.resize(3);
        for (const String& s : names) {
            EXPECT_EQ(s.allocator(), &allocator);
            EXPECT_STREQ(s.c_str(), "");
        }
        names[1].assign("hello");
        names.push_back(String(&allocator, "tail"));
        Vector<String> copy(names);
        EXPECT_STREQ(copy[1].c_str(), "hello");
        EXPECT_STREQ(copy[3].c_str(), "tail");
        names.resize(1);
    }
    EXPECT_EQ(allocator.live_count(), 0u);
}

// The terminating null is stored in mChars, so "abc" has size 4. assign(nullptr) sets the size to
// 0 but keeps the capacity, and c_str still yields an empty string.
TEST(String, AssignLengthAndEmptyForms) {
    test::CountingAllocator allocator;
    String s(&allocator);
    EXPECT_STREQ(s.c_str(), "");
    s.assign("abc");
    EXPECT_EQ(s.mChars.mSize, 4u);
    EXPECT_EQ(s.mChars[3], '\0');
    EXPECT_EQ(s.length(), 3u);
    uint32_t capacity = s.mChars.mCapacity;

    s.assign(nullptr);
    EXPECT_EQ(s.mChars.mSize, 0u);
    EXPECT_EQ(s.mChars.mCapacity, capacity);
    EXPECT_STREQ(s.c_str(), "");
    s.assign("");
    EXPECT_EQ(s.length(), 0u);

    s.assign("abcdef", 3);
    EXPECT_STREQ(s.c_str(), "abc");
    // Only the length and terminator are checked after resize(5); the two added characters are
    // not.
    s.resize(5);
    EXPECT_EQ(s.length(), 5u);
    EXPECT_EQ(s.mChars[5], '\0');

    String empty(&allocator);
    // On a fresh string, resize(0) still stores the terminator, making size 1.
    empty.resize(0);
    EXPECT_EQ(empty.mChars.mSize, 1u);
    EXPECT_STREQ(empty.c_str(), "");

    String copy(s);
    EXPECT_EQ(copy.length(), 5u);
    EXPECT_EQ(std::memcmp(copy.c_str(), "abc", 3), 0);
    copy.append("xyz");
    EXPECT_EQ(copy.length(), 8u);
    EXPECT_EQ(std::string(copy.mChars.mData + 5, 3), "xyz");
    EXPECT_EQ(copy.mChars[8], '\0');
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// failNext = 2 refuses both the push that needs a 30-slot block and resize(40). Each refusal logs
// once and leaves size, capacity and contents as they were.
TEST(Vector, RefusedAllocationKeepsTheElements) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    Vector<int> v(&allocator);
    for (int i = 0; i < 10; ++i) v.push_back(i);
    allocator.failNext = 2;
    v.push_back(10);
    v.resize(40);
    EXPECT_EQ(v.mSize, 10u);
    EXPECT_EQ(v.mCapacity, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[uint32_t(i)], i);
    EXPECT_EQ(capture.count("Vector: storage allocation failed."), 2u);
    v.push_back(10);
    EXPECT_EQ(v.mSize, 11u);
}

// grow_storage goes through the allocator's reallocate, exactly to the size
// asked, keeping the elements; a refusal keeps the storage as it was.
TEST(Vector, GrowStorageReallocatesToTheExactSizeAndKeepsTheElementsWhenRefused) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    Vector<uint8_t> v(&allocator);
    // grow_storage sizes exactly to the request (100, then 1000 bytes for uint8_t), bypassing the
    // growth rule.
    EXPECT_TRUE(v.grow_storage(100));
    EXPECT_EQ(v.mCapacity, 100u);
    EXPECT_EQ(v.mSize, 0u);
    for (int i = 0; i < 100; ++i) v.push_back(uint8_t(i * 3));
    EXPECT_TRUE(v.grow_storage(1000));
    EXPECT_EQ(v.mCapacity, 1000u);
    EXPECT_EQ(v.mSize, 100u);
    EXPECT_EQ(allocator.requests.back(), 1000u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[uint32_t(i)], uint8_t(i * 3));
    // Smaller than the storage: nothing to do.
    const uint64_t calls = allocator.allocateCalls;
    EXPECT_TRUE(v.grow_storage(500));
    EXPECT_EQ(allocator.allocateCalls, calls);
    EXPECT_EQ(v.mCapacity, 1000u);
    allocator.failNext = 1;
    uint8_t* before = v.mData;
    // A refused grow returns false and keeps the same block, so mData is unchanged.
    EXPECT_FALSE(v.grow_storage(5000));
    EXPECT_EQ(v.mData, before);
    EXPECT_EQ(v.mCapacity, 1000u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[uint32_t(i)], uint8_t(i * 3));
    EXPECT_EQ(capture.count("Vector: storage allocation failed."), 1u);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Growing frees the old storage, so an element pushed from that storage must
// be taken out first.
TEST(Vector, PushBackOfItsOwnElementWhileGrowing) {
    test::CountingAllocator allocator;
    {
        Vector<uint64_t> numbers(&allocator);
        for (uint64_t i = 0; i < 10; ++i) numbers.push_back(i * 11);
        ASSERT_EQ(numbers.mCapacity, 10u);
        // At capacity 10 the push must grow. The argument refers into the old block, so its value
        // is taken before that block is freed.
        numbers.push_back(numbers[3]);
        EXPECT_EQ(numbers.mCapacity, 30u);
        EXPECT_EQ(numbers[10], 33u);

        Vector<String> names(&allocator);
        for (int i = 0; i < 10; ++i) names.push_back(String(&allocator, ("name number " + std::to_string(i)).c_str()));
        // Moving from and copying from the vector's own elements while it grows, for a type that
        // owns heap memory.
        names.push_back(std::move(names[1]));
        names.push_back(names[0]);
        ASSERT_EQ(names.mSize, 12u);
        EXPECT_STREQ(names[10].c_str(), "name number 1");
        EXPECT_STREQ(names[11].c_str(), "name number 0");
    }
    EXPECT_EQ(allocator.live_count(), 0u);
}

TEST(String, SourcesInsideTheStringItself) {
    test::CountingAllocator allocator;
    String s(&allocator, "123456789");  // capacity 10: appending grows
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "123456789123456789");
    // Nine characters from offset 9 appended three at a time: "123", which makes 21 characters.
    s.append(s.c_str() + 9, 3);
    EXPECT_STREQ(s.c_str(), "123456789123456789123");
    s.assign(s.c_str() + 2);
    EXPECT_STREQ(s.c_str(), "3456789123456789123");
    s.assign(s.c_str() + 1, 4);
    EXPECT_STREQ(s.c_str(), "4567");
}

// An allocator that refuses leaves every container as it was; nothing is
// written past the storage that is there.
TEST(String, RefusedStorageKeepsTheOldContents) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    String s(&allocator, "abc");
    const std::string longer(40, 'x');

    allocator.failNext = 1;
    s.assign(longer.c_str());
    allocator.failNext = 1;
    s.assign(longer.c_str(), 20);
    allocator.failNext = 1;
    s.resize(30);
    allocator.failNext = 1;
    s.append(longer.c_str());
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(s.length(), 3u);

    String empty(&allocator);
    allocator.failNext = 1;
    empty.assign(s);
    EXPECT_EQ(empty.length(), 0u);
    allocator.failNext = 1;
    // resize(0) must still store a terminator; even refused, c_str stays an empty string.
    empty.resize(0);
    EXPECT_STREQ(empty.c_str(), "");

    Vector<String> source(&allocator);
    source.push_back(s);
    Vector<String> copy(&allocator);
    allocator.failNext = 1;
    copy = source;
    EXPECT_EQ(copy.mSize, 0u);
    EXPECT_EQ(capture.count("Vector: storage allocation failed."), 7u) << capture.dump();
    EXPECT_EQ(capture.lines.size(), 7u) << capture.dump();
}

}  // namespace
}  // namespace vorn
