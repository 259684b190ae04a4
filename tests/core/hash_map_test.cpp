/*
 * Tests the engine's chained hash map against bucket rules rewritten here: a reference 64-bit hash
 * for 64-bit and string keys, a 32-bit mix for 32-bit keys and pointers, and helpers that search
 * for keys landing in a chosen bucket so that placement can be predicted. The map keeps one block
 * holding a link word per slot followed by the entries. The first mBuckets slots are chain heads,
 * the rest form a spill area handed out upwards, and erased spill slots go onto a free list.
 * expect_consistent walks that structure between operations, while the tests cover sizing, growth,
 * erase, clear, rehash, allocation failure, allocator ownership and a randomized comparison with
 * std::map.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/hash_map.h"
#include "core/string.h"
#include "core/vector.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/crowded_keys.h"

namespace vorn {
namespace {

// Bucket rules written out independently of the engine's headers, so that the
// tests can pick colliding keys and predict placement.
uint64_t reference_murmur64a(const unsigned char* data, size_t length) {
    // Multiplier used both to seed the state from the length and to mix every 8-byte word.
    const uint64_t m = 0xC6A4A7935BD1E995ull;
    uint64_t h = length * m;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t k = 0;
        // Assembles each word from bytes 7 down to 0, so the word is read little-endian whatever
        // the host byte order, matching the bytes u64_bucket lays out.
        for (int b = 7; b >= 0; --b) k = (k << 8) | data[i + b];
        k *= m;
        k ^= k >> 47;
        k *= m;
        h ^= k;
        h *= m;
    }
    // One to seven trailing bytes are folded in together with a single multiply; a length that is
    // a multiple of 8 skips this step entirely.
    if (i < length) {
        // Counts b down from the tail length to zero, placing tail byte b at bit 8*b; for a 3-byte
        // tail bytes 2, 1 and 0 land at bits 16, 8 and 0.
        for (size_t b = length - i; b-- > 0;) h ^= uint64_t(data[i + b]) << (8 * b);
        h *= m;
    }
    // Final avalanche: shift-xor, multiply, shift-xor, so that high input bits reach the upper
    // half that the bucket rules keep.
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    return h;
}

// 64-bit keys are hashed as their eight little-endian bytes, and only the upper 32 bits of the
// hash choose the bucket, taken modulo the bucket count.
uint32_t u64_bucket(uint64_t key, uint32_t buckets) {
    unsigned char bytes[8];
    // Byte b holds bits 8*b to 8*b+7, so key 0x0102 yields bytes 02 01 00 00 00 00 00 00.
    for (int b = 0; b < 8; ++b) bytes[b] = (unsigned char)(key >> (8 * b));
    return uint32_t(reference_murmur64a(bytes, 8) >> 32) % buckets;
}

// 32-bit keys skip the byte hash: multiply, xor the top byte down, multiply again, then reduce
// modulo the bucket count.
uint32_t u32_bucket(uint32_t key, uint32_t buckets) {
    uint32_t h = key * 0x5BD1E995u;
    h ^= h >> 24;
    h *= 0x5BD1E995u;
    return h % buckets;
}

// Strings hash their characters without a terminator, keeping the upper half of the hash like
// 64-bit keys, so "" hashes zero bytes.
uint32_t string_bucket(const std::string& text, uint32_t buckets) {
    return uint32_t(reference_murmur64a(reinterpret_cast<const unsigned char*>(text.data()), text.size()) >> 32) % buckets;
}

// The first n keys from `from` upwards that land in the given bucket.
std::vector<uint64_t> u64_keys_in_bucket(uint32_t bucket, uint32_t buckets, size_t n, uint64_t from = 1) {
    // Tries every key from `from` upwards; the bucket must be below the bucket count or no key
    // ever qualifies and the scan never ends.
    std::vector<uint64_t> keys;
    for (uint64_t key = from; keys.size() < n; ++key)
        if (u64_bucket(key, buckets) == bucket) keys.push_back(key);
    return keys;
}

std::vector<std::string> strings_in_bucket(uint32_t bucket, uint32_t buckets, size_t n) {
    // Candidates are "binding_0", "binding_1", and so on, kept only when they land in the
    // requested bucket.
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < n; ++i) {
        std::string text = "binding_" + std::to_string(i);
        if (string_bucket(text, buckets) == bucket) keys.push_back(text);
    }
    return keys;
}

// Link word of an unoccupied slot; its top bit is set, so it reads negative as int32_t just like
// free-list entries.
constexpr uint32_t kEmpty = 0xFFFFFFFEu;
// Link word that ends a chain; find_slot also returns this value when a key is absent.
constexpr uint32_t kEnd = 0x7FFFFFFFu;

// Structural checks every map must pass between operations.
template <class Map, class BucketOf>
void expect_consistent(const Map& map, BucketOf bucketOf) {
    // A map that never allocated, or was deallocated, must show no entries and no block.
    if (map.mSlotCount == 0) {
        EXPECT_EQ(map.mUsed, 0u);
        EXPECT_EQ(map.mLinks, nullptr);
        return;
    }
    std::set<uint32_t> reached;
    // Walks every chain from its head slot; a negative link marks an unused bucket.
    for (uint32_t b = 0; b < map.mBuckets; ++b) {
        // Bucket slots never join the free list (see the walk below), so an unused head must hold
        // exactly kEmpty rather than a free-list link.
        if (int32_t(map.mLinks[b]) < 0) {
            EXPECT_EQ(map.mLinks[b], kEmpty) << "bucket slot " << b << " is on the free list";
            continue;
        }
        // Follows links until kEnd; each slot may be reached only once, which also catches cycles,
        // and must lie inside the table.
        for (uint32_t s = b; s != kEnd; s = map.mLinks[s]) {
            ASSERT_LT(s, map.mSlotCount);
            ASSERT_TRUE(reached.insert(s).second) << "slot " << s << " reached twice";
            // Only the head lives in its own bucket slot; every later node must come from the
            // spill area at or above mBuckets.
            if (s != b) {
                EXPECT_GE(s, map.mBuckets);
            }
            // Every node's key has to hash to the bucket whose chain holds it, checked with the
            // rules above rather than the map's own.
            EXPECT_EQ(bucketOf(map.mEntries[s].key, map.mBuckets), b);
        }
    }
    // Occupied slots counted by link sign and slots reached from the heads must both equal mUsed,
    // so no entry is lost or orphaned.
    uint32_t occupied = 0;
    for (uint32_t s = 0; s < map.mSlotCount; ++s) occupied += int32_t(map.mLinks[s]) >= 0;
    EXPECT_EQ(occupied, map.mUsed);
    EXPECT_EQ(reached.size(), map.mUsed);

    uint32_t freeSlots = 0;
    // Free-list words carry the slot index with the top bit set; 0xFFFFFFFF, which is mFreeList
    // -1, ends the list. The bound on the count stops a cyclic list.
    for (uint32_t head = uint32_t(map.mFreeList); head != 0xFFFFFFFFu; head = map.mLinks[head & 0x7FFFFFFFu]) {
        ASSERT_NE(head & 0x80000000u, 0u);
        ASSERT_GE(head & 0x7FFFFFFFu, map.mBuckets);
        ASSERT_LE(++freeSlots, map.mSlotCount);
    }
    // The last mSpillUnused slots have never been handed out since the last clear or rehash,
    // because spill slots are taken from the lowest unused index upwards.
    for (uint32_t s = map.mSlotCount - map.mSpillUnused; s < map.mSlotCount; ++s) EXPECT_EQ(map.mLinks[s], kEmpty) << "unused spill slot " << s;
    uint32_t spillOccupied = 0;
    for (uint32_t s = map.mBuckets; s < map.mSlotCount; ++s) spillOccupied += int32_t(map.mLinks[s]) >= 0;
    // Occupied spill slots, free slots and untouched spill slots cannot exceed the spill area; for
    // 19 buckets and 27 slots that area is 8.
    EXPECT_LE(spillOccupied + freeSlots + map.mSpillUnused, map.mSlotCount - map.mBuckets);
}

// Adapters giving expect_consistent the bucket rule for each key kind; String keys are hashed
// through their characters.
auto u64BucketOf = [](uint64_t key, uint32_t buckets) { return u64_bucket(key, buckets); };
auto stringBucketOf = [](const String& key, uint32_t buckets) { return string_bucket(key.c_str(), buckets); };

// On the first insertion the map allocates 19 buckets plus 8 spill slots, 27 slots in total, with
// an empty free list.
TEST(HashMap, FirstInsertionAllocatesNineteenBucketsAndEightSpillSlots) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    *map.find_or_insert(42) = 7;
    EXPECT_EQ(map.mBuckets, 19u);
    EXPECT_EQ(map.mSlotCount, 27u);
    EXPECT_EQ(map.mSpillUnused, 8u);
    EXPECT_EQ(map.mUsed, 1u);
    EXPECT_EQ(map.mFreeList, -1);
    // Links rounded up to 8 bytes, then 27 entries of 16 bytes, in one block.
    ASSERT_EQ(allocator.requests.size(), 1u);
    // 27 four-byte links are 108 bytes, rounded to 112 so that the 16-byte entries start 8-byte
    // aligned; 112 + 432 = 544 bytes in one request.
    EXPECT_EQ(allocator.requests[0], 112u + 27u * 16u);
    EXPECT_EQ(reinterpret_cast<char*>(map.mEntries) - reinterpret_cast<char*>(map.mLinks), 112);
    uint32_t bucket = u64_bucket(42, 19);
    EXPECT_EQ(map.find_slot(42), bucket);
    // A lone key occupies its bucket slot directly and its link ends the chain.
    EXPECT_EQ(map.mLinks[bucket], kEnd);
    EXPECT_EQ(*map.find_value(42), 7u);
    expect_consistent(map, u64BucketOf);
}

TEST(HashMap, AutomaticSizesAndSpillAreas) {
    struct Case {
        uint32_t buckets, spill;
    } cases[] = {{19, 8}, {39, 15}, {79, 30}, {159, 59}, {319, 119}, {26, 10}, {1, 1}};
    // Spill sizes pinned for the automatic bucket counts and for two explicit ones (26 and 1).
    for (const Case& c : cases) EXPECT_EQ((HashMap<uint64_t, uint64_t>::spill_for(c.buckets)), c.spill) << c.buckets;

    test::CountingAllocator allocator;
    HashMap<uint32_t, uint32_t> map(&allocator);
    std::vector<uint32_t> sizes;
    for (uint32_t key = 0; key < 400; ++key) {
        *map.find_or_insert(key) = key * 3;
        // Records each bucket count seen while 400 keys go in, so the growth sequence can be
        // checked.
        if (sizes.empty() || sizes.back() != map.mBuckets) sizes.push_back(map.mBuckets);
    }
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 19u);
    // Each growth takes n buckets to 2n + 1: 19, 39, 79, 159, 319, and on.
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 1] * 2 + 1);
    for (uint32_t key = 0; key < 400; ++key) EXPECT_EQ(*map.find_value(key), key * 3);
    expect_consistent(map, [](uint32_t key, uint32_t buckets) { return u32_bucket(key, buckets); });
}

// Nine keys in one bucket use the head slot plus all 8 spill slots; a tenth needs a slot that does
// not exist, so the table grows.
TEST(HashMap, NineCollidingKeysFitAndTheTenthRehashes) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    const uint32_t bucket = 4;
    std::vector<uint64_t> keys = u64_keys_in_bucket(bucket, 19, 10);
    for (size_t i = 0; i < 9; ++i) *map.find_or_insert(keys[i]) = 100 + i;
    EXPECT_EQ(map.mBuckets, 19u);
    EXPECT_EQ(map.mSpillUnused, 0u);
    EXPECT_EQ(map.mUsed, 9u);
    // Head in the bucket slot, the rest handed out upwards from the spill area.
    EXPECT_EQ(map.find_slot(keys[0]), bucket);
    // Spill slots are handed out in order, so the second to ninth keys occupy slots 19 to 26.
    for (size_t i = 1; i < 9; ++i) EXPECT_EQ(map.find_slot(keys[i]), 19u + i - 1);
    expect_consistent(map, u64BucketOf);

    // A full table still finds existing keys without growing.
    *map.find_or_insert(keys[3]) = 555;
    EXPECT_EQ(map.mBuckets, 19u);
    EXPECT_EQ(allocator.requests.size(), 1u);

    *map.find_or_insert(keys[9]) = 109;
    EXPECT_EQ(map.mBuckets, 39u);
    // 39 buckets plus spill_for(39) = 15 make 54 slots.
    EXPECT_EQ(map.mSlotCount, 54u);
    uint32_t perBucket[39] = {};
    // After rehashing, the spill consumed equals, for each of the 39 buckets, its key count minus
    // the one held in the bucket slot.
    for (uint64_t key : keys) ++perBucket[u64_bucket(key, 39)];
    uint32_t spillUsed = 0;
    for (uint32_t count : perBucket) spillUsed += count > 1 ? count - 1 : 0;
    EXPECT_EQ(map.mSpillUnused, 15u - spillUsed);
    EXPECT_EQ(map.mUsed, 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(*map.find_value(keys[i]), i == 3 ? 555u : 100u + i);
    expect_consistent(map, u64BucketOf);
    // Growth releases the old block, so only the new one stays live.
    EXPECT_EQ(allocator.live_count(), 1u);
}

// Growth is decided by the absence of spill and free slots, not by whether the new key's own
// bucket is empty.
TEST(HashMap, FullTableGrowsEvenWhenTheNewKeysBucketIsFree) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    for (uint64_t key : u64_keys_in_bucket(0, 19, 9)) map.find_or_insert(key);
    uint64_t other = u64_keys_in_bucket(7, 19, 1)[0];
    *map.find_or_insert(other) = 1;
    EXPECT_EQ(map.mBuckets, 39u);
    EXPECT_EQ(map.mUsed, 10u);
}

TEST(HashMap, BucketOfU64KeyZero) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    *map.find_or_insert(0) = 1;
    // Upper half of MurmurHash64A over eight zero bytes is 0x7208F7FA.
    EXPECT_EQ(u64_bucket(0, 19), 0x7208F7FAu % 19u);
    EXPECT_EQ(map.find_slot(0), 0x7208F7FAu % 19u);
    EXPECT_EQ(bucket_hash_u64(0), 0x7208F7FAu);
    uint64_t zero = 0;
    EXPECT_EQ(uint32_t(murmur_hash64a(&zero, 8) >> 32), 0x7208F7FAu);
}

TEST(HashMap, BucketRulesOfEveryKeyKind) {
    test::CountingAllocator allocator;
    // Edge keys for the 32-bit rule: zero, one, the bucket count itself and all bits set.
    for (uint32_t key : {0u, 1u, 19u, 0xFFFFFFFFu, 123456789u}) {
        HashMap<uint32_t, uint32_t> map(&allocator);
        map.find_or_insert(key);
        EXPECT_EQ(map.find_slot(key), u32_bucket(key, 19)) << key;
    }
    // Covers the empty string, a single byte, a tail shorter than 8 bytes and a key longer than
    // two full words.
    for (const char* text : {"", "a", "albedoTexture", "a_name_longer_than_sixteen_bytes"}) {
        HashMap<String, uint32_t> map(&allocator);
        map.find_or_insert(text);
        EXPECT_EQ(map.find_slot(text), string_bucket(text, 19)) << text;
    }
    // Pointers take the 32-bit rule on their low half.
    int object = 0;
    HashMap<int*, uint64_t> pointers(&allocator);
    pointers.find_or_insert(&object);
    EXPECT_EQ(pointers.find_slot(&object), u32_bucket(uint32_t(reinterpret_cast<uintptr_t>(&object)), 19));
}

// Five pointers differ only in their upper half, so all share one bucket: one head plus 4 spill
// slots, leaving 8 - 4 = 4 untouched.
TEST(HashMap, PointersSharingTheLowHalfCollideButStayDistinct) {
    test::CountingAllocator allocator;
    HashMap<void*, uint32_t> map(&allocator);
    auto pointer = [](uint64_t high) { return reinterpret_cast<void*>(uintptr_t((high << 32) | 0x1000u)); };
    for (uint32_t i = 0; i < 5; ++i) *map.find_or_insert(pointer(i + 1)) = i;
    EXPECT_EQ(map.mUsed, 5u);
    EXPECT_EQ(map.mSpillUnused, 4u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*map.find_value(pointer(i + 1)), i);
    // A pointer with the same low half but an unseen upper half must still be reported absent, so
    // keys are compared in full.
    EXPECT_FALSE(map.contains(pointer(9)));
}

// Three keys share bucket 11, in slots 11, 19 and 20, each value long enough that the test counts
// an allocation for it.
TEST(HashMap, ErasingAHeadWithASuccessorKeepsTheSuccessorsValue) {
    test::CountingAllocator allocator;
    {
        HashMap<uint64_t, String> map(&allocator);
        std::vector<uint64_t> keys = u64_keys_in_bucket(11, 19, 3);
        for (uint64_t key : keys) map.find_or_insert(key)->assign(("a value long enough to own storage #" + std::to_string(key)).c_str());
        // One storage block plus three value allocations.
        EXPECT_EQ(allocator.live_count(), 4u);

        EXPECT_TRUE(map.erase(keys[0]));
        // Erasing a chain head moves its successor's key and value into the bucket slot, so the
        // chain head stays in place.
        EXPECT_EQ(map.mEntries[11].key, keys[1]);
        EXPECT_STREQ(map.mEntries[11].value.c_str(), ("a value long enough to own storage #" + std::to_string(keys[1])).c_str());
        // The moved value must keep the map's allocator, or its characters would later be freed
        // through another one.
        EXPECT_EQ(map.mEntries[11].value.allocator(), &allocator);
        EXPECT_EQ(map.find_slot(keys[1]), 11u);
        EXPECT_STREQ(map.find_value(keys[2])->c_str(), ("a value long enough to own storage #" + std::to_string(keys[2])).c_str());
        EXPECT_FALSE(map.contains(keys[0]));
        EXPECT_EQ(map.mUsed, 2u);
        // The successor's old slot heads the free list.
        EXPECT_EQ(uint32_t(map.mFreeList), 19u | 0x80000000u);
        EXPECT_EQ(map.mLinks[19], 0xFFFFFFFFu);
        // The erased value's characters are gone, the moved ones still owned once.
        EXPECT_EQ(allocator.live_count(), 3u);
        EXPECT_EQ(allocator.foreignFrees, 0u);
        expect_consistent(map, u64BucketOf);

        // Growing the moved string reallocates it, checking that it still owns its storage after
        // the move.
        map.find_value(keys[1])->append(" and more");
        EXPECT_TRUE(map.erase(keys[1]));
        EXPECT_TRUE(map.erase(keys[2]));
        // Erasing the last entry of a chain returns the bucket slot to kEmpty.
        EXPECT_EQ(map.mLinks[11], kEmpty);
        EXPECT_EQ(allocator.live_count(), 1u);
    }
    EXPECT_EQ(allocator.live_count(), 0u);
    EXPECT_EQ(allocator.foreignFrees, 0u);
}

TEST(HashMap, ErasingAStringKeyedHeadReleasesKeyAndValueOnce) {
    test::CountingAllocator allocator;
    {
        HashMap<String, String> map(&allocator);
        // Three string keys sharing bucket 2; each key and each value owns one allocation, 7 with
        // the block.
        std::vector<std::string> keys = strings_in_bucket(2, 19, 3);
        for (const std::string& key : keys) map.find_or_insert(key.c_str())->assign((key + " value").c_str());
        EXPECT_EQ(allocator.live_count(), 7u);
        EXPECT_TRUE(map.erase(keys[0].c_str()));
        EXPECT_STREQ(map.mEntries[2].key.c_str(), keys[1].c_str());
        EXPECT_STREQ(map.find_value(keys[1].c_str())->c_str(), (keys[1] + " value").c_str());
        EXPECT_STREQ(map.find_value(keys[2].c_str())->c_str(), (keys[2] + " value").c_str());
        // Erasing the head frees its key and its value, 7 - 2 = 5, while the successor's moved key
        // and value stay owned once.
        EXPECT_EQ(allocator.live_count(), 5u);
        EXPECT_EQ(map.find_slot(keys[0].c_str()), 0x7FFFFFFFu);
        expect_consistent(map, stringBucketOf);
    }
    EXPECT_EQ(allocator.live_count(), 0u);
    EXPECT_EQ(allocator.foreignFrees, 0u);
}

TEST(HashMap, ErasedChainSlotsAreReusedBeforeTheSpillArea) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    std::vector<uint64_t> keys = u64_keys_in_bucket(3, 19, 5);
    // Keys land in slot 3 and then spill slots 19 and 20, using 2 of the 8 spill slots.
    for (size_t i = 0; i < 3; ++i) *map.find_or_insert(keys[i]) = i;  // slots 3, 19, 20
    EXPECT_EQ(map.mSpillUnused, 6u);

    EXPECT_TRUE(map.erase(keys[1]));  // middle node
    // Unlinking a middle node points its predecessor at its successor, and the freed slot 19
    // becomes the free-list head.
    EXPECT_EQ(map.mLinks[3], 20u);
    EXPECT_EQ(uint32_t(map.mFreeList), 19u | 0x80000000u);
    EXPECT_EQ(map.mUsed, 2u);

    *map.find_or_insert(keys[3]) = 3;
    // A freed slot is reused before untouched spill, so spill stays at 6 and the free list
    // empties.
    EXPECT_EQ(map.find_slot(keys[3]), 19u);
    EXPECT_EQ(map.mSpillUnused, 6u);
    EXPECT_EQ(map.mFreeList, -1);
    // The reused slot is appended after the chain's current last node, slot 20, not inserted at
    // the head.
    EXPECT_EQ(map.mLinks[20], 19u);  // linked behind the chain's last node

    *map.find_or_insert(keys[4]) = 4;
    // With the free list empty the next key takes the lowest untouched spill slot, 21.
    EXPECT_EQ(map.find_slot(keys[4]), 21u);
    EXPECT_EQ(map.mSpillUnused, 5u);

    EXPECT_TRUE(map.erase(keys[4]));  // last node
    // Erasing the last node ends the chain at its predecessor, slot 19.
    EXPECT_EQ(map.mLinks[19], kEnd);
    // Erasing a key already gone reports false and changes nothing.
    EXPECT_FALSE(map.erase(keys[4]));
    EXPECT_FALSE(map.erase(keys[1]));
    EXPECT_EQ(*map.find_value(keys[0]), 0u);
    EXPECT_EQ(*map.find_value(keys[2]), 2u);
    EXPECT_EQ(*map.find_value(keys[3]), 3u);
    expect_consistent(map, u64BucketOf);
}

// After three keys in bucket 6 and one erase, the map holds both a free slot and used spill before
// clear runs.
TEST(HashMap, ClearKeepsStorageAndRestoresTheSpillArea) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, String> map(&allocator);
    std::vector<uint64_t> keys = u64_keys_in_bucket(6, 19, 4);
    for (uint64_t key : keys) map.find_or_insert(key)->assign("owned characters");
    map.erase(keys[2]);
    ASSERT_NE(map.mFreeList, -1);
    uint32_t* block = map.mLinks;

    // clear keeps the block and slot count but resets every link, the spill count and the free
    // list to the freshly allocated state, releasing only the values.
    map.clear();
    EXPECT_EQ(map.mUsed, 0u);
    EXPECT_EQ(map.mSpillUnused, 8u);
    EXPECT_EQ(map.mFreeList, -1);
    EXPECT_EQ(map.mLinks, block);
    EXPECT_EQ(map.mSlotCount, 27u);
    for (uint32_t s = 0; s < 27; ++s) EXPECT_EQ(map.mLinks[s], kEmpty);
    EXPECT_EQ(allocator.live_count(), 1u);
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_FALSE(map.contains(keys[0]));

    map.find_or_insert(keys[1])->assign("again");
    // After clear the first key goes back to its bucket slot as in a new table.
    EXPECT_EQ(map.find_slot(keys[1]), 6u);
    // deallocate releases the block and returns every size field to zero.
    map.deallocate();
    EXPECT_EQ(allocator.live_count(), 0u);
    EXPECT_EQ(map.mLinks, nullptr);
    EXPECT_EQ(map.mSlotCount, 0u);
    EXPECT_EQ(map.mBuckets, 0u);
}

// Every lookup, erase and clear on maps without storage must answer "absent" without allocating,
// asserting or logging.
TEST(HashMap, LookupsInMapsThatNeverHadStorage) {
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<uint64_t, uint64_t> numbers(&allocator);
    HashMap<String, uint32_t> names(&allocator);
    const HashMap<uint64_t, uint64_t>& constNumbers = numbers;

    EXPECT_EQ(numbers.find_slot(0), 0x7FFFFFFFu);
    EXPECT_EQ(numbers.find(5), numbers.end());
    EXPECT_EQ(constNumbers.find(5), constNumbers.end());
    // The end iterator of a map without storage sits at slot 0.
    EXPECT_EQ(numbers.find(5).slot(), 0u);
    EXPECT_EQ(numbers.find_value(5), nullptr);
    EXPECT_FALSE(numbers.contains(5));
    EXPECT_EQ(names.find_slot("albedo"), 0x7FFFFFFFu);
    EXPECT_EQ(names.find("albedo"), names.end());
    EXPECT_FALSE(numbers.erase(5));
    EXPECT_FALSE(names.erase("albedo"));
    EXPECT_EQ(numbers.begin(), numbers.end());
    numbers.clear();
    names.deallocate();

    EXPECT_EQ(allocator.allocateCalls + allocator.deallocateCalls, 0u);
    EXPECT_EQ(capture.lines.size(), 0u) << capture.dump();
}

TEST(HashMap, StringKeysAreFoundWithCStrings) {
    test::CountingAllocator allocator;
    {
        HashMap<String, uint32_t> bindings(&allocator);
        *bindings.find_or_insert("albedoTexture") = 1;
        *bindings.find_or_insert("normalTexture") = 2;
        *bindings.find_or_insert("") = 3;
        std::string probe = "albedo";
        probe += "Texture";
        uint32_t slot = bindings.find_slot(probe.c_str());
        ASSERT_NE(slot, 0x7FFFFFFFu);
        EXPECT_EQ(bindings.value_at(slot), 1u);
        EXPECT_STREQ(bindings.key_at(slot).c_str(), "albedoTexture");
        EXPECT_EQ(bindings.key_at(slot).allocator(), &allocator);
        EXPECT_EQ(*bindings.find_value(""), 3u);
        // A null C string finds the entry stored under the empty string.
        EXPECT_EQ(*bindings.find_value(nullptr), 3u);
        EXPECT_EQ(bindings.find_slot("albedo"), 0x7FFFFFFFu);
        // Inserting an existing name keeps one entry.
        *bindings.find_or_insert("normalTexture") = 9;
        // Updating an existing name overwrites its value instead of adding a second entry.
        EXPECT_EQ(bindings.size(), 3u);
        EXPECT_EQ(bindings.find("normalTexture")->value, 9u);
    }
    EXPECT_EQ(allocator.live_count(), 0u);
}

// With the tag declared, the map is expected to build this value through its allocator-taking
// constructor, giving the member vector the map's allocator.
struct MeshEntry {
    using AllocatorAwareTag = void;
    explicit MeshEntry(Allocator* allocator) : submeshes(allocator) {}
    Vector<uint32_t> submeshes;
    uint32_t flags = 0xAB;
};

// index has no initializer; only value-initialisation gives it zero.
struct Defaults {
    float weight = 1.5f;
    uint32_t index;
};

TEST(HashMap, ValuesAreValueInitialisedOnTheMapsAllocator) {
    test::CountingAllocator allocator;
    {
        HashMap<uint64_t, MeshEntry> meshes(&allocator);
        MeshEntry& mesh = *meshes.find_or_insert(7);
        EXPECT_EQ(mesh.submeshes.allocator(), &allocator);
        EXPECT_EQ(mesh.flags, 0xABu);
        mesh.submeshes.push_back(3);

        HashMap<uint32_t, Vector<uint64_t>> lists(&allocator);
        lists.find_or_insert(1)->push_back(10);
        EXPECT_EQ(lists.find_value(1)->allocator(), &allocator);

        HashMap<uint64_t, String> texts(&allocator);
        EXPECT_EQ(texts.find_or_insert(3)->allocator(), &allocator);
        EXPECT_STREQ(texts.find_or_insert(3)->c_str(), "");

        // Plain values are zeroed even when the slot held something before.
        HashMap<uint64_t, Defaults> plain(&allocator);
        *plain.find_or_insert(1) = Defaults{2.5f, 99};
        plain.erase(1);
        Defaults& fresh = *plain.find_or_insert(1);
        // A reinserted key gets a value-initialised value, not whatever the erased entry left in
        // the slot: weight 1.5, index 0.
        EXPECT_EQ(fresh.weight, 1.5f);
        EXPECT_EQ(fresh.index, 0u);
        HashMap<uint64_t, uint64_t> numbers(&allocator);
        *numbers.find_or_insert(1) = 5;
        numbers.erase(1);
        EXPECT_EQ(*numbers.find_or_insert(1), 0u);
    }
    EXPECT_EQ(allocator.live_count(), 0u);
}

TEST(HashMap, IterationVisitsOccupiedSlotsInOrder) {
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<uint32_t, uint32_t> map(&allocator);
    for (uint32_t key = 0; key < 12; ++key) *map.find_or_insert(key) = key + 100;
    // Erasing one of twelve keys leaves a gap that iteration must skip.
    map.erase(4);

    std::vector<uint32_t> slots;
    std::map<uint32_t, uint32_t> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
        slots.push_back(it.slot());
        seen[it->key] = it->value;
    }
    // Iteration walks the slots by ascending index, not chain by chain.
    EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
    EXPECT_EQ(seen.size(), 11u);
    for (uint32_t key = 0; key < 12; ++key)
        if (key != 4) {
            EXPECT_EQ(seen[key], key + 100);
        }

    const auto& constMap = map;
    uint32_t total = 0;
    for (const auto& entry : constMap) total += entry.value;
    // Sum of key + 100 for keys 0 to 11 is 1200 + 66; key 4's 104 is gone.
    EXPECT_EQ(total, 12u * 100u + 66u - 104u);

    auto end = map.end();
    // Advancing past end is reported as an assertion and leaves the iterator at end.
    ++end;
    EXPECT_EQ(capture.count("Assertion failed: iterating past end of container"), 1u);
    EXPECT_EQ(end, map.end());
}

TEST(HashMap, ExplicitRehashKeepsEveryEntry) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, String> map(&allocator);
    // An explicit count on an empty map allocates exactly that many buckets: 26 plus spill_for(26)
    // = 10 gives 36 slots.
    map.rehash(26);
    EXPECT_EQ(map.mBuckets, 26u);
    EXPECT_EQ(map.mSlotCount, 36u);
    EXPECT_EQ(map.mSpillUnused, 10u);
    for (uint64_t key = 0; key < 20; ++key) map.find_or_insert(key)->assign(std::to_string(key).c_str());
    map.erase(5);
    uint64_t live = allocator.live_count();

    // Rebuilding with 19 entries drops the free list and moves each string rather than copying it,
    // so the live allocation count stays unchanged.
    EXPECT_TRUE(map.rehash(100));
    EXPECT_EQ(map.mBuckets, 100u);
    EXPECT_EQ(map.mUsed, 19u);
    EXPECT_EQ(map.mFreeList, -1);
    for (uint64_t key = 0; key < 20; ++key) {
        if (key == 5) {
            EXPECT_FALSE(map.contains(key));
            continue;
        }
        ASSERT_NE(map.find_value(key), nullptr);
        EXPECT_STREQ(map.find_value(key)->c_str(), std::to_string(key).c_str());
    }
    EXPECT_EQ(allocator.live_count(), live);
    expect_consistent(map, u64BucketOf);

    map.clear();
    // rehash(0) on an empty map frees the block entirely.
    EXPECT_TRUE(map.rehash(0));
    EXPECT_EQ(map.mLinks, nullptr);
    EXPECT_EQ(allocator.live_count(), 0u);
}

TEST(HashMap, KeysCrowdingOneBucketOfTheNextSizeStillGrow) {
    // 27 keys fill the first table exactly and all share one bucket of 39:
    // the rehash needs 26 spill slots where 39 buckets usually bring 15.
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<uint64_t, uint64_t> map(&allocator);
    std::vector<uint64_t> keys;
    // The helper yields 27 indices whose keys i + 1000 all share one bucket of 39; the first table
    // holds exactly 27 entries.
    for (uint32_t i : test::crowding_first_growth([](uint32_t i) { return bucket_hash_u64(i + 1000); })) keys.push_back(i + 1000);
    ASSERT_EQ(keys.size(), 27u);
    for (uint64_t key : keys) *map.find_or_insert(key) = key * 2;
    ASSERT_EQ(map.mBuckets, 19u);
    ASSERT_FALSE(map.has_free_slot());

    // The next key forces the growth, and every insertion after it succeeds.
    for (uint64_t key = 1; key <= 40; ++key) {
        uint64_t* value = map.find_or_insert(key);
        ASSERT_NE(value, nullptr) << key;
        *value = key * 2;
        if (key == 1) {
            EXPECT_EQ(map.mBuckets, 39u);
            // 39 buckets, 26 spill slots for the crowded chain plus the usual 15: 80 slots.
            EXPECT_EQ(map.mSlotCount, 39u + 26u + 15u) << "the crowded entries plus the usual share";
        }
    }
    for (uint64_t key : keys) EXPECT_EQ(*map.find_value(key), key * 2);
    for (uint64_t key = 1; key <= 40; ++key) EXPECT_EQ(*map.find_value(key), key * 2);
    EXPECT_EQ(map.size(), 27u + 40u);
    expect_consistent(map, u64BucketOf);
    // Growth sized for the crowding must complete without any error being logged.
    EXPECT_EQ(capture.error_count(), 0u) << capture.dump();
}

TEST(HashMap, RehashWidensTheSpillAreaForKeysThatAlwaysCollide) {
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<void*, String> map(&allocator);
    // Pointers sharing their low half fall into one bucket at every size.
    auto pointer = [](uint64_t high, uint32_t low = 0x40u) { return reinterpret_cast<void*>(uintptr_t((high << 32) | low)); };
    // Twelve pointers with equal low halves always share one bucket, whatever the bucket count.
    for (uint64_t i = 1; i <= 12; ++i) map.find_or_insert(pointer(i))->assign("kept in place");
    uint64_t live = allocator.live_count();

    // Eleven of them need spill slots; 12 buckets usually bring 5.
    ASSERT_TRUE(map.rehash(12));
    EXPECT_EQ(map.mBuckets, 12u);
    // One head and eleven spill slots for the crowd plus spill_for(12) = 5 gives 28 slots, of
    // which 5 remain untouched.
    EXPECT_EQ(map.mSlotCount, 12u + 11u + 5u);
    EXPECT_EQ(map.mSpillUnused, 5u);
    for (uint64_t i = 1; i <= 12; ++i) EXPECT_STREQ(map.find_value(pointer(i))->c_str(), "kept in place");
    EXPECT_EQ(allocator.live_count(), live);
    EXPECT_EQ(allocator.foreignFrees, 0u);
    expect_consistent(map, [](void* key, uint32_t buckets) { return u32_bucket(uint32_t(uintptr_t(key)), buckets); });

    // Filling every slot leaves more entries than 2 * 12 + 1 buckets: growth
    // goes on doubling until the buckets can hold them all.
    // The spill area runs out first, so the free buckets are taken first.
    const uint32_t crowdedBucket = u32_bucket(0x40u, 12);
    std::set<uint32_t> buckets = {crowdedBucket};
    for (uint32_t low = 0x1000; buckets.size() < 12; ++low)
        if (buckets.insert(u32_bucket(low, 12)).second) map.find_or_insert(pointer(0, low));
    // Then pointers sharing the crowded bucket fill the 5 remaining spill slots: 12 + 16 = 28
    // entries, a full table.
    for (uint32_t high = 100; map.size() < map.slot_count() && map.mBuckets == 12u; ++high) map.find_or_insert(pointer(high));
    ASSERT_EQ(map.size(), 28u);
    ASSERT_EQ(map.mBuckets, 12u);
    // Growth to 2 * 12 + 1 = 25 buckets cannot hold 29 entries, so doubling repeats once more to 2
    // * 25 + 1 = 51.
    ASSERT_NE(map.find_or_insert(pointer(0, 0x99999u)), nullptr);
    EXPECT_EQ(map.mBuckets, 51u);
    EXPECT_EQ(map.size(), 29u);
    for (uint64_t i = 1; i <= 12; ++i) EXPECT_STREQ(map.find_value(pointer(i))->c_str(), "kept in place");
    expect_consistent(map, [](void* key, uint32_t buckets) { return u32_bucket(uint32_t(uintptr_t(key)), buckets); });

    // Fewer buckets than entries is reported and refused.
    capture.clear();
    // A bucket count below the entry count asserts and returns false; so does 0 on a non-empty
    // map, and the map stays as it was.
    EXPECT_FALSE(map.rehash(2));
    EXPECT_EQ(capture.count("Assertion failed: newBuckets >= mUsed"), 1u);
    EXPECT_FALSE(map.rehash(0));
    EXPECT_EQ(map.mBuckets, 51u);
    EXPECT_EQ(map.size(), 29u);
}

TEST(HashMap, FailedStorageAllocationLeavesTheMapUsable) {
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<uint64_t, uint64_t> map(&allocator);
    // The first allocation is refused: insertion returns the not-found slot, logs one error and
    // leaves no storage.
    allocator.failNext = 1;
    EXPECT_EQ(map.find_or_insert_slot(1), 0x7FFFFFFFu);
    EXPECT_EQ(map.mSlotCount, 0u);
    EXPECT_EQ(capture.error_count(), 1u);

    for (uint64_t key : u64_keys_in_bucket(1, 19, 9)) *map.find_or_insert(key) = key;
    // Both growth attempts that follow fail, one per call, each logging the size it wanted.
    allocator.failNext = 2;
    uint64_t extra = u64_keys_in_bucket(2, 19, 1)[0];
    EXPECT_EQ(map.find_or_insert_slot(extra), 0x7FFFFFFFu);
    EXPECT_EQ(map.find_or_insert(extra), nullptr) << "refused memory fails the insertion, never the process";
    // 39 buckets plus 15 spill is 54 slots: 216 link bytes, already a multiple of 8, plus 54 * 16
    // entry bytes makes 1080.
    EXPECT_EQ(capture.count("Out of memory: 1080 bytes for 39 buckets."), 2u) << capture.dump();
    EXPECT_EQ(map.mBuckets, 19u);
    EXPECT_EQ(map.mUsed, 9u);
    for (uint64_t key : u64_keys_in_bucket(1, 19, 9)) EXPECT_EQ(*map.find_value(key), key);
    *map.find_or_insert(extra) = 1;
    EXPECT_EQ(map.mBuckets, 39u);
}

TEST(HashMap, TablesTooLargeForTheirLinksAreRefused) {
    test::CountingAllocator allocator;
    test::CaptureLogger capture;
    HashMap<uint32_t, uint32_t> map(&allocator);
    *map.find_or_insert(1) = 10;
    // Slot indices share the link word with the chain-end value and the free
    // bit; a table past 0x7FFFFFFF slots cannot be addressed, however much
    // memory there is, and is refused before any is asked for.
    const uint64_t requests = allocator.allocateCalls;
    allocator.failNext = 2;  // were it asked, the allocator would not hand out tens of GiB either
    // 0x7FFFFFF0 buckets plus their spill pass 0x7FFFFFFF slots, and 0xFFFFFFFF buckets exceed it
    // alone; both are refused without calling the allocator.
    for (uint32_t buckets : {0x7FFFFFF0u, 0xFFFFFFFFu}) EXPECT_FALSE(map.rehash(buckets)) << buckets;
    EXPECT_EQ(allocator.allocateCalls, requests);
    EXPECT_EQ(capture.error_count(), 2u) << capture.dump();
    EXPECT_EQ(map.mBuckets, 19u);
    EXPECT_EQ(*map.find_value(1), 10u);
}

TEST(HashMap, InsertSlotForCallersThatCheckGrowthThemselves) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    HashMap<uint32_t, uint32_t> map(&allocator);
    // insert_slot does not allocate: without buckets it asserts and returns the not-found value.
    EXPECT_EQ(map.insert_slot(3), 0x7FFFFFFFu);
    EXPECT_EQ(capture.count("Assertion failed: mBuckets > 0"), 1u);

    if (!map.has_free_slot()) map.grow();
    uint32_t slot = map.insert_slot(3);
    EXPECT_EQ(slot, u32_bucket(3, 19));
    map.value_at(slot) = 30;
    // Inserting an existing key returns its slot and keeps its value.
    EXPECT_EQ(map.insert_slot(3), slot);
    EXPECT_EQ(map.value_at(slot), 30u);
    EXPECT_EQ(map.mUsed, 1u);

    // With neither spill nor free slots the insertion is refused.
    const uint32_t bucket = (u32_bucket(3, 19) + 1) % 19;
    std::vector<uint32_t> colliding;
    for (uint32_t key = 100; colliding.size() < 9; ++key)
        if (u32_bucket(key, 19) == bucket) colliding.push_back(key);
    for (uint32_t key : colliding) map.insert_slot(key);
    EXPECT_FALSE(map.has_free_slot());
    uint32_t tenth = colliding.back() + 1;
    while (u32_bucket(tenth, 19) != bucket) ++tenth;
    capture.clear();
    // A tenth key for that bucket finds neither spill nor a free slot; insert_slot asserts and
    // adds nothing, leaving 1 + 9 entries.
    EXPECT_EQ(map.insert_slot(tenth), 0x7FFFFFFFu);
    EXPECT_EQ(capture.count("Assertion failed: mSpillUnused > 0"), 1u);
    EXPECT_EQ(map.mUsed, 10u);
}

TEST(HashMap, SwapNeedsOneAllocator) {
    test::CaptureLogger capture;
    test::CountingAllocator first, second;
    HashMap<uint64_t, uint64_t> a(&first), b(&second), c(&first);
    *a.find_or_insert(1) = 10;
    *b.find_or_insert(2) = 20;
    // Swapping maps on different allocators asserts and leaves both maps unchanged.
    a.swap(b);
    EXPECT_EQ(capture.count("Assertion failed: &allocator() == &o.allocator()"), 1u);
    EXPECT_EQ(*a.find_value(1), 10u);
    EXPECT_EQ(*b.find_value(2), 20u);

    // With one shared allocator the contents trade places; c held no storage, so a ends up without
    // any.
    a.swap(c);
    EXPECT_EQ(capture.assertion_count(), 1u);
    EXPECT_EQ(*c.find_value(1), 10u);
    EXPECT_FALSE(a.contains(1));
    EXPECT_EQ(a.mSlotCount, 0u);
}

TEST(HashMap, StaleBlockWithoutSlotsIsReported) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    HashMap<uint64_t, uint64_t> map(&allocator);
    uint32_t stale[4] = {};
    // A block pointer without slots counts as undeallocated data: rehash reports it, then
    // allocates a fresh block anyway.
    map.mLinks = stale;
    map.rehash(19);
    EXPECT_EQ(capture.count("Data must be deallocated/cleared before allocating new data"), 1u);
    EXPECT_NE(map.mLinks, stale);
    EXPECT_EQ(map.mBuckets, 19u);
}

TEST(HashMap, MoveTakesTheStorage) {
    test::CountingAllocator allocator;
    HashMap<uint64_t, String> source(&allocator);
    source.find_or_insert(1)->assign("one");
    HashMap<uint64_t, String> moved(std::move(source));
    // The moved-from map is left without storage, and move assignment releases the target's
    // previous entries.
    EXPECT_EQ(source.mSlotCount, 0u);
    EXPECT_FALSE(source.contains(1));
    EXPECT_STREQ(moved.find_value(1)->c_str(), "one");
    HashMap<uint64_t, String> assigned(&allocator);
    assigned.find_or_insert(2)->assign("two");
    assigned = std::move(moved);
    EXPECT_STREQ(assigned.find_value(1)->c_str(), "one");
    EXPECT_FALSE(assigned.contains(2));
    assigned.deallocate();
    EXPECT_EQ(allocator.live_count(), 0u);
}

// A key type with its own hash, as the importers' vertex keys have.
struct VertexKey {
    uint32_t mesh, point, normal, uv;
    bool operator==(const VertexKey&) const = default;
};
// Custom traits supply both the hash and the key hash the map uses.
struct VertexKeyTraits : HashMapPlainKey<VertexKey> {
    static uint64_t hash(const VertexKey& k) {
        // Packs mesh and point into one word and normal and uv into another, xors them, then
        // multiplies and shift-xors to spread the bits.
        uint64_t h = ((uint64_t(k.mesh) << 32) | k.point) ^ ((uint64_t(k.normal) << 32) | k.uv);
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    static uint64_t hash_key(const VertexKey& k) { return hash(k); }
};

TEST(HashMap, CustomKeyTraitsBringTheirOwnHash) {
    test::CountingAllocator allocator;
    HashMap<VertexKey, uint32_t, VertexKeyTraits> vertices(&allocator);
    for (uint32_t i = 0; i < 200; ++i) *vertices.find_or_insert({i % 3, i, i % 7, 0xFFFFFFFFu}) = i;
    EXPECT_EQ(vertices.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(*vertices.find_value({i % 3, i, i % 7, 0xFFFFFFFFu}), i);
    VertexKey probe{1, 2, 3, 4};
    uint64_t h = VertexKeyTraits::hash(probe);
    vertices.clear();
    vertices.find_or_insert(probe);
    // With these traits the bucket is the full 64-bit hash modulo the bucket count, not its upper
    // half.
    EXPECT_EQ(vertices.find_slot(probe), uint32_t(h % vertices.mBuckets));
}

// Random inserts and erases against a reference map, with owning values and
// many collisions, checking structure, contents and memory all along.
TEST(HashMap, AgreesWithAReferenceMapUnderRandomChurn) {
    test::CountingAllocator allocator;
    {
        HashMap<uint64_t, String> map(&allocator);
        std::map<uint64_t, std::string> reference;
        std::mt19937 random(12345);
        for (int step = 0; step < 6000; ++step) {
            // Only 97 distinct keys over 6000 steps, so inserts overwrite, erases often miss, and
            // chains collide repeatedly.
            uint64_t key = random() % 97;
            uint32_t action = random() % 10;
            // Six in ten steps insert or overwrite, three erase, and the last occasionally clears
            // both maps.
            if (action < 6) {
                std::string text = "value " + std::to_string(step);
                map.find_or_insert(key)->assign(text.c_str());
                reference[key] = text;
            } else if (action < 9) {
                // erase must report true exactly when the reference held the key.
                EXPECT_EQ(map.erase(key), reference.erase(key) == 1);
            } else if (step % 500 == 0) {
                map.clear();
                reference.clear();
            }
            if (step % 250 == 0) expect_consistent(map, u64BucketOf);
        }
        expect_consistent(map, u64BucketOf);
        EXPECT_EQ(map.size(), reference.size());
        for (const auto& [key, text] : reference) EXPECT_STREQ(map.find_value(key)->c_str(), text.c_str());
        uint32_t visited = 0;
        for (const auto& entry : map) {
            ++visited;
            EXPECT_EQ(reference.count(entry.key), 1u);
        }
        EXPECT_EQ(visited, reference.size());
        // One block plus one allocation for each stored value.
        EXPECT_EQ(allocator.live_count(), 1u + reference.size());
    }
    EXPECT_EQ(allocator.live_count(), 0u);
    EXPECT_EQ(allocator.foreignFrees, 0u);
}

}  // namespace
}  // namespace vorn
