// Environment images loaded as ibl assets through the started asset
// database, on the machine's Vulkan driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/ibl_kind.h"
#include "assets/load_budget.h"
#include "assets/texture_blob.h"
#include "core/colour.h"
#include "core/half.h"
#include "core/string_cache.h"
#include "gfx/vulkan/vk_device.h"
#include "tests/assets/envmap_twin.h"
#include "tests/assets/image_fixtures.h"
#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "core/memory_globals.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Fixture for loading ibl assets. SetUp starts the string cache, the shader library and the asset
// database on the GPU test's device. TearDown stops them in reverse order and requires the
// process's allocated bytes to return to the count taken before the device existed.
class IblKindTest : public test::GpuTest {
protected:
    // Order matters: memory baseline, device, string cache, shader library loaded from the built
    // assets, noise assets copied, then the database. Any fatal assertion returns early, and a
    // device that refuses environment maps skips the test.
    void SetUp() override {
        // Taken before the device, which holds driver memory until it goes.
        mBytesBefore = memory_globals::get_allocated_bytes();
        GpuTest::SetUp();
        // Stops before any singleton is made. TearDown still runs and only destroys the instances
        // that exist.
        if (HasFatalFailure()) return;
        StringCache::create_instance(allocator(), 0u);
        ShaderLibrary* library = ShaderLibrary::create_instance(allocator());
        library->set_directory(VORN_BUILT_ASSETS_DIR);
        ASSERT_TRUE(library->load());
        // Puts the built noise assets inside mDir, the directory the database is started on in the
        // next line.
        std::filesystem::copy(std::string(VORN_BUILT_ASSETS_DIR) + "/noise", mDir.file("noise"));
        AssetDB::startup(allocator(), mDir.path().c_str(), mDevice, nullptr);
        // Database startup must raise no assertions. On failure the whole log is printed.
        ASSERT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        // A smaller device (tools/run-device-profile) may refuse the passes:
        // the refusal names what it lacks, and the test ends there.
        if (const char* refusal = processor().environment_refusal()) {
            // A skip is accepted only with a refusal text that names the missing capability, so a
            // skipped run still says why.
            ASSERT_TRUE(test::names_what_the_device_lacks(refusal)) << refusal;
            GTEST_SKIP() << "the device refuses environment maps: " << refusal;
        }
        // Reached only when the device accepts environment maps, so a refusing device ends in a
        // skip rather than in this check.
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    // Each singleton is torn down only if it exists, because SetUp may have stopped part-way. The
    // database goes before the library and cache it was started after.
    void TearDown() override {
        if (AssetDB::has_instance()) AssetDB::shutdown_all();
        if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
        if (StringCache::has_instance()) StringCache::destroy_instance();
        GpuTest::TearDown();
        // Any block still held by the database, library, cache or device makes this count differ
        // from the baseline.
        EXPECT_EQ(memory_globals::get_allocated_bytes(), mBytesBefore) << "memory still held after the test";
    }

    Allocator* allocator() { return memory_globals::get_system_allocator(); }
    // Dereferences the instance without a check, so it is valid only between a completed
    // AssetDB::startup and shutdown_all.
    AssetDB& db() { return *AssetDB::get_instance(); }
    TextureProcessor& processor() { return *TextureProcessor::get_instance(); }

    // Returns the path TempDir gives the written file; callers pass it on as the asset's path.
    std::string write(const std::string& name, const test::Bytes& bytes) {
        return mDir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    // A lat-long or column HDR image of one colour.
    std::string write_hdr(const std::string& name, uint32_t width, uint32_t height, float3 colour) {
        // Three floats per texel; for example, 128 x 64 gives 24576 floats.
        std::vector<float> rgb(size_t(width) * height * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = colour.x, rgb[i + 1] = colour.y, rgb[i + 2] = colour.z;
        return write(name, test::encode_hdr(width, height, rgb.data()));
    }
    AssetRef load(const std::string& path, uint32_t layout) {
        // An Ibl asset with no version and empty source data. The layout argument travels as the
        // load's flags and may also carry a share packed by ibl_flags.
        return db().create(path.c_str(), EAssetKind::Ibl, kNoAssetVersion, AssetData{}, layout, true);
    }
    const IblAsset* ibl(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        // Only a Ready record has an IblAsset payload. Failed or pending loads give nullptr so
        // tests can assert on it.
        if (record->status != EAssetStatus::Ready) return nullptr;
        return reinterpret_cast<const IblAsset*>(record->data.mBuff.data);
    }
    // Takes the child's key as stored in the IblAsset and reads the texture payload without
    // checking status, so it is meant only for children of a Ready ibl.
    const TextureAsset& texture(AssetRef ref) { return *reinterpret_cast<const TextureAsset*>(db().get_data(ref)->mBuff.data); }
    // Builds "<prefix>:" followed by 16 upper-case hex digits of the parent ibl's own key, such as
    // "ibl_rad:" and 16 digits, 24 characters, well inside the 64-byte buffer.
    std::string child_name(const char* prefix, const std::string& path) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s:%016llX", prefix,
                      (unsigned long long)make_asset_key(path.c_str(), EAssetKind::Ibl, kNoAssetVersion));
        return name;
    }
    // A failed load must keep no payload and leave no Texture assets anywhere in the database, so
    // any child made before the failure is gone too.
    void expect_failed_and_empty(AssetRef ref, EAssetResult result, const char* what) {
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << what;
        EXPECT_EQ(record->result, result) << what;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << what;
        EXPECT_EQ(record->data.mBuff.size, 0u) << what;
        EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Texture), 0u) << what;
    }

    test::TempDir mDir;
    uint64_t mBytesBefore = 0;
};

// A uniform 128 x 64 lat-long sky yields both maps under names derived from the parent's key, a
// CDF, SH data and a payload sized from all of them. Releasing the ibl removes its textures as
// well.
TEST_F(IblKindTest, LongLatHdrGivesBothMapsTheTableAndTheCoefficients) {
    const std::string path = write_hdr("sky.hdr", 128, 64, {0.5f, 1.0f, 2.0f});
    const AssetRef ref = load(path, kIblLayoutLongLat);
    const IblAsset* asset = ibl(ref);
    ASSERT_NE(asset, nullptr) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();

    EXPECT_EQ(asset->mRadiance, make_asset_key(child_name("ibl_rad", path).c_str(), EAssetKind::Texture, kNoAssetVersion));
    EXPECT_EQ(asset->mPrefiltered, make_asset_key(child_name("ibl_pre", path).c_str(), EAssetKind::Texture, kNoAssetVersion));
    const TextureAsset& radiance = texture(asset->mRadiance);
    const TextureAsset& prefiltered = texture(asset->mPrefiltered);
    // Both maps share one shape: the 128 x 64 source becomes 128 x 128 RGBA16_Float maps of 7 mips
    // each.
    for (const TextureAsset* map : {&radiance, &prefiltered}) {
        EXPECT_EQ(map->mFormat, EFormat::RGBA16_Float);
        EXPECT_EQ(map->mType, ETextureType::Texture2D);
        EXPECT_EQ(map->mWidth, 128u);
        EXPECT_EQ(map->mHeight, 128u);
        EXPECT_EQ(map->mMips, 7u);
        EXPECT_EQ(map->mBytes.size(), rgba16f_chain_size(128, 7));
    }
    // Convolving a sky of one colour gives that colour back. The tolerance grows with the value:
    // 2e-3 at 0.5 and 4e-3 at 2.0.
    for (const float3& texel : test::chain_from_texture(prefiltered).texels) {
        ASSERT_NEAR(texel.x, 0.5f, 2e-3f);
        ASSERT_NEAR(texel.z, 2.0f, 4e-3f);
    }
    EXPECT_EQ(asset->mCdfLevel, 0);
    EXPECT_EQ(asset->mCdf.size(), 34960u);
    EXPECT_EQ(asset->mSh.size(), 54u);
    // The payload packs the IblAsset, both serialised textures and the 34960 CDF bytes checked
    // above.
    EXPECT_EQ(db().get_asset(ref)->data.mBuff.size,
              sizeof(IblAsset) + texture_serialized_size(radiance) + texture_serialized_size(prefiltered) + 34960);

    // The textures belong to the ibl asset and go with it.
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Texture), 2u);
    // Releasing the ibl takes the two child textures with it, leaving the database empty.
    db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

// EXR, PNG and column HDR sources all load, and each gives a 64-wide radiance map.
TEST_F(IblKindTest, ExrPngAndColumnImagesLoad) {
    struct Case {
        const char* what;
        std::string path;
        uint32_t layout;
        uint32_t size;
    };
    // A 64 x 32 RGBA8 image with every byte 128.
    const test::Bytes pngTexels(64 * 32 * 4, 128);
    // A column 64 wide and 384 tall: six stacked 64 x 64 faces.
    std::vector<float> column(64 * 384 * 3, 0.25f);
    const Case cases[] = {
        {"EXR", write("sky.exr", test::encode_exr(64, 32, {{"R", 1}, {"G", 1}, {"B", 1}, {"A", 1}})), kIblLayoutLongLat, 64},
        {"PNG", write("sky.png", test::encode_png(64, 32, 4, pngTexels.data())), kIblLayoutLongLat, 64},
        {"Column", write("faces.hdr", test::encode_hdr(64, 384, column.data())), kIblLayoutColumn, 64},
    };
    for (const Case& c : cases) {
        const AssetRef ref = load(c.path, c.layout);
        const IblAsset* asset = ibl(ref);
        ASSERT_NE(asset, nullptr) << c.what << mLog->dump();
        const TextureAsset& radiance = texture(asset->mRadiance);
        EXPECT_EQ(radiance.mWidth, c.size) << c.what;
        EXPECT_EQ(radiance.mHeight, c.size) << c.what;
        if (c.path.ends_with(".png")) {
            // 8-bit images are sRGB: byte 128 is 0.2158 in linear light.
            EXPECT_NEAR(test::chain_from_texture(radiance).at(0, 10, 10).x, srgb_to_linear(128.0f / 255.0f), 1e-3f);
        }
        // Released inside the loop so each case starts from an empty database.
        db().release(ref, true);
    }
    EXPECT_EQ(db().asset_count(), 0u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A Column image goes up as a cube of six faces: its faces meet the cube
// limit, not the 2D limit its height of six faces would; a lat-long image is
// still the 2D texture it is.
TEST_F(IblKindTest, AColumnImageIsJudgedAsTheCubeItBecomes) {
    // The 2D limit is lowered to 128 and the cube limit to 64. A column 64 wide and 384 tall fits
    // only if it is judged by its 64-texel faces, not by its 384-texel height.
    TextureCeilings ceilings = db().texture_ceilings();
    ceilings.extent2D = 128;
    ceilings.extentCube = 64;
    db().set_texture_ceilings(ceilings);
    std::vector<float> column(64 * 384 * 3, 0.25f);
    const AssetRef fits = load(write("faces.hdr", test::encode_hdr(64, 384, column.data())), kIblLayoutColumn);
    ASSERT_NE(ibl(fits), nullptr) << mLog->dump();
    EXPECT_EQ(texture(ibl(fits)->mRadiance).mWidth, 64u);
    db().release(fits, true);
    struct Case {
        const char* what;
        std::string path;
        uint32_t layout;
        const char* message;
    };
    const Case cases[] = {
        {"faces past the cube limit", write("large_faces.hdr", test::hdr_claiming(128, 768)), kIblLayoutColumn,
         "large_faces.hdr refused: it is 128 x 128 texels in 6 layers, and the device makes cube faces of at most 64 texels a side."},
        {"a lat-long image past the 2D limit", write("wide.hdr", test::hdr_claiming(256, 128)), kIblLayoutLongLat,
         "wide.hdr refused: it is 256 x 128 texels, and the device makes textures of at most 128 texels a side."},
    };
    for (const Case& c : cases) {
        // Cleared so the single message counted belongs to this case alone.
        mLog->clear();
        const AssetRef ref = load(c.path, c.layout);
        expect_failed_and_empty(ref, EAssetResult::InvalidData, c.what);
        EXPECT_EQ(mLog->count_containing(c.message), 1u) << c.what << mLog->dump();
        db().release(ref, true);
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

// Each case fails with its result and, where given, exactly one message. The record keeps no
// payload, no textures remain and the ibl has no scope children.
TEST_F(IblKindTest, SourcesNoMapCanBeBuiltFromFailWithAMessageAndLeaveNothing) {
    struct Case {
        const char* what;
        std::string path;
        uint32_t layout;
        EAssetResult result;
        const char* message;
    };
    test::DdsSpec array;
    array.width = array.height = 64;
    array.dx10 = true;
    array.dxgiFormat = 28;  // RGBA8_UNORM
    array.arraySize = 2;
    // Two 64 x 64 RGBA8 layers: 64 * 64 * 4 * 2 = 32768 payload bytes.
    array.payloadBytes = 64 * 64 * 4 * 2;
    // The DDS reader takes volumes one slice deep: still a volume.
    test::DdsSpec volume = array;
    volume.arraySize = 1;
    volume.dimension = 4;
    volume.flags |= 0x800000;
    // A single 64 x 64 RGBA8 slice: 16384 bytes.
    volume.payloadBytes = 64 * 64 * 4;
    // Layouts 3 and 2 are passed as raw numbers and both get the lat-long-only message. A 32-wide
    // image is under the 64-texel minimum. A 64 x 256 column holds four squares, not six.
    // Unreadable bytes and a missing file are told apart by their results, not by a message.
    const Case cases[] = {
        {"cross layout", write_hdr("cross.hdr", 256, 192, {1, 1, 1}), 3, EAssetResult::InvalidData,
         "IBL conversion only supports longlat layout for now."},
        {"row layout", write_hdr("row.hdr", 384, 64, {1, 1, 1}), 2, EAssetResult::InvalidData,
         "IBL conversion only supports longlat layout for now."},
        {"too narrow", write_hdr("narrow.hdr", 32, 16, {1, 1, 1}), kIblLayoutLongLat, EAssetResult::InvalidData,
         "texels wide; environment maps need at least 64."},
        {"column of other faces", write_hdr("column.hdr", 64, 256, {1, 1, 1}), kIblLayoutColumn, EAssetResult::InvalidData,
         "a Column image stacks six square faces"},
        {"array", write("array.dds", test::make_dds(array)), kIblLayoutLongLat, EAssetResult::InvalidData,
         "arrays and volumes cannot be environment maps."},
        {"volume", write("volume.dds", test::make_dds(volume)), kIblLayoutLongLat, EAssetResult::InvalidData,
         "arrays and volumes cannot be environment maps."},
        // Refused from the header, before gigabytes of source are decoded.
        {"larger than a texture", write("big.exr", test::exr_claiming(16384, 16384, 0, 0, 1, 3)), kIblLayoutLongLat,
         EAssetResult::InvalidData, "big.exr refused: it is 16384 x 16384 texels"},
        {"wider than a texture", write("wide.hdr", test::hdr_claiming(16385, 64)), kIblLayoutLongLat, EAssetResult::InvalidData,
         "wide.hdr refused: it is 16385 x 64 texels, and the device makes textures of at most"},
        {"not an image", write("noise.hdr", test::Bytes(300, 7)), kIblLayoutLongLat, EAssetResult::AssetNotFound, nullptr},
        {"missing file", mDir.file("missing.hdr"), kIblLayoutLongLat, EAssetResult::UriNotFound, nullptr},
    };
    for (const Case& c : cases) {
        mLog->clear();
        const AssetRef ref = load(c.path, c.layout);
        expect_failed_and_empty(ref, c.result, c.what);
        // A null message means only the result and the empty record are checked.
        if (c.message != nullptr) {
            EXPECT_EQ(mLog->count_containing(c.message), 1u) << c.what << mLog->dump();
        }
        // A failed load leaves no scope of children behind.
        EXPECT_EQ(db().find_scope_children(ref), nullptr) << c.what;
        db().release(ref, true);
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

// For each of three compute passes, the pass's shader is released and pipeline creation is made to
// fail. The load must then fail with that pass's message and free its payload. A later load, with
// the driver restored, must give the same bytes as an undisturbed load.
TEST_F(IblKindTest, AFailingPassFailsTheLoadWithItsMessageAndFreesThePayload) {
    const std::string path = write_hdr("sky.hdr", 64, 32, {1, 1, 1});
    struct Case {
        // A pointer to a ComputeShader* member of TextureProcessor, so processor().*c.shader
        // reaches the pass's field directly.
        ComputeShader* TextureProcessor::*shader;
        const char* message;
    };
    const Case cases[] = {
        {&TextureProcessor::mCdfCells, "IBL CDF generation failed for: "},
        {&TextureProcessor::mPrefilter, "IBL convolution failed for: "},
        {&TextureProcessor::mProjectSh, "IBL diffuse SH projection failed for: "},
    };
    // What a load without a failure gives.
    struct Maps {
        std::vector<uint8_t> radiance, prefiltered, cdf, sh;
        // -1 marks a Maps built from a load that was not Ready.
        int32_t level = -1;
    };
    // Copies every map's bytes out of the database so they can be compared after the asset is
    // released.
    const auto maps_of = [&](AssetRef ref) {
        Maps maps;
        const IblAsset* asset = ibl(ref);
        if (asset == nullptr) return maps;
        const TextureAsset& radiance = texture(asset->mRadiance);
        const TextureAsset& prefiltered = texture(asset->mPrefiltered);
        maps.radiance.assign(radiance.mBytes.data(), radiance.mBytes.data() + radiance.mBytes.size());
        maps.prefiltered.assign(prefiltered.mBytes.data(), prefiltered.mBytes.data() + prefiltered.mBytes.size());
        maps.cdf.assign(asset->mCdf.data(), asset->mCdf.data() + asset->mCdf.size());
        maps.sh.assign(asset->mSh.data(), asset->mSh.data() + asset->mSh.size());
        maps.level = asset->mCdfLevel;
        return maps;
    };
    // The reference load, made before any failure is injected.
    const AssetRef freshRef = load(path, kIblLayoutLongLat);
    const Maps fresh = maps_of(freshRef);
    ASSERT_FALSE(fresh.radiance.empty()) << mLog->dump();
    db().release(freshRef, true);
    ASSERT_EQ(db().asset_count(), 0u);
    for (const Case& c : cases) {
        // The pass's shader missing, and the driver failing it again when
        // the pass makes it once more: the load fails with the pass's message.
        release_compute_shader(&(processor().*c.shader));
        // A capture-less lambda, so it converts to the driver's function pointer. It nulls every
        // requested pipeline and reports host memory exhaustion.
        mDevice->mCreateComputePipelines = [](VkDevice, VkPipelineCache, uint32_t count, const VkComputePipelineCreateInfo*,
                                              const VkAllocationCallbacks*, VkPipeline* pipelines) {
            for (uint32_t i = 0; i < count; ++i) pipelines[i] = VK_NULL_HANDLE;
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        };
        mLog->clear();
        AssetRef ref = load(path, kIblLayoutLongLat);
        // Restored right after the failing load so the reload and teardown use the real driver.
        mDevice->mCreateComputePipelines = vkCreateComputePipelines;
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.message;
        EXPECT_EQ(record->result, EAssetResult::InvalidData) << c.message;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << c.message;
        // Exactly one message, the pass's text followed by the file's path.
        EXPECT_EQ(mLog->count(std::string(c.message) + path), 1u) << mLog->dump();
        db().release(ref, true);
        EXPECT_EQ(db().asset_count(), 0u) << c.message;
        // After the failure the field stays null, so the next load has to make the shader again.
        EXPECT_EQ(processor().*c.shader, nullptr) << c.message;

        // The driver making pipelines again (the failure was transient): the
        // next load makes the pass's shader and gives what a load without the
        // failure gives.
        mLog->clear();
        ref = load(path, kIblLayoutLongLat);
        const Maps again = maps_of(ref);
        EXPECT_EQ(mLog->error_count(), 0u) << c.message << mLog->dump();
        // Bytes must match the reference exactly: radiance, prefiltered map, CDF, SH and the CDF
        // level.
        EXPECT_EQ(again.radiance, fresh.radiance) << c.message;
        EXPECT_EQ(again.prefiltered, fresh.prefiltered) << c.message;
        EXPECT_EQ(again.cdf, fresh.cdf) << c.message;
        EXPECT_EQ(again.sh, fresh.sh) << c.message;
        EXPECT_EQ(again.level, fresh.level) << c.message;
        db().release(ref, true);
        EXPECT_EQ(db().asset_count(), 0u) << c.message;
    }
    // A refused submission fails the conversion, and its textures go.
    mDevice->mQueueSubmit = [](VkQueue, uint32_t, const VkSubmitInfo*, VkFence) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
    const AssetRef ref = load(path, kIblLayoutLongLat);
    mDevice->mQueueSubmit = vkQueueSubmit;
    expect_failed_and_empty(ref, EAssetResult::InvalidData, "refused submission");
    db().release(ref, true);
}

// Loading one path twice returns one asset. The second load's Column layout is not applied: the
// radiance map keeps the 64-wide lat-long shape.
TEST_F(IblKindTest, TheSameFileTwiceIsOneAssetWhateverTheLayout) {
    const std::string path = write_hdr("sky.hdr", 64, 32, {1, 1, 1});
    const AssetRef first = load(path, kIblLayoutLongLat);
    ASSERT_NE(ibl(first), nullptr) << mLog->dump();
    const AssetRef second = load(path, kIblLayoutColumn);
    EXPECT_EQ(second, first);
    // Two loads give a count of 2, so the first release keeps the asset Ready and only the second
    // empties the database.
    EXPECT_EQ(db().get_ref_count(first), 2);
    EXPECT_EQ(texture(ibl(first)->mRadiance).mWidth, 64u);
    db().release(first, true);
    EXPECT_NE(ibl(first), nullptr);
    db().release(first, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

// Every texel of a radiance map is convolved: a load's maps take their texels
// from one budget (here a 128-wide map and a 64-wide one), each built at
// half its width, or a quarter, ..., to fit what is left, and one for which
// not even a 64-wide map is left is refused before its image is decoded.
TEST_F(IblKindTest, MapsOfOneLoadAreBuiltWithinItsEnvironmentTexelsAndPastThemRefused) {
    LoadCeilings ceilings = db().load_ceilings();
    // 128 * 128 + 64 * 64 = 16384 + 4096 = 20480 texels for the whole load.
    ceilings[ELoadCount::EnvironmentTexels] = 128 * 128 + 64 * 64;
    db().set_load_ceilings(ceilings);
    const std::string paths[] = {write_hdr("a.hdr", 256, 128, {1, 1, 1}), write_hdr("b.hdr", 256, 128, {1, 1, 1}),
                                 write_hdr("c.hdr", 256, 128, {1, 1, 1})};
    std::vector<AssetRef> refs;
    {
        // The three loads inside this scope share one budget. Traced: a.hdr's 256-wide map needs
        // 65536 texels, more than 20480, so it is halved to 128 (16384), leaving 4096. b.hdr
        // halves to 64 (4096), leaving 0. c.hdr cannot get even 64 x 64 and is refused.
        ScopedLoadBudget budget;
        for (const std::string& path : paths) refs.push_back(load(path, kIblLayoutLongLat));
        EXPECT_TRUE(budget->refused());
        // The budget is marked as having refused a load, and its total is exactly the ceiling,
        // with nothing charged for the refused load.
        EXPECT_EQ(budget->total(ELoadCount::EnvironmentTexels), 128u * 128 + 64 * 64);
    }
    ASSERT_NE(ibl(refs[0]), nullptr) << mLog->dump();
    ASSERT_NE(ibl(refs[1]), nullptr) << mLog->dump();
    EXPECT_EQ(texture(ibl(refs[0])->mRadiance).mWidth, 128u);
    EXPECT_EQ(texture(ibl(refs[0])->mPrefiltered).mWidth, 128u);
    EXPECT_EQ(texture(ibl(refs[1])->mRadiance).mWidth, 64u);
    EXPECT_EQ(db().get_asset(refs[2])->status, EAssetStatus::Failed);
    EXPECT_EQ(mLog->count_containing("a 256-wide map is more than the load's environment maps may still take (128 wide); it is "
                                     "built 128 wide."),
              1u)
        << mLog->dump();
    // The refusal names c.hdr's path and the 20480-texel ceiling, once.
    EXPECT_EQ(mLog->count("Load of " + paths[2] +
                          " refused: it would make more than 20480 environment-map texels (radiance maps of 64 x 64 texels at "
                          "least), the most the device convolves in one load."),
              1u)
        << mLog->dump();
    for (AssetRef ref : refs) db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

// A scene load shares its texels out before building its maps (the load
// flags carry each map's share): a map is built no wider than its share,
// whatever is left of the load.
TEST_F(IblKindTest, AMapIsBuiltNoWiderThanTheLoadSharedOutToIt) {
    const std::string path = write_hdr("a.hdr", 256, 128, {1, 1, 1});
    // The 256 x 128 source would fit the load, but its share of 64, packed beside the layout by
    // ibl_flags, caps both maps at 64.
    const AssetRef ref = load(path, ibl_flags(kIblLayoutLongLat, 64));
    ASSERT_NE(ibl(ref), nullptr) << mLog->dump();
    EXPECT_EQ(texture(ibl(ref)->mRadiance).mWidth, 64u);
    EXPECT_EQ(texture(ibl(ref)->mPrefiltered).mWidth, 64u);
    db().release(ref, true);
    // The share holds beside the layout: a column of six 128-wide faces.
    const std::string column = write_hdr("c.hdr", 128, 768, {1, 1, 1});
    // Six 128-wide faces with a share of 64 give a 64-wide cube.
    const AssetRef cube = load(column, ibl_flags(kIblLayoutColumn, 64));
    ASSERT_NE(ibl(cube), nullptr) << mLog->dump();
    EXPECT_EQ(texture(ibl(cube)->mRadiance).mWidth, 64u);
    db().release(cube, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

}  // namespace
}  // namespace vorn
