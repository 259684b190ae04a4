/*
 * Exercises how the asset database consults an external cache through three hooks (exists, read,
 * write), all installed by the fixture. The hooks are free functions that log each call, its flags
 * and any written bytes into one global FakeCache, which SetUp resets before every test. A test
 * steers the cache by setting hit, and steers the kind's cache_read and cache_write callbacks
 * through the fake script's results and actions. The cases cover a disabled cache, a hit, a blob
 * the callback rejects, a miss, a callback that grows the asset table, and absent hooks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "tests/assets/fake_kind.h"

namespace vorn::test {
namespace {

// A cache on a std::string: what the database asks of it and what it holds.
struct FakeCache {
    // What cache_exists answers, so false makes every load a miss and true makes it a hit.
    bool hit = false;
    // Bytes cache_read hands back as the cached blob.
    std::string stored = "CACHED";
    // One entry per hook call, as "exists:", "read:" or "write:" followed by the uri, in call
    // order.
    std::vector<std::string> calls;
    // The flags each hook received, in the same order as calls.
    std::vector<uint32_t> flags;
    // Copies of every blob passed to cache_write.
    std::vector<std::string> written;
};

// The hooks are plain functions, so this global is the only state they share with the tests.
FakeCache gCache;

bool cache_exists(const char* uri, AssetRef, EAssetKind, uint32_t flags) {
    gCache.calls.push_back(std::string("exists:") + uri);
    gCache.flags.push_back(flags);
    return gCache.hit;
}

EAssetResult cache_read(const char* uri, AssetRef, EAssetKind, uint32_t flags, AssetData* out) {
    gCache.calls.push_back(std::string("read:") + uri);
    gCache.flags.push_back(flags);
    // The block comes from the database's own allocator and nothing here frees it, so after the
    // read it is the database's to release.
    auto* block = static_cast<uint8_t*>(AssetDB::get_instance()->allocator()->allocate(gCache.stored.size(), 8));
    std::memcpy(block, gCache.stored.data(), gCache.stored.size());
    out->mBuff.size = uint32_t(gCache.stored.size());
    out->mBuff.data = block;
    return EAssetResult::Success;
}

EAssetResult cache_write(const char* uri, AssetRef, EAssetKind, uint32_t flags, const AssetData* blob) {
    gCache.calls.push_back(std::string("write:") + uri);
    gCache.flags.push_back(flags);
    // Copies the bytes out, so the check needs nothing from the blob once the call has returned.
    gCache.written.emplace_back(reinterpret_cast<const char*>(blob->mBuff.data), blob->mBuff.size);
    return EAssetResult::Success;
}

class Cache : public FakeKindTest {
protected:
    static constexpr EAssetKind kCached = EAssetKind::Texture;

    // Base setup comes first; the hooks and the enable flag are then set on the database it
    // prepared.
    void SetUp() override {
        FakeKindTest::SetUp();
        // Clears the previous test's hit, calls, flags and writes.
        gCache = FakeCache{};
        register_fake_kind(kCached, true);
        AssetCacheHooks hooks;
        hooks.exists = cache_exists;
        hooks.read = cache_read;
        hooks.write = cache_write;
        db().set_cache_hooks(hooks);
        db().set_cache_enabled(true);
    }
};

// With the cache off, a hit is never asked for, and neither hooks nor the kind's cache callbacks
// run.
TEST_F(Cache, StaysUntouchedWhileDisabled) {
    db().set_cache_enabled(false);
    gCache.hit = true;
    AssetRef ref = db().create("t.png", kCached, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_TRUE(gCache.calls.empty());
    EXPECT_EQ(fake_script().count("cache_read") + fake_script().count("cache_write"), 0);
    EXPECT_FALSE(db().is_cache_enabled());
    db().release(ref, true);
}

// Worked flags: record 0x1 and load 0x2 give 0x3, then kind 0x10 and global 0x100 give 0x113,
// which both hooks receive.
TEST_F(Cache, AHitSkipsTheStepsAndTheCallbackTurnsTheBlobIntoThePayload) {
    gCache.hit = true;
    db().set_kind_flags(0x10, kCached);
    db().set_kind_flags(0x100, EAssetKind::Unknown);
    // The callback checks that the blob arrives as the record's data, frees it and puts a 5-byte
    // payload in its place.
    fake_script().actions["cache_read"] = [](const char*, AssetRecord* record) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data.mBuff.data), record->data.mBuff.size),
                  "CACHED");
        free_fake_payload(record);
        record->data = fake_payload(5);
    };
    AssetRef ref = db().create("t.png", kCached, kNoAssetVersion, AssetData{}, 0x1, false);
    AssetRecord loaded = db().load(ref, 0x2);
    EXPECT_EQ(loaded.status, EAssetStatus::Ready);
    EXPECT_EQ(loaded.data.mBuff.size, 5u);
    EXPECT_EQ(fake_script().count("pre_load"), 0);
    EXPECT_EQ(fake_script().count("first"), 0);
    EXPECT_EQ(fake_script().count("cache_write"), 0);
    // A hit asks exists and then read, and writes nothing back.
    EXPECT_EQ(gCache.calls, (std::vector<std::string>{"exists:t.png", "read:t.png"}));
    EXPECT_EQ(gCache.flags, (std::vector<uint32_t>{0x113, 0x113})) << "global | record | kind";
    EXPECT_EQ(db().current_scope(), 0u);
    db().release(ref, true);
}

// A cache_read result of InvalidData rejects the blob, so the load runs the steps as on a miss and
// then writes back.
TEST_F(Cache, ARejectedBlobIsFreedAndTheLoadFallsBackKeepingTheCreatorsBytes) {
    gCache.hit = true;
    fake_script().results["cache_read"] = EAssetResult::InvalidData;
    // The write-back callback produces a 6-byte blob, which the hook copies as written.
    fake_script().actions["cache_write"] = [](const char*, AssetRecord* record) { record->data = fake_payload(6); };
    const uint8_t* seenByFirstStep = nullptr;
    fake_script().actions["first"] = [&seenByFirstStep](const char*, AssetRecord* record) {
        seenByFirstStep = record->data.mBuff.data;
    };
    AssetData bytes = fake_payload(3);
    AssetRef ref = db().create("mem.png", kCached, kNoAssetVersion, bytes, 0, true);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Ready);
    EXPECT_EQ(record->data.mBuff.data, bytes.mBuff.data) << "the record keeps its payload after the cache write";
    EXPECT_EQ(fake_script().count("first"), 1);
    ASSERT_EQ(gCache.written.size(), 1u);
    EXPECT_EQ(gCache.written[0].size(), 6u);
    EXPECT_EQ(seenByFirstStep, bytes.mBuff.data) << "the steps see the creator's bytes, not the rejected blob";
    db().release(ref, true);  // the fake unload frees the creator's bytes
}

// hit stays false here, so the load is a miss, and the cache_write callback runs once after the
// steps.
TEST_F(Cache, AMissLoadsAndWritesOnlyABlobTheCallbackProduced) {
    AssetRef ref = db().create("miss.png", kCached, kNoAssetVersion, fake_payload(9), 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(fake_script().count("cache_read"), 0);
    EXPECT_EQ(fake_script().count("cache_write"), 1);
    // The callback left the payload in place: writing and freeing it would
    // free the asset's own data.
    EXPECT_TRUE(gCache.written.empty());
    EXPECT_EQ(db().get_data(ref)->mBuff.size, 9u);
    db().release(ref, true);
}

// The 64 creates inside the callback add records to the table while the load of grade.cube is
// still in progress.
TEST_F(Cache, ARejectedBlobWhoseCallbackGrewTheTableLeavesTheRecordIntact) {
    // A kind with nothing but a cache-read callback: no later callback looks
    // the record up again after the callback has moved the table.
    gCache.hit = true;
    db().find_or_add_kind_callbacks(EAssetKind::Lut).cache_read = [](const char*, AssetRecord*) {
        for (int i = 0; i < 64; ++i) {
            const std::string name = "dependency" + std::to_string(i);
            AssetDB::get_instance()->create(name.c_str(), EAssetKind::Animation, kNoAssetVersion, AssetData{}, 0, false);
        }
        return EAssetResult::InvalidData;
    };
    AssetRef ref = db().create("grade.cube", EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, true);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Ready);
    EXPECT_EQ(record->result, EAssetResult::Success);
    // 1 parent plus 64 created by the callback gives 65.
    EXPECT_EQ(db().asset_count(), 65u);
    db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u) << "the callback's assets went with their parent";
}

// Empty hooks leave the cache skipped even though it is still enabled.
TEST_F(Cache, WithoutHooksTheCacheIsSkipped) {
    db().set_cache_hooks(AssetCacheHooks{});
    gCache.hit = true;
    AssetRef ref = db().create("t.png", kCached, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(fake_script().count("cache_read"), 0);
    EXPECT_TRUE(gCache.calls.empty());
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn::test
