/*
 * Tests how the asset database behaves when its own allocator refuses memory or its assets table
 * has to grow. The fixture hands the database a counting allocator, and each test sets how many
 * coming requests that allocator refuses through failNext. The tests then check that a refused
 * step leaves no record, logs exactly one out-of-memory line and can be retried later. After every
 * test, TearDown checks that nothing is still allocated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_names.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/crowded_keys.h"

namespace vorn::test {
namespace {

// The database's tables on an allocator the test can make refuse.
class AssetDBMemory : public AssetTest {
protected:
    // The base teardown runs first so the database can give back its tables; only after that can a
    // live count of zero be expected.
    void TearDown() override {
        AssetTest::TearDown();
        EXPECT_EQ(mCounting.live_count(), 0u) << "the database gave back everything it took";
    }
    // Every table the database allocates comes from mCounting, so refusals and leaks in these
    // tests concern the database alone.
    Allocator* database_allocator() override { return &mCounting; }

    CountingAllocator mCounting;
};

TEST_F(AssetDBMemory, NamesCrowdingTheFirstGrowthAllGetRecords) {
    // Ordinary mesh names whose keys fill the first assets table and then all
    // fall into one bucket of the next size.
    auto name = [](uint32_t i) { return "mesh_" + std::to_string(i) + ".bin"; };
    // The text mirrors the key that make_asset_key builds with no version, name plus "|t" plus
    // kind name, so these hashes match the buckets the real records fall into.
    auto key_hash = [&](uint32_t i) {
        const std::string key = name(i) + "|t" + asset_kind_name(EAssetKind::Mesh);
        return bucket_hash_u64(StringCache::hash(key.c_str()));
    };
    std::vector<std::string> names;
    for (uint32_t i : crowding_first_growth(key_hash)) names.push_back(name(i));
    // The helper is expected to find exactly 27 such indexes; if this fails, the crowding the test
    // depends on was not produced.
    ASSERT_EQ(names.size(), 27u);
    // A 28th name that is not part of the crowd forces the table past its first growth while the
    // crowded bucket is full.
    names.push_back("one_more.bin");

    CaptureLogger log;
    std::vector<AssetRef> refs;
    for (const std::string& mesh : names) {
        refs.push_back(db().create(mesh.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true));
        ASSERT_NE(refs.back(), 0u) << mesh;
    }
    EXPECT_EQ(db().asset_count(), 28u);
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(db().get_asset(refs[i])->status, EAssetStatus::Ready) << names[i];
        EXPECT_STREQ(parse_asset_key(refs[i]).name, names[i].c_str());
    }
    EXPECT_EQ(log.error_count(), 0u) << log.dump();
    // Each ref was created once, so one release each must bring the count back to zero.
    for (AssetRef ref : refs) db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(AssetDBMemory, RefusedMemoryCreatesNothingAndSaysSo) {
    CaptureLogger log;
    // With one refusal queued, the test expects create to fail before any record exists.
    mCounting.failNext = 1;  // the assets table's first storage
    EXPECT_EQ(db().create("a.png", EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, false), 0u);
    EXPECT_EQ(log.count("Out of memory: no record for a.png; nothing was created."), 1u) << log.dump();
    EXPECT_EQ(db().asset_count(), 0u);

    // Nothing stuck: the same asset is created once memory is there.
    AssetRef ref = db().create("a.png", EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, false);
    // The retry must succeed with a reference count of 1, which shows the refused attempt left no
    // partial record behind.
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(db().get_ref_count(ref), 1);
    db().release(ref, true);
}

TEST_F(AssetDBMemory, RefusedRegistrationsLeaveTheKindUnregistered) {
    CaptureLogger log;
    mCounting.failNext = 3;
    db().find_or_add_kind_callbacks(EAssetKind::Lut).unload = [](const char*, AssetRecord*) { return EAssetResult::Success; };
    db().register_loader(EAssetKind::Lut, "parse", nullptr);
    db().set_kind_flags(4, EAssetKind::Lut);
    EXPECT_EQ(mCounting.failNext, 0);
    EXPECT_EQ(db().find_kind_callbacks(EAssetKind::Lut), nullptr);
    EXPECT_EQ(db().find_loaders(EAssetKind::Lut), nullptr);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Lut), 0u);
    EXPECT_EQ(log.count("Out of memory: the callbacks of kind lut were not registered."), 1u) << log.dump();
    EXPECT_EQ(log.count("Out of memory: the loader step of kind lut was not registered."), 1u);
    EXPECT_EQ(log.count("Out of memory: the flags of kind lut were not set."), 1u);

    // With no refusals left, the same call now sets the flags, so a refusal does not block later
    // registration.
    db().set_kind_flags(4, EAssetKind::Lut);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Lut), 4u);
}

}  // namespace
}  // namespace vorn::test
