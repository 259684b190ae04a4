// The rendering scene's parts on their own: scene lights, the camera
// manager, the transient pool, the acceleration-structure manager's dynamic
// set, the Gaussian-splat data and the voxel light field.

#include <gtest/gtest.h>

#include <cstring>

#include "assets/asset_db.h"
#include "assets/gaussian_splat.h"
#include "assets/light_field.h"
#include "core/half.h"
#include "core/quaternion.h"
#include "gfx/vulkan/vk_buffer.h"
#include "renderer/transient_pool.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/renderer/rendering_scene_fixture.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::EntryTableRecorder;

class SceneComponents : public test::RenderingSceneTest {
protected:
    // Builds a scene description with the requested counts and loads it. Light i gets intensity
    // i+1, environment map i gets multiplier i+2 and camera i gets spp i+1, so later checks can
    // tell records apart by these values. The file name carries the current size of mScenes, which
    // keeps successive scenes in one test from sharing a name as that count changes.
    SceneInstance* scene_with(uint32_t lights, uint32_t envMaps, uint32_t cameras) {
        SceneAsset description(allocator());
        for (uint32_t i = 0; i < lights; ++i) {
            LightAsset light;
            light.type = ELightType::Point;
            light.intensity = float(i + 1);
            description.lightArray.push_back(light);
        }
        for (uint32_t i = 0; i < envMaps; ++i) {
            EnvironmentMapAsset envMap;
            envMap.multiplier = float(i + 2);
            description.envMapArray.push_back(envMap);
        }
        for (uint32_t i = 0; i < cameras; ++i) {
            CameraAsset camera;
            camera.spp = i + 1;
            description.cameraArray.push_back(camera);
        }
        return load_scene(write_scene(description, "scene" + std::to_string(mScenes.size()) + ".json"));
    }
};

TEST_F(SceneComponents, LightBuffersGrowWithSlackAndAreNeverReplacedBySmallerOnes) {
    SceneInstance* three = scene_with(3, 0, 0);
    ASSERT_NE(three, nullptr);
    SceneLights& lights = mScene->lights();
    // The recorder is created before build and upload so that every copy command they issue is
    // counted.
    EntryTableRecorder recorder;
    lights.build(*three, mScene->textures());
    run([&](CommandBuffer* commands) { lights.upload(commands); });
    // With three lights the light buffer is already larger than three records. These sizes are
    // what the smaller scene below must not shrink.
    EXPECT_EQ(get_buffer_size(lights.light_buffer()), 704u);
    EXPECT_EQ(get_buffer_size(lights.env_light_buffer()), 200u);
    // The update buffer's 904 bytes are the light buffer's 704 plus the environment buffer's 200,
    // so one staging buffer holds both sets of records.
    EXPECT_EQ(get_buffer_size(lights.update_buffer()), 904u);
    // With no environment maps in this scene, only the light records are copied to the device.
    ASSERT_EQ(recorder.count("cmdb_copy_buffer"), 1u) << "only the lights are copied";
    EXPECT_EQ(recorder.calls_of("cmdb_copy_buffer")[0]->argument(3).as<GraphicsBuffer*>(), lights.light_buffer());
    // The third light (i = 2) was given intensity 3, and that value reaches its radiance.
    EXPECT_EQ(read_back_as<GPULight>(lights.light_buffer(), 3)[2].radiance[0], 3.0f);

    // A smaller scene keeps the buffers.
    GraphicsBuffer* kept = lights.light_buffer();
    SceneInstance* one = scene_with(1, 0, 0);
    lights.build(*one, mScene->textures());
    run([&](CommandBuffer* commands) { lights.upload(commands); });
    // The pointer is compared and not just the size: rebuilding for one light must reuse the same
    // buffer.
    EXPECT_EQ(lights.light_buffer(), kept);
    EXPECT_EQ(get_buffer_size(lights.light_buffer()), 704u);

    // No lights, two environments: the environment records follow one
    // light's worth of room.
    SceneInstance* skies = scene_with(0, 2, 0);
    lights.build(*skies, mScene->textures());
    run([&](CommandBuffer* commands) { lights.upload(commands); });
    // Two environment records are read from the update buffer at offset 64. That is after one
    // light record's room, even though this scene has no lights.
    const std::vector<GPUEnvLight> staged = read_back_as<GPUEnvLight>(lights.update_buffer(), 2, 64);
    // Environment map i = 1 was given multiplier 1 + 2 = 3.
    EXPECT_EQ(staged[1].get_intensity(), 3.0f);
    // The environment asset names no radiance texture, and the record carries -1 for that.
    EXPECT_EQ(staged[0].radianceTexture, -1);
    EXPECT_EQ(read_back_as<GPUEnvLight>(lights.env_light_buffer(), 2)[1].get_intensity(), 3.0f);

    // None of either: one record each, created once.
    lights.release_buffers();
    SceneInstance* empty = scene_with(0, 0, 0);
    lights.build(*empty, mScene->textures());
    // Cleared here so that only this upload's commands are counted.
    recorder.clear();
    run([&](CommandBuffer* commands) { lights.upload(commands); });
    EXPECT_EQ(get_buffer_size(lights.light_buffer()), 64u);
    EXPECT_EQ(get_buffer_size(lights.env_light_buffer()), 100u);
    // Nothing is staged when there is neither a light nor an environment map, so no update buffer
    // exists and no copy is issued.
    EXPECT_EQ(lights.update_buffer(), nullptr);
    EXPECT_EQ(recorder.count("cmdb_copy_buffer"), 0u);
}

TEST_F(SceneComponents, CameraSlotsEndWithTheMainCamera) {
    CameraManager& cameras = mScene->cameras();
    SceneInstance* none = scene_with(0, 0, 0);
    cameras.build(*none, mScene->textures());
    EntryTableRecorder recorder;
    run([&](CommandBuffer* commands) { cameras.upload_all(commands); });
    // A scene without cameras still has one slot, for the main camera.
    EXPECT_EQ(cameras.slot_count(), 1u);
    EXPECT_EQ(get_buffer_size(cameras.camera_buffer()), 384u);
    // upload_all copies nothing in this case; the main camera's slot is written separately by
    // upload_main_camera below.
    EXPECT_EQ(recorder.count("cmdb_copy_buffer"), 0u);
    run([&](CommandBuffer* commands) { cameras.upload_main_camera(commands); });
    EXPECT_EQ(read_back_as<GPUCamera>(cameras.camera_buffer(), 1)[0].get_spp(), 1u);

    SceneInstance* two = scene_with(0, 0, 2);
    // Clearing the texture registry makes sampler registration start over, so the sampler indices
    // checked below are 0.
    mScene->textures().clear();
    cameras.build(*two, mScene->textures());
    // The main camera is edited before upload_all, so frame index 9 must show up in its slot after
    // the upload.
    cameras.edit_camera(kMainCameraIndex).set_frame_index(9);
    run([&](CommandBuffer* commands) { cameras.upload_all(commands); });
    // Two scene cameras plus the main camera, which takes the last slot.
    ASSERT_EQ(cameras.slot_count(), 3u);
    const std::vector<GPUCamera> slots = read_back_as<GPUCamera>(cameras.camera_buffer(), 3);
    EXPECT_EQ(slots[0].get_spp(), 1u);
    EXPECT_EQ(slots[1].get_spp(), 2u);
    // The main camera is written with the rest, its sampler registered like theirs.
    EXPECT_EQ(slots[2].get_frame_index(), 9u);
    EXPECT_EQ(slots[2].samplerIndex, 0);
    EXPECT_EQ(slots[2].lutIndex, -1);
    EXPECT_EQ(slots[2].distortionIndex, -1);
    // The scene camera and the main camera both resolve to sampler index 0.
    EXPECT_EQ(slots[0].samplerIndex, 0);

    mLog->clear();
    // Index 2 is outside the two scene cameras. The call logs the bounds assertion once and hands
    // back the main camera instead of an out-of-range entry.
    GPUCamera& fallback = cameras.edit_camera(2);
    EXPECT_EQ(&fallback, &cameras.edit_camera(kMainCameraIndex));
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 1u);
}

TEST_F(SceneComponents, TheTransientPoolHandsOutSlotsOfOneDescription) {
    TransientPool pool(allocator());
    // The pool works against a 1001 × 1001 target, an odd size that shows how the divisor rounds.
    pool.init(mDevice, 1001, 1001);
    TransientResource first = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 2);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.slot, 0);
    uint32_t width = 0, height = 0, layers = 0;
    get_render_texture_size(first.texture(), &width, &height, &layers);
    // 1001 / 2 gives 501, so the divided size rounds up.
    EXPECT_EQ(width, 501u);
    EXPECT_EQ(height, 501u);
    RenderTexture* texture = first.texture();
    pool.release(first);
    EXPECT_TRUE(first.empty());
    // Release resets the handle: the key becomes all ones and the slot becomes 255, which is what
    // empty() reports on.
    EXPECT_EQ(first.key, ~0ull);
    EXPECT_EQ(first.slot, 255);
    TransientResource again = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 2);
    // The same description gets back the freed slot 0 and its existing texture.
    EXPECT_EQ(again.texture(), texture);
    EXPECT_EQ(again.slot, 0);
    // While slot 0 is held, the next acquire of the same description takes slot 1 with a separate
    // texture.
    TransientResource second = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 2);
    EXPECT_EQ(second.slot, 1);
    EXPECT_NE(second.texture(), texture);

    // Divisor 0 is 1.
    TransientResource whole = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 0);
    get_render_texture_size(whole.texture(), &width, &height, &layers);
    EXPECT_EQ(width, 1001u);
    TransientResource one = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 1);
    // Divisors 0 and 1 map to the same key. Because whole already holds slot 0, the second handle
    // gets slot 1.
    EXPECT_EQ(one.key, whole.key);
    EXPECT_EQ(one.slot, 1);

    // Sixteen at once, and no seventeenth.
    std::vector<TransientResource> buffers;
    // Fills every slot of one buffer description, numbered 0 to kTransientPoolSlots − 1, so the
    // last is 15.
    for (uint32_t i = 0; i < kTransientPoolSlots; ++i) buffers.push_back(pool.acquire_buffer(256, 4, EBufferFlags::None, EBufferUsage::DeviceLocal));
    EXPECT_EQ(buffers.back().slot, 15);
    EXPECT_EQ(get_buffer_size(buffers[3].buffer()), 256u);
    mLog->clear();
    // A seventeenth acquire of the same description returns an empty handle and logs the quoted
    // message, even though the resource here is a buffer.
    TransientResource refused = pool.acquire_buffer(256, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(mLog->count("Pool is out of render texture of a given type."), 1u);
    pool.release(buffers[7]);
    // Freeing slot 7 makes it the one handed out next.
    EXPECT_EQ(pool.acquire_buffer(256, 4, EBufferFlags::None, EBufferUsage::DeviceLocal).slot, 7);

    // A resize drops everything; the next acquire has the new size.
    pool.resize(64, 32);
    TransientResource resized = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RGBA8_UNORM, 2);
    EXPECT_EQ(resized.slot, 0);
    get_render_texture_size(resized.texture(), &width, &height, &layers);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 16u);
    pool.shutdown();
}

TEST_F(SceneComponents, TheDynamicSetKeepsOneEntryPerStructureAndFillsHolesFromTheEnd) {
    // The stride is 48 bytes, which is 12 floats. The three vertices start at floats 0, 12 and 24,
    // giving (0,0,0), (1,0,0) and (0,1,0). The floats not written are zero.
    const float vertices[3 * 12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const uint32_t indices[3] = {0, 1, 2};
    GraphicsBuffer* vertexBuffer = create_buffer(mDevice, sizeof(vertices), 48, EBufferUsage::DeviceLocal,
                                                 EBufferFlags::AccelerationStructureInput, "v");
    GraphicsBuffer* indexBuffer = create_buffer(mDevice, sizeof(indices), 4, EBufferUsage::DeviceLocal,
                                                EBufferFlags::AccelerationStructureInput, "i");
    write_device(vertexBuffer, 0, vertices, sizeof(vertices));
    write_device(indexBuffer, 0, indices, sizeof(indices));
    AccelerationStructureManager manager(allocator());
    manager.set_device(mDevice);
    // Bottom-level structures are numbered 0, 1 and 2 in creation order.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(manager.create_blas(vertexBuffer, 2, indexBuffer, 1, 0), int32_t(i));
    EXPECT_EQ(manager.create_tlas(1), 0);
    manager.set_blas_dynamic(0, true);
    manager.set_blas_dynamic(1, true);
    // Marking 1 dynamic a second time adds no duplicate, so the count stays 3.
    manager.set_blas_dynamic(1, true);
    manager.set_blas_dynamic(2, true);
    ASSERT_EQ(manager.dynamic_count(), 3u);
    // Removing entry 1 from [0,1,2] moves the last entry, 2, into the hole, which gives [0,2].
    manager.set_blas_dynamic(1, false);
    ASSERT_EQ(manager.dynamic_count(), 2u);
    EXPECT_EQ(manager.dynamic_list()[0], manager.get_blas(0));
    EXPECT_EQ(manager.dynamic_list()[1], manager.get_blas(2));
    // Removing a structure that is not in the set leaves the set unchanged.
    manager.set_blas_dynamic(1, false);  // not in the set: nothing
    manager.set_blas_dynamic(0, false);
    manager.set_blas_dynamic(2, false);
    EXPECT_EQ(manager.dynamic_count(), 0u);
    // The set works again after emptying, with the moved entry's position right.
    manager.set_blas_dynamic(2, true);
    manager.set_blas_dynamic(0, true);
    manager.set_blas_dynamic(2, false);
    ASSERT_EQ(manager.dynamic_count(), 1u);
    EXPECT_EQ(manager.dynamic_list()[0], manager.get_blas(0));
    mLog->clear();
    // The call trips the bounds assertion once, and the log checks for exactly that one message.
    manager.bind_instance(0, 0, 7);
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 1u);
    {
        EntryTableRecorder recorder;
        // Building all structures and the dynamic ones together still issues one batch with each
        // of the three structures once.
        run([&](CommandBuffer* commands) { manager.build(commands, kBuildAllBlas | kBuildDynamicBlas); });
        ASSERT_EQ(recorder.count("cmdb_build_blas_batch"), 1u) << "every structure once, not the dynamic ones again";
        EXPECT_EQ(recorder.calls_of("cmdb_build_blas_batch")[0]->argument(1).elements.size(), 3u);
    }
    manager.shutdown();
    // Shutdown leaves no bottom-level structures behind.
    EXPECT_EQ(manager.blas_count(), 0u);
    destroy_buffer(vertexBuffer);
    destroy_buffer(indexBuffer);
}

// ---- Gaussian splats and the voxel light field ----

class LightFields : public SceneComponents {
protected:
    // Writes the splats as a binary little-endian PLY into the test directory. It returns the name
    // so it can be used as a light field uri.
    std::string write_splats(const std::string& name, const std::vector<test::PlySplat>& splats) {
        const std::string bytes =
            test::ply_bytes("binary_little_endian", {test::ply_splat_element(splats, test::first_indices(45))});
        mDir.write(name, bytes);
        return name;
    }
    // Serializes a one-node sparse grid centred at (1,0,0) with aux value 5 and corner values −2
    // to 5. Only extent varies between callers, so each grid can be identified by it.
    std::string write_grid(const std::string& name, float extent) {
        SparseGrid grid(allocator());
        grid.center = {1.0f, 0.0f, 0.0f};
        grid.extent = extent;
        grid.auxValue = 5;
        grid.mortonCodes.push_back(0);
        grid.levels.push_back(1);
        for (uint32_t k = 0; k < 8; ++k) grid.cornerValues.push_back(float(k) - 2.0f);
        grid.shCoefficients.push_back({0.5f, 0.25f, 0.125f});
        Vector<uint8_t> bytes(allocator());
        EXPECT_TRUE(append_light_field(bytes, grid));
        mDir.write(name, std::string(bytes.begin(), bytes.end()));
        return name;
    }
    LightFieldAsset light_field(ELightFieldType type, const std::string& file) {
        LightFieldAsset lightField;
        lightField.type = type;
        lightField.uri = intern(file.c_str());
        return lightField;
    }
    // Reads the loaded asset's raw buffer as a GaussianFieldAsset, so the test compares against
    // the splats as loaded rather than the PLY input.
    const GaussianFieldAsset& field(AssetRef ref) {
        return *reinterpret_cast<const GaussianFieldAsset*>(AssetDB::get_instance()->get_data(ref)->mBuff.data);
    }
};

TEST_F(LightFields, SplatsMoveToWorldSpaceUnderTheirLightFieldsChunk) {
    std::vector<test::PlySplat> splats(2);
    splats[0].position = {1.0f, 1.0f, 1.0f};
    splats[0].dc = {0.5f, -0.25f, 1.0f};
    splats[0].rest.assign(45, 0.125f);
    splats[1].position = {-2.0f, 0.0f, 3.0f};
    splats[1].rest.assign(45, -0.5f);
    write_splats("field.ply", splats);
    write_grid("grid.lf", 0.5f);

    SceneAsset description(allocator());
    // A sparse grid first: its chunk stays zero and the splats name chunk 1.
    description.lightFieldArray.push_back(light_field(ELightFieldType::SparseGrid, "grid.lf"));
    LightFieldAsset gaussian = light_field(ELightFieldType::GaussianField, "field.ply");
    gaussian.position = {1.0f, 0.0f, 0.0f};
    gaussian.scale = {2.0f, 2.0f, 2.0f};
    gaussian.tint = {0.5f, 1.0f, 1.0f};
    description.lightFieldArray.push_back(gaussian);
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    load(*scene);

    GaussianSplatScene& data = mScene->splats();
    ASSERT_EQ(data.splat_count(), 2u);
    ASSERT_EQ(data.chunk_count(), 2u);
    // lightFields[1] is the Gaussian field added second.
    const GaussianFieldAsset& source = field(scene->lightFields[1]->lightField.uri);
    const std::vector<GaussianSplat> gpu = read_back_as<GaussianSplat>(data.splat_buffer(), 2);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const GaussianSplat& in = source.splats[i];
        // World position is the source position scaled by 2 and then shifted by (1,0,0). For
        // example, a source position of (1,1,1) would end up at (3,2,2).
        const float3 expected = float3{in.position[0], in.position[1], in.position[2]} * 2.0f + float3{1.0f, 0.0f, 0.0f};
        EXPECT_TRUE(test::near(float3{gpu[i].position[0], gpu[i].position[1], gpu[i].position[2]}, expected, 1e-6f));
        EXPECT_EQ(std::memcmp(gpu[i].rotation, in.rotation, sizeof(in.rotation)), 0);
        EXPECT_EQ(std::memcmp(gpu[i].scale, in.scale, sizeof(in.scale)), 0);
        // instanceIndex is the Gaussian field's position in the light field list.
        EXPECT_EQ(gpu[i].instanceIndex, 1u);
        EXPECT_EQ(gpu[i].opacity, in.opacity);
        // Red halves, green and blue keep theirs.
        EXPECT_EQ(gpu[i].shRest[0], float_to_half(half_to_float(in.shRest[0]) * 0.5f));
        EXPECT_EQ(gpu[i].shRest[1], in.shRest[1]);
        // The expected value adds and then subtracts the same constant. With the green tint at 1,
        // the stored DC must equal exactly the value that float round trip produces.
        EXPECT_EQ(gpu[i].shDC[1], float_to_half((half_to_float(in.shDC[1]) + 1.7724538f) - 1.7724538f));
    }
    const std::vector<SplatChunk> chunks = read_back_as<SplatChunk>(data.chunk_buffer(), 2);
    // The sparse grid's chunk stays all zero.
    EXPECT_EQ(chunks[0].scale, (float3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(chunks[1].scale, (float3{2.0f, 2.0f, 2.0f}));
    // No rotation was set, so row 1 of the scaled rotation is the y axis times the scale of 2.
    EXPECT_EQ(chunks[1].scaleRotation[1], (float3{0.0f, 2.0f, 0.0f}));

    // The sparse grid is the light field on show.
    VoxelLightFieldData& voxels = mScene->light_field();
    ASSERT_TRUE(voxels.has_data());
    const LightFieldOctree& octree = *voxels.octree();
    // The device node and voxel buffers must match the CPU octree byte for byte.
    EXPECT_EQ(read_back(voxels.node_buffer(), octree.nodes.size() * 8),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(octree.nodes.data()),
                                   reinterpret_cast<const uint8_t*>(octree.nodes.data()) + octree.nodes.size() * 8));
    EXPECT_EQ(read_back(voxels.voxel_buffer(), octree.voxels.size() * 104),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(octree.voxels.data()),
                                   reinterpret_cast<const uint8_t*>(octree.voxels.data()) + octree.voxels.size() * 104));
    EXPECT_EQ(voxels.properties().extent, 0.5f);
    EXPECT_EQ(voxels.properties().auxValue, 5u);
    // The translation row is the negated grid centre, (1,0,0) becoming (−1,0,0).
    EXPECT_EQ(voxels.properties().world[3], (float4{-1.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(LightFields, OnlyTheFirstSparseGridShowsAndALoadWithoutOneClearsIt) {
    write_grid("first.lf", 0.5f);
    write_grid("second.lf", 4.0f);
    SceneAsset description(allocator());
    description.lightFieldArray.push_back(light_field(ELightFieldType::SparseGrid, "first.lf"));
    description.lightFieldArray.push_back(light_field(ELightFieldType::SparseGrid, "second.lf"));
    SceneInstance* grids = load_scene(write_scene(description, "grids.json"));
    ASSERT_NE(grids, nullptr);
    load(*grids);
    ASSERT_TRUE(mScene->light_field().has_data());
    // Extent 0.5 identifies first.lf; second.lf was written with extent 4.
    EXPECT_EQ(mScene->light_field().properties().extent, 0.5f);

    SceneAsset plain(allocator());
    plain.instanceArray.push_back(test::primitive_instance(EPrimitiveType::Box, {}));
    SceneInstance* without = load_scene(write_scene(plain, "plain.json"));
    ASSERT_NE(without, nullptr);
    load(*without);
    // Loading a scene with no sparse grid clears the voxel data and frees its node buffer rather
    // than keeping the previous scene's.
    EXPECT_FALSE(mScene->light_field().has_data());
    EXPECT_EQ(mScene->light_field().node_buffer(), nullptr);
    // Still one zeroed splat and one zeroed chunk for the splatting pass.
    EXPECT_EQ(get_buffer_size(mScene->splats().splat_buffer()), 144u);
    EXPECT_EQ(get_buffer_size(mScene->splats().chunk_buffer()), 84u);
}

TEST_F(LightFields, ALightFieldThatFailedToLoadContributesNothing) {
    std::vector<test::PlySplat> splats(1);
    write_splats("good.ply", splats);
    mDir.write("broken.ply", "ply\nformat nonsense\n");
    mDir.write("broken.lf", "not a grid");
    SceneAsset description(allocator());
    description.lightFieldArray.push_back(light_field(ELightFieldType::GaussianField, "broken.ply"));
    description.lightFieldArray.push_back(light_field(ELightFieldType::SparseGrid, "broken.lf"));
    description.lightFieldArray.push_back(light_field(ELightFieldType::GaussianField, "good.ply"));
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    mLog->clear();
    load(*scene);
    // Both broken files must report a failed uri. The log dump is printed on failure.
    EXPECT_GE(mLog->count_containing("Failed to load uri: "), 2u) << mLog->dump();
    EXPECT_EQ(mScene->splats().splat_count(), 1u);
    // There are three chunks, one for each light field including the two that failed, while only
    // the good file contributes a splat.
    EXPECT_EQ(mScene->splats().chunk_count(), 3u);
    // The good file is third in the list, so its splat carries instanceIndex 2.
    EXPECT_EQ(read_back_as<GaussianSplat>(mScene->splats().splat_buffer(), 1)[0].instanceIndex, 2u);
    // The only sparse grid failed to load, so no voxel light field is shown.
    EXPECT_FALSE(mScene->light_field().has_data());
}

}  // namespace
}  // namespace vorn
