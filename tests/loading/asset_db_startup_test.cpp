// The asset pipeline brought up on a real device and taken down again.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_cache.h"
#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_requests.h"
#include "assets/shader_library.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "tests/assets/image_fixtures.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

class AssetDBStartup : public test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
        ShaderLibrary::create_instance(memory_globals::get_system_allocator());
        ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
        ASSERT_TRUE(ShaderLibrary::get_instance()->load());
        // The root is a resources directory: the texture processor reads the
        // blue-noise tables from it.
        std::filesystem::copy(std::string(VORN_BUILT_ASSETS_DIR) + "/noise", mDir.file("noise"));
        mLog->clear();
    }
    void TearDown() override {
        if (AssetDB::has_instance()) AssetDB::shutdown_all();
        if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
        if (StringCache::has_instance()) StringCache::destroy_instance();
        GpuTest::TearDown();
    }

    void start(const char* cacheDirectory = nullptr) {
        AssetDB::startup(memory_globals::get_system_allocator(), mDir.path().c_str(), mDevice, cacheDirectory);
    }
    AssetDB& db() { return *AssetDB::get_instance(); }
    std::string write_png(const std::string& name, uint32_t seed) {
        test::Bytes texels = test::gradient_rgba8(4, 4);
        for (uint8_t& t : texels) t = uint8_t(t + seed);
        const test::Bytes png = test::encode_png(4, 4, 4, texels.data());
        return mDir.write(name, std::string(png.begin(), png.end()));
    }
    const TextureAsset& texture(AssetRef ref) {
        return *reinterpret_cast<const TextureAsset*>(db().get_data(ref)->mBuff.data);
    }
    size_t shutdown_lines() { return mLog->count_containing("during shutdown: "); }

    test::TempDir mDir;
};

TEST_F(AssetDBStartup, EveryKindAndBothServicesStartAndStopCleanly) {
    start();
    EXPECT_EQ(mLog->lines.size(), 0u) << mLog->dump();
    ASSERT_TRUE(AssetDB::has_instance());
    EXPECT_TRUE(db().is_initialized());
    EXPECT_STREQ(db().get_root_path(), mDir.path().c_str());
    ASSERT_TRUE(TextureProcessor::has_instance());
    // Started on the device, every pass available.
    const TextureProcessor& processor = *TextureProcessor::get_instance();
    EXPECT_EQ(processor.mDevice, mDevice);
    for (const ComputeShader* shader : {processor.mRadianceFromCube, processor.mRadianceFrom2D, processor.mRadianceMips,
                                        processor.mCdfCells, processor.mCdfTotals, processor.mPrefilter, processor.mProjectSh})
        EXPECT_NE(shader, nullptr);
    ASSERT_TRUE(AssetCache::has_instance());
    EXPECT_STREQ(AssetCache::get_instance()->mRoot.c_str(), "__cache");
    EXPECT_FALSE(db().is_cache_enabled());

    const std::map<EAssetKind, std::vector<std::string>> steps = {
        {EAssetKind::Binary, {"load_binary"}},
        {EAssetKind::Primitive, {"instantiate_primitive"}},
        {EAssetKind::Texture, {"read_texture", "load_texture", "mip_generation"}},
        {EAssetKind::Sampler, {"load_sampler"}},
        {EAssetKind::Ibl, {"read_ibl", "load_ibl", "convert_ibl", "process_ibl"}},
        {EAssetKind::Material, {"load_material"}},
        {EAssetKind::Mesh, {"read_mesh", "load_mesh", "smooth_mesh", "evaluate_mesh_tangents", "repack_mesh_as_meshlets"}},
        {EAssetKind::Scene, {"read_scene", "load_scene"}},
        {EAssetKind::GaussianField, {"read_gaussian_field", "load_gaussian_field"}},
        {EAssetKind::SparseGrid, {"load_sparse_grid", "convert_sparse_grid_to_octree", "repack_octree"}},
        {EAssetKind::CapturedDataset, {"read_captured_dataset", "load_captured_dataset"}},
        {EAssetKind::Lut, {"load_lut"}},
        {EAssetKind::CameraProfile, {"read_camera_profile", "load_camera_profile"}},
    };
    for (const auto& [kind, names] : steps) {
        const Vector<AssetLoaderStep>* registered = db().find_loaders(kind);
        ASSERT_NE(registered, nullptr) << int(kind);
        std::vector<std::string> got;
        for (const AssetLoaderStep& step : *registered) got.push_back(StringCache::get_instance()->get(step.name));
        EXPECT_EQ(got, names) << int(kind);
        ASSERT_NE(db().find_kind_callbacks(kind), nullptr) << int(kind);
        EXPECT_NE(db().find_kind_callbacks(kind)->unload, nullptr) << int(kind);
    }

    AssetDB::shutdown_all();
    EXPECT_FALSE(AssetDB::has_instance());
    EXPECT_FALSE(TextureProcessor::has_instance());
    EXPECT_FALSE(AssetCache::has_instance());
    EXPECT_EQ(mLog->lines.size(), 0u) << mLog->dump();

    // Everything is made again by the next start-up.
    start();
    EXPECT_NE(db().find_loaders(EAssetKind::Texture), nullptr);
}

TEST_F(AssetDBStartup, WithoutAShaderLibraryItSaysSoAndStillStarts) {
    ShaderLibrary::destroy_instance();
    start();
    // The library's absence, then each of the texture processor's seven
    // passes left unavailable.
    ASSERT_EQ(mLog->lines.size(), 8u) << mLog->dump();
    EXPECT_EQ(mLog->lines[0].tag, kAssertTag);
    EXPECT_EQ(mLog->lines[0].message, "AssetDB: Shader library not started.");
    EXPECT_EQ(mLog->count_containing("is not in the shader library; its pass is unavailable."), 7u);
    EXPECT_TRUE(TextureProcessor::has_instance());
    AssetDB::shutdown_all();
    EXPECT_EQ(mLog->lines.size(), 8u) << mLog->dump();
}

TEST_F(AssetDBStartup, ShutdownReleasesWhatIsLeftWithALinePerRootAndHold) {
    start();
    // Kind 11 has no kind of its own: its one step makes two children.
    db().find_or_add_kind_callbacks(EAssetKind::VoxelLightField);
    db().register_loader(EAssetKind::VoxelLightField, "make_children", [](const char*, AssetRecord*, uint32_t, uint32_t) {
        AssetDB* db = AssetDB::get_instance();
        db->create("child_b", EAssetKind::Binary, kNoAssetVersion, AssetData{}, 0, false);
        db->create("child_c", EAssetKind::Binary, kNoAssetVersion, AssetData{}, 0, false);
        return EAssetResult::Success;
    });
    const AssetRef parent = db().create("parent_a", EAssetKind::VoxelLightField, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_EQ(db().get_asset(parent)->status, EAssetStatus::Ready);
    ASSERT_EQ(db().asset_count(), 3u);
    AssetDB::shutdown_all();
    EXPECT_EQ(shutdown_lines(), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("during shutdown: parent_a"), 1u);

    mLog->clear();
    start();
    const AssetRef held = db().create(write_png("held.png", 0).c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    db().create(write_png("held.png", 0).c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_EQ(db().get_ref_count(held), 2);
    AssetDB::shutdown_all();
    EXPECT_EQ(shutdown_lines(), 2u) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(AssetDBStartup, ImportersRequestsWorkOnTheStartedDatabase) {
    start();
    write_png("textures/albedo.png", 0);
    const AssetRef albedo = load_texture_relative("textures/albedo.png", mDir.path().c_str(), true);
    ASSERT_NE(albedo, 0u) << mLog->dump();
    EXPECT_EQ(texture(albedo).mFormat, EFormat::RGBA8_SRGB);
    const AssetRef rough = load_texture_relative("textures/albedo.png", mDir.path().c_str(), false);
    ASSERT_EQ(rough, albedo);  // one texture per name
    const AssetRef arm = create_arm_texture(albedo, 0, 0, false);
    EXPECT_EQ(arm, 0u);  // an sRGB source cannot be packed
    const AssetRef material = create_importer_material("gltf", "Body", mDir.path().c_str(), nullptr);
    ASSERT_NE(material, 0u);
    // The default material names the real sampler asset.
    const AssetRef sampler = make_asset_key("default_sampler", EAssetKind::Sampler, kNoAssetVersion);
    EXPECT_EQ(db().get_asset(sampler)->status, EAssetStatus::Ready);
    db().release(material, true);
    db().release(albedo, true);
    db().release(albedo, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(AssetDBStartup, ASecondStartWithACacheDirectoryServesTexturesFromTheCache) {
    const std::string cache = mDir.file("cache");
    const std::string path = write_png("cached.png", 0);
    start(cache.c_str());
    EXPECT_TRUE(db().is_cache_enabled());
    EXPECT_STREQ(AssetCache::get_instance()->mRoot.c_str(), cache.c_str());
    AssetRef ref = db().create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const uint8_t first = texture(ref).mBytes[0];
    AssetDB::shutdown_all();
    ASSERT_TRUE(std::filesystem::exists(cache + "/textures"));

    // New texels under the old time stamp: only the cache has the old ones.
    const auto stamp = std::filesystem::last_write_time(path);
    write_png("cached.png", 100);
    std::filesystem::last_write_time(path, stamp);
    start(cache.c_str());
    ref = db().create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(texture(ref).mBytes[0], first);
    AssetDB::shutdown_all();

    // Without the directory the cache stays off and the file is read.
    start();
    ref = db().create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(texture(ref).mBytes[0], uint8_t(first + 100));
}

}  // namespace
}  // namespace vorn
