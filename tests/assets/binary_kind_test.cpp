#include <gtest/gtest.h>

#include <string>

#include "assets/asset_db.h"
#include "assets/binary_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

class BinaryKind : public AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_binary_kind();
    }
    void TearDown() override {
        AssetTest::TearDown();
        EXPECT_EQ(mCounting.live_count(), 0u) << "the database gave back everything it took";
    }
    Allocator* database_allocator() override { return &mCounting; }

    AssetRef create_binary(const std::string& path, bool loadNow = true) {
        return db().create(path.c_str(), EAssetKind::Binary, kNoAssetVersion, AssetData{}, 0, loadNow);
    }
    std::string bytes_of(AssetRef ref) {
        const AssetData* data = db().get_data(ref);
        return std::string(reinterpret_cast<const char*>(data->mBuff.data), data->mBuff.size);
    }

    CountingAllocator mCounting;
    TempDir mDir;
};

TEST_F(BinaryKind, RegistersOneStepAndOnlyTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Binary);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->mSize, 1u);
    EXPECT_STREQ(StringCache::get_instance()->get(steps->mData[0].name), "load_binary");
    EXPECT_EQ(steps->mData[0].function, &load_binary);
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Binary);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_binary);
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->pre_load, nullptr);
    EXPECT_EQ(callbacks->complete, nullptr);
    EXPECT_EQ(callbacks->cache_read, nullptr);
    EXPECT_EQ(callbacks->cache_write, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
    EXPECT_EQ(callbacks->source_stamp, nullptr);
}

TEST_F(BinaryKind, AFileLoadsReadyWithExactlyItsBytes) {
    std::string content("0123\0\xff" "6789", 10);
    std::string path = mDir.write("ten.bin", content);
    AssetRef ref = create_binary(path);
    const AssetRecord* record = db().get_asset(ref);
    EXPECT_EQ(record->status, EAssetStatus::Ready);
    EXPECT_EQ(record->result, EAssetResult::Success);
    EXPECT_EQ(record->format, EFileFormat::Unknown);
    EXPECT_EQ(record->step, StringCache::get_instance()->intern("load_binary", 0, 0, false));
    EXPECT_EQ(bytes_of(ref), content);
    EXPECT_EQ(mCounting.get_allocation_size(record->data.mBuff.data), 10u) << "no header, no terminator";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record->data.mBuff.data) % 8, 0u);
    EXPECT_EQ(db().release(ref, true).status, EAssetStatus::Empty);
}

TEST_F(BinaryKind, MissingAndEmptyFilesFailWithTheirResults) {
    struct {
        std::string path;
        EAssetResult result;
    } cases[] = {{mDir.file("missing.bin"), EAssetResult::UriNotFound},
                 {mDir.write("empty.bin", ""), EAssetResult::InvalidData}};
    for (const auto& c : cases) {
        AssetRef ref = create_binary(c.path);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.path;
        EXPECT_EQ(record->result, c.result) << c.path;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << c.path;
        AssetRecord released = db().release(ref, true);
        EXPECT_EQ(released.status, EAssetStatus::Empty);
        EXPECT_EQ(released.result, c.result);
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(BinaryKind, AnAllocationFailureIsOutOfMemory) {
    std::string path = mDir.write("some.bin", "payload");
    AssetRef ref = create_binary(path, false);
    mCounting.failNext = 1;
    AssetRecord loaded = db().load(ref, 0);
    EXPECT_EQ(loaded.status, EAssetStatus::Failed);
    EXPECT_EQ(loaded.result, EAssetResult::OutOfMemory);
    db().release(ref, true);
}

TEST_F(BinaryKind, UnloadingTwiceIsHarmlessAndAReloadReadsAgain) {
    std::string path = mDir.write("data.bin", "first");
    AssetRef ref = create_binary(path);
    AssetRecord unloaded = db().unload(ref, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    EXPECT_EQ(unloaded.data.mBuff.size, 0u);
    AssetRecord again = db().unload(ref, true);
    EXPECT_EQ(again.status, EAssetStatus::Created);

    AssetRecord empty;
    EXPECT_EQ(unload_binary("x", &empty), EAssetResult::Success) << "a null pointer is fine";

    mDir.write("data.bin", "second!");
    EXPECT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(bytes_of(ref), "second!");
    db().release(ref, true);
}

TEST_F(BinaryKind, TheUriIsUsedAsItStandsNotJoinedWithTheRoot) {
    mDir.write("relative.bin", "x");
    db().set_root_path(mDir.path().c_str());
    AssetRef ref = create_binary("relative.bin");
    EXPECT_EQ(db().get_asset(ref)->result, EAssetResult::UriNotFound);
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn::test
