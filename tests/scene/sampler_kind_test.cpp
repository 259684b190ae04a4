#include <gtest/gtest.h>

#include "assets/asset_db.h"
#include "scene/sampler_factory.h"
#include "scene/sampler_kind.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

class SamplerKind : public test::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        AssetDB::create_instance(&mCounting);
        register_sampler_kind();
    }
    void TearDown() override {
        if (AssetDB::has_instance()) AssetDB::destroy_instance();
        EXPECT_EQ(mCounting.live_count(), 0u) << "the database gave back every description";
        SceneTest::TearDown();
    }

    AssetDB& db() { return *AssetDB::get_instance(); }
    AssetRef create(const char* name) { return db().create(name, EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true); }
    const SamplerDesc& desc_of(AssetRef ref) { return *reinterpret_cast<const SamplerDesc*>(db().get_data(ref)->mBuff.data); }

    test::CountingAllocator mCounting;
};

TEST_F(SamplerKind, RegistersOneStepAndOnlyTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Sampler);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[0].name), "load_sampler");
    EXPECT_EQ((*steps)[0].function, &load_sampler);
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Sampler);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_sampler);
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->pre_load, nullptr);
    EXPECT_EQ(callbacks->complete, nullptr);
    EXPECT_EQ(callbacks->cache_read, nullptr);
    EXPECT_EQ(callbacks->cache_write, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
    EXPECT_EQ(callbacks->source_stamp, nullptr);
}

TEST_F(SamplerKind, TheNameBecomesTheDescription) {
    const AssetRef clamp = create("linear_clamp_sampler");
    const AssetRef standard = create("default_sampler");
    const AssetRef aniso = create("aniso8_mirror");
    ASSERT_EQ(db().get_asset(clamp)->status, EAssetStatus::Ready);
    ASSERT_EQ(db().get_data(clamp)->mBuff.size, sizeof(SamplerDesc));
    EXPECT_EQ(desc_of(clamp).filter, ESamplerFilter::Linear);
    EXPECT_EQ(desc_of(clamp).addressV, ESamplerAddressMode::ClampToEdge);
    EXPECT_EQ(desc_of(standard).addressW, ESamplerAddressMode::Repeat);
    EXPECT_EQ(desc_of(standard).maxLod, 15u);
    EXPECT_EQ(desc_of(aniso).filter, ESamplerFilter::Anisotropic);
    EXPECT_EQ(desc_of(aniso).maxAnisotropy, 8u);
    EXPECT_EQ(desc_of(aniso).addressU, ESamplerAddressMode::MirroredRepeat);
}

TEST_F(SamplerKind, UnloadAndReleaseGiveTheDescriptionBack) {
    const AssetRef ref = create("point_wrap");
    const size_t loaded = mCounting.live_count();
    AssetRecord unloaded = db().unload(ref, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    EXPECT_EQ(unloaded.data.mBuff.size, 0u);
    EXPECT_EQ(mCounting.live_count(), loaded - 1);
    EXPECT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(desc_of(ref).filter, ESamplerFilter::Point);
    EXPECT_EQ(db().release(ref, true).status, EAssetStatus::Empty);
    EXPECT_LT(mCounting.live_count(), loaded);
}

TEST_F(SamplerKind, ARefusedAllocationFailsTheLoadCleanly) {
    mCounting.failNext = 1;
    test::CaptureLogger log;
    AssetRecord record;
    EXPECT_EQ(load_sampler("linear_clamp", &record, 0, 0), EAssetResult::OutOfMemory);
    EXPECT_EQ(record.data.mBuff.data, nullptr);
    EXPECT_EQ(log.count("load_sampler: no memory for the sampler description."), 1u);
}

TEST_F(SamplerKind, RegistrationNeedsTheDatabase) {
    AssetDB::destroy_instance();
    test::CaptureLogger log;
    register_sampler_kind();
    EXPECT_EQ(log.count("Singleton not initialized."), 1u);
}

}  // namespace
}  // namespace vorn
