/*
 * Tests the string cache, which maps 64-bit FNV-1a identifiers to stored copies of texts. The
 * fixture brings up the tracking memory globals and one cache instance per test, then tears them
 * down in reverse order. The tests drive intern, intern_and_get, intern_format, get, equals and
 * contains through null, empty, prefix, case-folded, colliding, crowded and refused-memory inputs.
 * They also inspect the cache's tables and the thread's scratch allocator to confirm that nothing
 * is left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/crowded_keys.h"

namespace vorn {
namespace {

// Memory globals with a registered thread and the cache, torn down with a leak check.
class StringCacheTest : public ::testing::Test {
protected:
    // The globals must be initialized and the thread registered before the cache is created,
    // because the cache takes its memory from the system allocator those globals provide.
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
        cache = StringCache::create_instance(memory_globals::get_system_allocator());
    }
    // The cache is destroyed before the leak check so that its tables and texts count as freed;
    // shutting the globals down comes last.
    void TearDown() override {
        StringCache::destroy_instance();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }
    StringCache* cache = nullptr;
};

TEST(StringId, Fnv1aWithSignExtendedBytes) {
    struct Case {
        const char* text;
        uint64_t length;
        StringId id;
    } cases[] = {
        {"", 0, 0xCBF29CE484222325ull},
        {"a", 0, 0xAF63DC4C8601EC8Cull},
        {"abc", 0, 0xE71FA2190541574Bull},
        {"\xC3\xA9", 0, 0x080D7307B4CC3001ull},
        {"abcdef", 3, 0xE71FA2190541574Bull},
    };
    // A length of 0 hashes the whole NUL-terminated text, so "abcdef" limited to 3 bytes gives the
    // same identifier as "abc". The two-byte UTF-8 case fixes how bytes above 0x7F enter the hash.
    for (const Case& c : cases) EXPECT_EQ(StringCache::hash(c.text, c.length), c.id) << c.text;
    // A null text hashes to 0. Passing true as the third argument folds case before hashing, so
    // "ABC" and "abc" share an identifier.
    EXPECT_EQ(StringCache::hash(nullptr), 0u);
    EXPECT_EQ(StringCache::hash("ABC", 0, true), StringCache::hash("abc"));
}

TEST_F(StringCacheTest, InternStoresTextsAndPrefixes) {
    // A null text interns as 0, and looking up 0 finds nothing.
    EXPECT_EQ(cache->intern(nullptr), 0u);
    EXPECT_EQ(cache->get(0), nullptr);

    // Only the first 3 bytes are stored, with a terminating NUL, so get returns "abc".
    StringId abc = cache->intern("abcdef", 3);
    EXPECT_EQ(abc, 0xE71FA2190541574Bull);
    EXPECT_STREQ(cache->get(abc), "abc");

    // The empty text is stored like any other under the offset basis, not 0, so it stays distinct
    // from a null input.
    StringId empty = cache->intern("");
    EXPECT_EQ(empty, kFnvOffsetBasis);
    ASSERT_NE(cache->get(empty), nullptr);
    EXPECT_STREQ(cache->get(empty), "");

    StringId id = 0;
    // intern_and_get returns the stored copy and writes the identifier through the out pointer.
    const char* stored = cache->intern_and_get("texture.png", 0, &id);
    EXPECT_STREQ(stored, "texture.png");
    EXPECT_EQ(id, StringCache::hash("texture.png"));
    EXPECT_EQ(cache->get(StringCache::hash("unknown")), nullptr);
}

TEST_F(StringCacheTest, StoredTextsKeepTheirAddressAcrossRehashes) {
    // The pointer is taken before 500 more inserts. The bucket check below ties the address check
    // to a table grown past 19 buckets.
    StringId first = cache->intern("first");
    const char* address = cache->get(first);
    for (int i = 0; i < 500; ++i) cache->intern_format("name_%d", i);
    EXPECT_GT(cache->mStrings.bucket_count(), 19u);
    EXPECT_EQ(cache->get(first), address);
    EXPECT_STREQ(cache->get(StringCache::hash("name_321")), "name_321");
}

TEST_F(StringCacheTest, FormatInterningAndEmptyResults) {
    // The format is expanded printf-style first, and the expanded text is what gets hashed and
    // stored.
    StringId id = cache->intern_format("%s|v%d|t%s", "albedo.png", 2, "texture");
    EXPECT_STREQ(cache->get(id), "albedo.png|v2|ttexture");
    // An expansion that comes out empty interns nothing and returns 0, unlike intern(""), which
    // stores the empty text.
    EXPECT_EQ(cache->intern_format("%s", ""), 0u);
    // Nothing left on the scratch allocator.
    EXPECT_EQ(memory_globals::get_thread_linear_allocator()->mOffset, 0u);
}

TEST_F(StringCacheTest, CaseInsensitiveInterning) {
    StringId plain = cache->intern("Name");
    // Interning the same text again with case ignored finds it already stored.
    cache->intern("Name", 0, 0, true);
    EXPECT_EQ(cache->mFolded.size(), 0u);  // stored already: no folded entry

    // "Other" is not stored yet, so the case-ignoring intern stores the lower-cased text under its
    // own identifier. It returns an identifier that differs from that one but matches it when case
    // is ignored.
    StringId upper = cache->intern("Other", 0, 0, true);
    StringId lower = StringCache::hash("other");
    EXPECT_STREQ(cache->get(lower), "other");
    EXPECT_TRUE(cache->equals(upper, lower, true));
    EXPECT_FALSE(cache->equals(upper, lower, false));
    EXPECT_TRUE(cache->contains(upper, true));
    // "OTHER" was never interned, so its identifier is unknown even with case ignored.
    EXPECT_FALSE(cache->contains(StringCache::hash("OTHER"), true));
    // Identifier 0 matches nothing, even with case ignored.
    EXPECT_FALSE(cache->equals(plain, 0, true));
}

TEST_F(StringCacheTest, ReservePresizesAndCollisionKeepsTheFirstText) {
    // 100 × 1.37 gives the main table's 137 buckets.
    cache->reserve(100);
    EXPECT_EQ(cache->mStrings.bucket_count(), 137u);
    EXPECT_EQ(cache->mFolded.bucket_count(), 34u);  // (100 >> 2) * 1.37
    StringId id = cache->intern("original");
    // Passing an identifier that is already taken keeps the first text and returns the same
    // identifier; the new text is not stored.
    EXPECT_EQ(cache->intern("impostor", 0, id), id);
    EXPECT_STREQ(cache->get(id), "original");
}

TEST_F(StringCacheTest, FormatWithAFullScratchAllocatorInternsNothing) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    {
        // The scope rewinds the linear allocator when it ends, which the offset check after the
        // block relies on.
        LinearAllocatorScope scope(linear);
        // All but 64 bytes of scratch memory are taken, so a 200-character expansion cannot be
        // formatted.
        ASSERT_NE(linear->allocate(linear->mMemory.mSize - 64, 8), nullptr);
        test::CaptureLogger log;
        const std::string name(200, 'n');
        EXPECT_EQ(cache->intern_format("%s", name.c_str()), 0u);
        EXPECT_EQ(cache->get(StringCache::hash(name.c_str())), nullptr);
        // The out-of-memory message appears once, and nothing is stored under the long text's
        // identifier.
        EXPECT_EQ(log.count("LinearAllocator: linear allocator out of memory."), 1u) << log.dump();
        // Short texts still fit.
        EXPECT_STREQ(cache->get(cache->intern_format("k%d", 7)), "k7");
    }
    EXPECT_EQ(linear->mOffset, 0u);
}

TEST_F(StringCacheTest, NamesCrowdingTheFirstGrowthNeverJamTheCache) {
    // Ordinary names whose identifiers fill the first table and then all fall
    // into one bucket of the next size: a file could carry exactly these.
    auto name = [](uint32_t i) { return "node_" + std::to_string(i); };
    std::vector<std::string> names;
    // crowding_first_growth is given the bucket hash of each candidate name's identifier and picks
    // the crowding indices. 27 names are expected, followed by 40 ordinary ones.
    for (uint32_t i : test::crowding_first_growth([&](uint32_t i) { return bucket_hash_u64(StringCache::hash(name(i).c_str())); }))
        names.push_back(name(i));
    ASSERT_EQ(names.size(), 27u);
    for (int i = 0; i < 40; ++i) names.push_back("after_" + std::to_string(i));

    test::CaptureLogger log;
    for (const std::string& text : names) {
        const StringId id = cache->intern(text.c_str());
        // Each intern must return the text's own hash, with the text already retrievable through
        // it.
        ASSERT_EQ(id, StringCache::hash(text.c_str())) << text;
        ASSERT_STREQ(cache->get(id), text.c_str()) << "an identifier is only handed out with its text stored";
    }
    for (const std::string& text : names) EXPECT_STREQ(cache->get(StringCache::hash(text.c_str())), text.c_str());
    // Any error logged while interning fails the test, so the crowding must not surface as a
    // logged failure either.
    EXPECT_EQ(log.error_count(), 0u) << log.dump();
}

TEST_F(StringCacheTest, RefusedMemoryInternsNothingAndSaysSo) {
    // The standalone cache draws on the counting allocator rather than the globals, so a refusal
    // can be scripted and leaks checked with live_count.
    test::CountingAllocator counting;
    {
        StringCache refusing(&counting);
        test::CaptureLogger log;
        // First the table's storage is refused, then (with a table in place)
        // the characters of a text.
        for (const char* text : {"texture_1", "texture_2"}) {
            SCOPED_TRACE(text);
            // A refused intern returns 0 and leaves neither text nor identifier behind. The
            // placeholder interned afterwards gives the second pass a table.
            counting.failNext = 1;
            EXPECT_EQ(refusing.intern(text), 0u);
            EXPECT_EQ(counting.failNext, 0) << "the refusal was met";
            EXPECT_EQ(refusing.get(StringCache::hash(text)), nullptr);
            EXPECT_FALSE(refusing.contains(StringCache::hash(text)));
            refusing.intern("placeholder");
        }
        // One error is logged per refusal.
        EXPECT_EQ(log.error_count(), 2u) << log.dump();
        // Nothing was lost: the same texts intern once memory is there again.
        EXPECT_STREQ(refusing.get(refusing.intern("texture_1")), "texture_1");
        EXPECT_STREQ(refusing.get(refusing.intern("texture_2")), "texture_2");
        // Three texts are stored: the placeholder (interned on both passes but stored once) and
        // the two textures.
        EXPECT_EQ(refusing.mStrings.size(), 3u);
    }
    // Destroying the cache at the end of the block must give back every block it took.
    EXPECT_EQ(counting.live_count(), 0u);
}

}  // namespace
}  // namespace vorn
