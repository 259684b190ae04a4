// A generated scene on the GPU: every buffer against the CPU arrays and
// those against records worked out by hand, ray queries against the
// instances' analytic positions, and what the scene asks of the graphics
// layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "assets/asset_db.h"
#include "assets/ibl_kind.h"
#include "assets/mesh_asset.h"
#include "core/colour_packing.h"
#include "core/half.h"
#include "core/matrix.h"
#include "core/transform.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/transient_pool.h"
#include "tests/renderer/rendering_scene_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;
using test::Ray;
using test::RayHit;

constexpr float kPi = 3.14159265f;
const quaternion kQuarterTurnY = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, kPi / 2.0f);

template <class T>
std::vector<uint8_t> bytes_of(const Vector<T>& list) {
    const auto* first = reinterpret_cast<const uint8_t*>(list.data());
    return std::vector<uint8_t>(first, first + uint64_t(list.size()) * sizeof(T));
}

template <class T>
std::vector<uint8_t> bytes_of(const T& record) {
    const auto* first = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(first, first + sizeof(T));
}

class GeneratedScene : public test::RenderingSceneTest {
protected:
    // Two boxes (the second turned a quarter about Y, scaled, with a material
    // override) and a plane; a spot, a point and an area light; one
    // environment map; two cameras.
    SceneInstance* load_generated_scene() {
        write_texture("albedo.png", 0xFF0000FFu);
        write_texture("arm.png", 0xFF00FF00u);
        write_environment("sky.hdr");

        SceneAsset description(allocator());
        description.version = 1;
        description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, 0.0f}));
        InstanceAsset turned = primitive_instance(EPrimitiveType::Box, {5.0f, 0.0f, 0.0f}, kQuarterTurnY, {2.0f, 1.0f, 0.5f});
        MaterialAsset& override = turned.matOverride;
        override.set(EMaterialProperty::AlbedoColor);
        override.albedoColor = {0.5f, 0.25f, 0.0f, 1.0f};
        override.set(EMaterialProperty::Opacity);
        override.opacity = EMaterialOpacity::Transparent;
        override.set(EMaterialProperty::Sidedness);
        override.sidedness = EMaterialSidedness::Double;
        override.set(EMaterialProperty::AlbedoTexture);
        override.albedoTexture = intern("albedo.png");
        override.set(EMaterialProperty::ArmTexture);
        override.armTexture = intern("arm.png");
        description.instanceArray.push_back(turned);
        description.instanceArray.push_back(primitive_instance(EPrimitiveType::Plane, {-5.0f, -1.0f, 0.0f}, {}, {2.0f, 1.0f, 2.0f}));

        LightAsset spot;
        spot.type = ELightType::Spot;
        spot.color = {1.0f, 0.5f, 0.25f};
        spot.intensity = 4.0f;
        spot.spot().position = {1.0f, 2.0f, 3.0f};
        spot.spot().direction = {0.0f, -2.0f, 0.0f};
        spot.spot().range = 10.0f;
        spot.spot().innerAngle = 30.0f;
        spot.spot().outerAngle = 45.0f;
        description.lightArray.push_back(spot);
        LightAsset point;
        point.type = ELightType::Point;
        point.shadow = false;
        point.point().position = {0.0f, 4.0f, 0.0f};
        point.point().range = 6.0f;
        description.lightArray.push_back(point);
        LightAsset area;
        area.type = ELightType::Area;
        area.area().position = {0.0f, 5.0f, 1.0f};
        description.lightArray.push_back(area);

        EnvironmentMapAsset sky;
        sky.texture = intern("sky.hdr");
        sky.multiplier = 1.5f;
        sky.rotation = 90.0f;
        description.envMapArray.push_back(sky);

        CameraAsset first;
        first.position = {0.0f, 1.0f, 5.0f};
        first.resolution = {320, 200};
        description.cameraArray.push_back(first);
        CameraAsset second;
        second.rotation = kQuarterTurnY;
        second.spp = 8;
        description.cameraArray.push_back(second);

        SceneInstance* scene = load_scene(write_scene(description));
        EXPECT_NE(scene, nullptr) << mLog->dump();
        return scene;
    }

    const MeshAsset& mesh(AssetRef ref) { return *mesh_from_data(*AssetDB::get_instance()->get_data(ref)); }
};

uint32_t blocks_of(uint32_t vertices) { return (vertices + 127) / 128; }
uint32_t meshlets_of(const MeshAsset& mesh) {
    uint32_t count = 0;
    for (const Submesh& submesh : mesh.submeshes) count += submesh.count / 64;
    return count;
}

TEST_F(GeneratedScene, EveryBufferHoldsTheRecordsWorkedOutByHand) {
    SceneInstance* scene = load_generated_scene();
    ASSERT_NE(scene, nullptr);
    mLog->clear();
    load(*scene);
    // The area light is reported and keeps its slot.
    EXPECT_EQ(mLog->count("Rendering Scene: Light type not supported."), 1u);
    EXPECT_EQ(mLog->assertion_count(), 1u) << mLog->dump();

    const MeshAsset& box = mesh(scene->instances[0]->mesh);
    const MeshAsset& plane = mesh(scene->instances[2]->mesh);
    ASSERT_EQ(scene->instances[0]->mesh, scene->instances[1]->mesh);
    const uint32_t boxBlocks = blocks_of(box.vertices.size());
    const uint32_t boxMeshlets = meshlets_of(box), planeMeshlets = meshlets_of(plane);

    // Vertices: each mesh once, padded to whole blocks.
    std::vector<Vertex> vertices((boxBlocks + blocks_of(plane.vertices.size())) * 128, Vertex{});
    std::copy(box.vertices.begin(), box.vertices.end(), vertices.begin());
    std::copy(plane.vertices.begin(), plane.vertices.end(), vertices.begin() + boxBlocks * 128);
    ASSERT_EQ(mScene->vertices().size(), vertices.size());
    EXPECT_EQ(std::memcmp(mScene->vertices().data(), vertices.data(), vertices.size() * sizeof(Vertex)), 0);
    // Meshlet indices are global.
    std::vector<uint32_t> indices(box.indices.begin(), box.indices.end());
    for (uint32_t index : plane.indices) indices.push_back(boxBlocks * 128 + index);
    EXPECT_EQ(std::vector<uint32_t>(mScene->meshlets().begin(), mScene->meshlets().end()), indices);

    // Materials: the primitives' default material, and it merged with the
    // override; the same pair on two meshes is one record.
    ASSERT_EQ(mScene->materials().size(), 2u);
    const GPUMaterial& plain = mScene->materials()[0];
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(plain.albedo, 0xFFFFFFFFu);
    EXPECT_EQ(bytes_of(plain)[20], 255);
    EXPECT_EQ(bytes_of(plain)[22], 127);
    for (int32_t texture : {plain.albedoTexture, plain.armTexture, plain.normalTexture, plain.emissionTexture}) EXPECT_EQ(texture, -1);
    EXPECT_EQ(plain.samplerIndex, 0) << "the scene's default sampler";
    const GPUMaterial& overridden = mScene->materials()[1];
    EXPECT_EQ(overridden.flags, 0b101u);
    EXPECT_EQ(overridden.albedo, 127u | 63u << 8 | 255u << 24);
    EXPECT_EQ(overridden.metalness, 255) << "an ARM override implies a metallic material";
    // The environment's two maps come first, then the override's textures.
    EXPECT_EQ(overridden.albedoTexture, 2);
    EXPECT_EQ(overridden.armTexture, 3);
    EXPECT_EQ(overridden.normalTexture, -1);

    // Instances: one per meshlet, the entity's run after the one before.
    std::vector<GPUInstance> instances;
    for (uint32_t k = 0; k < boxMeshlets; ++k) instances.push_back({0, k, 0, 0, 0});
    for (uint32_t k = 0; k < boxMeshlets; ++k) instances.push_back({1, k, 1, 0b101, 0});
    for (uint32_t k = 0; k < planeMeshlets; ++k) instances.push_back({2, boxMeshlets + k, 0, 0, 0});
    ASSERT_EQ(mScene->instances().size(), instances.size());
    EXPECT_EQ(std::memcmp(mScene->instances().data(), instances.data(), instances.size() * sizeof(GPUInstance)), 0);

    // Entities.
    ASSERT_EQ(mScene->entities().size(), 3u);
    const GPUEntity& turned = mScene->entities()[1];
    EXPECT_EQ(turned.world, float4x4_from_trs({5.0f, 0.0f, 0.0f}, kQuarterTurnY, {2.0f, 1.0f, 0.5f}));
    EXPECT_EQ(turned.inverseWorld, float4x4_inverse(turned.world));
    EXPECT_EQ(turned.scale[0], 2.0f);
    EXPECT_EQ(turned.get_mesh(), scene->instances[1]->mesh);
    EXPECT_EQ(turned.meshletCount, boxMeshlets);
    EXPECT_EQ(turned.firstInstance, boxMeshlets);
    EXPECT_EQ(turned.blockCount, boxBlocks);
    EXPECT_EQ(turned.firstBlock, 0u);
    const GPUEntity& flat = mScene->entities()[2];
    EXPECT_EQ(flat.firstBlock, boxBlocks);
    EXPECT_EQ(flat.firstInstance, 2 * boxMeshlets);
    EXPECT_EQ(flat.deformable, 0u);
    EXPECT_EQ(flat.activeTriangles, 0u);

    // The buffers hold the arrays byte for byte.
    EXPECT_EQ(read_back(mScene->vertex_buffer(), vertices.size() * sizeof(Vertex)), bytes_of(mScene->vertices()));
    EXPECT_EQ(read_back(mScene->meshlet_buffer(), indices.size() * 4), bytes_of(mScene->meshlets()));
    EXPECT_EQ(read_back(mScene->instance_buffer(), instances.size() * sizeof(GPUInstance)), bytes_of(mScene->instances()));
    EXPECT_EQ(read_back(mScene->entity_buffer(), 3 * sizeof(GPUEntity)), bytes_of(mScene->entities()));
    EXPECT_EQ(read_back(mScene->material_buffer(), 2 * sizeof(GPUMaterial)), bytes_of(mScene->materials()));

    // Lights.
    const Vector<GPULight>& lights = mScene->lights().lights();
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0].typeAndFlags, 2u | 8u);
    EXPECT_FLOAT_EQ(lights[0].innerAngle, 0.5235988f);
    EXPECT_FLOAT_EQ(lights[0].outerAngle, 0.7853982f);
    EXPECT_EQ(lights[0].direction[1], -1.0f);
    EXPECT_EQ(lights[0].radiance[0], 4.0f);
    EXPECT_EQ(lights[1].typeAndFlags, 1u);
    EXPECT_EQ(lights[1].range, 6.0f);
    EXPECT_EQ(lights[2].typeAndFlags, 3u | 8u);
    EXPECT_EQ(lights[2].position[1], 5.0f);
    EXPECT_EQ(read_back(mScene->lights().light_buffer(), 3 * sizeof(GPULight)), bytes_of(lights));

    // The environment: the IBL's maps, its CDF and the clamped sampler.
    const auto* ibl = reinterpret_cast<const IblAsset*>(AssetDB::get_instance()->get_data(scene->envMaps[0]->envMap.texture)->mBuff.data);
    ASSERT_NE(ibl, nullptr);
    const GPUEnvLight& env = mScene->lights().env_lights()[0];
    EXPECT_EQ(env.intensity, float_to_half(1.5f));
    EXPECT_EQ(env.rotation, float_to_half(90.0f * 3.1415927f / 180.0f));
    EXPECT_EQ(env.radianceTexture, 0);
    EXPECT_EQ(env.prefilteredTexture, 1);
    EXPECT_EQ(env.cdf, 0);
    EXPECT_EQ(env.samplerIndex, 1);
    EXPECT_EQ(env.samplingLevel, uint8_t(ibl->mCdfLevel));
    EXPECT_EQ(std::memcmp(env.sh, ibl->mSh.data(), 54), 0);
    EXPECT_EQ(read_back(mScene->lights().env_light_buffer(), sizeof(GPUEnvLight)), bytes_of(env));
    ASSERT_EQ(ibl->mCdf.size(), kEnvMapCdfBytes);
    EXPECT_EQ(read_back(mScene->textures().cdf_buffer(), kEnvMapCdfBytes), std::vector<uint8_t>(ibl->mCdf.begin(), ibl->mCdf.end()));

    // Cameras: the scene's in order, then the main camera, each with the
    // clamped sampler and no tables.
    ASSERT_EQ(mScene->cameras().slot_count(), 3u);
    const std::vector<GPUCamera> cameras = read_back_as<GPUCamera>(mScene->cameras().camera_buffer(), 3);
    for (uint32_t slot = 0; slot < 3; ++slot) {
        GPUCamera expected = {};
        GPUCamera::fill(slot < 2 ? scene->cameras[slot]->camera : CameraAsset{}, default_camera_profile(), expected);
        expected.set_sampler_index(1);
        expected.set_lut_index(-1);
        EXPECT_EQ(bytes_of(cameras[slot]), bytes_of(expected)) << "slot " << slot;
    }

    // The bindless lists: every slot filled.
    EXPECT_EQ(mScene->textures().texture2d_count(), 4u);
    EXPECT_EQ(mScene->textures().sampler_count(), 2u);
    for (uint32_t i = 0; i < mScene->textures().texture2d_count(); ++i) EXPECT_NE(mScene->textures().textures2d()[i], nullptr);
}

TEST_F(GeneratedScene, RaysHitEachInstanceWhereItStandsAndWhereItMoves) {
    SceneInstance* scene = load_generated_scene();
    ASSERT_NE(scene, nullptr);
    load(*scene);
    const float3 down = {0.0f, -1.0f, 0.0f};
    const std::vector<Ray> rays = {
        {{0.0f, 10.0f, 0.0f}, down},      // the first box's top at y = 0.5
        {{5.0f, 10.0f, 0.9f}, down},      // the turned box: its long side now runs along z
        {{5.4f, 10.0f, 0.0f}, down},      // past the turned box's short side: a miss
        {{-5.0f, 10.0f, 0.5f}, down},     // the plane at y = -1
        {{-4.1f, 10.0f, -0.9f}, down},    // the plane is scaled to 2 x 2
        {{-6.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},  // along x, into the first box's side at x = -0.5
    };
    std::vector<RayHit> hits = trace(mScene->tlas(), rays);
    ASSERT_EQ(hits.size(), rays.size());
    const struct {
        bool hit;
        uint32_t instance;
        float distance;
    } expected[] = {{true, 0, 9.5f}, {true, 1, 9.5f}, {false, 0, 0.0f}, {true, 2, 11.0f}, {true, 2, 11.0f}, {true, 0, 5.5f}};
    for (size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].hit, expected[i].hit);
        if (!expected[i].hit) continue;
        EXPECT_EQ(hits[i].instance, expected[i].instance);
        EXPECT_NEAR(hits[i].distance, expected[i].distance, 1e-4f);
    }

    // Moved on the CPU, refitted with flags 6: the box is hit where it went.
    scene->instances[0]->position = {0.0f, 2.0f, -10.0f};
    mScene->update(*scene, true);
    EXPECT_EQ(mScene->entities()[0].world[3], (float4{0.0f, 2.0f, -10.0f, 1.0f}));
    run([&](CommandBuffer* commands) {
        mScene->upload_entities(commands);
        mScene->refit_acceleration_structures(commands);
    });
    hits = trace(mScene->tlas(), {{{0.0f, 10.0f, 0.0f}, down}, {{0.0f, 10.0f, -10.0f}, down}});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FALSE(hits[0].hit);
    EXPECT_TRUE(hits[1].hit);
    EXPECT_EQ(hits[1].instance, 0u);
    EXPECT_NEAR(hits[1].distance, 7.5f, 1e-4f);
    EXPECT_EQ(read_back(mScene->entity_buffer(), sizeof(GPUEntity)), bytes_of(mScene->entities()[0]));
}

TEST_F(GeneratedScene, UpdatesRepackMaterialsInPlaceAndReportObjectsTheSceneNeverHad) {
    SceneInstance* scene = load_generated_scene();
    ASSERT_NE(scene, nullptr);
    load(*scene);
    const GPUMaterial before = mScene->materials()[1];
    // The override changes colour and asks for an anisotropic material.
    auto* override = reinterpret_cast<MaterialAsset*>(AssetDB::get_instance()->get_data(scene->instances[1]->materialOverride)->mBuff.data);
    override->albedoColor = {0.0f, 0.0f, 1.0f, 1.0f};
    override->set(EMaterialProperty::Features);
    override->features = EMaterialFeatures::Anisotropy;
    mScene->update(*scene, false);
    const GPUMaterial& after = mScene->materials()[1];
    EXPECT_EQ(after.albedo, 255u << 16 | 255u << 24);
    EXPECT_EQ(after.flags, before.flags | 32u);
    EXPECT_EQ(after.albedoTexture, before.albedoTexture);
    EXPECT_EQ(after.armTexture, before.armTexture);
    EXPECT_EQ(bytes_of(mScene->materials()[0]), read_back(mScene->material_buffer(), sizeof(GPUMaterial)));
    run([&](CommandBuffer* commands) { mScene->upload_lights_and_materials(commands); });
    EXPECT_EQ(read_back(mScene->material_buffer(), 2 * sizeof(GPUMaterial)), bytes_of(mScene->materials()));

    // Objects of another runtime scene have no entity here.
    SceneInstance* other = load_scene(mDir.file("scene.json"));
    ASSERT_NE(other, nullptr);
    mLog->clear();
    mScene->update(*other, true);
    EXPECT_EQ(mLog->count("Rendering scene: Adding new mesh instance entity not supported in update"), 3u);
    EXPECT_EQ(mScene->entities().size(), 3u);
}

// Meshes made in memory: an asset of a kind no start-up registers keeps the
// data handed in and is ready at once.
class MeshLayout : public test::RenderingSceneTest {
protected:
    void TearDown() override {
        if (mRuntime != nullptr) mRuntime->destroy();
        for (AssetRef ref : mRefs) AssetDB::get_instance()->release(ref, true);
        for (MeshAsset* mesh : mMeshes) destroy_mesh_asset(mesh);
        RenderingSceneTest::TearDown();
    }
    AssetRef mesh_of(uint32_t vertices, uint32_t triangles) {
        MeshAsset* mesh = create_mesh_asset(allocator());
        mesh->vertices.resize(vertices);
        for (uint32_t v = 0; v < vertices; ++v) mesh->vertices[v].set_position({float(v), 1.0f, 0.0f});
        for (uint32_t t = 0; t < triangles; ++t)
            for (uint32_t k = 0; k < 3; ++k) mesh->indices.push_back((t + k) % vertices);
        mesh->submeshes.push_back({0, triangles, triangles});
        mesh->materials.push_back(0);
        mMeshes.push_back(mesh);
        const std::string name = "layout_mesh_" + std::to_string(mMeshes.size());
        mRefs.push_back(AssetDB::get_instance()->create(name.c_str(), EAssetKind::Animation, kNoAssetVersion, mesh_data(mesh), 0, true));
        return mRefs.back();
    }
    SceneInstanceObject* add(AssetRef mesh, uint32_t deformableVertices = 0, uint32_t deformableTriangles = 0) {
        if (mRuntime == nullptr) mRuntime = new (allocator()->allocate(sizeof(SceneInstance), 8)) SceneInstance(allocator());
        auto* object = new (allocator()->allocate(sizeof(SceneInstanceObject), 8)) SceneInstanceObject();
        object->mesh = mesh;
        object->deformable = deformableVertices > 0;
        object->numVertices = deformableVertices;
        object->numTriangles = deformableTriangles;
        mRuntime->instances.push_back(object);
        return object;
    }

    SceneInstance* mRuntime = nullptr;
    std::vector<MeshAsset*> mMeshes;
    std::vector<AssetRef> mRefs;
};

TEST_F(MeshLayout, MeshesTakeWholeBlocksAndMeshlets) {
    const AssetRef small = mesh_of(100, 128), wide = mesh_of(130, 64), partial = mesh_of(10, 70);
    add(small);
    add(wide);
    add(0, 1000, 1000);
    add(small);
    add(partial);
    mLog->clear();
    mScene->build(*mRuntime);
    EXPECT_EQ(mLog->count("Rendering scene: Meshlet packing expected."), 1u);
    const struct {
        uint32_t firstBlock, blocks, firstInstance, meshlets;
    } expected[] = {{0, 1, 0, 2}, {1, 2, 2, 1}, {3, 8, 3, 16}, {0, 1, 19, 2}, {11, 1, 21, 2}};
    ASSERT_EQ(mScene->entities().size(), 5u);
    for (uint32_t e = 0; e < 5; ++e) {
        SCOPED_TRACE(e);
        const GPUEntity& entity = mScene->entities()[e];
        EXPECT_EQ(entity.firstBlock, expected[e].firstBlock);
        EXPECT_EQ(entity.blockCount, expected[e].blocks);
        EXPECT_EQ(entity.firstInstance, expected[e].firstInstance);
        EXPECT_EQ(entity.meshletCount, expected[e].meshlets);
    }
    // The deformable reserves 1024 zeroed vertices and 16 meshlets of zeros.
    EXPECT_EQ(mScene->vertices().size(), 12u * 128);
    EXPECT_EQ(mScene->meshlets().size(), (2u + 1 + 16 + 2) * 192);
    EXPECT_EQ(mScene->entities()[2].geometry[0], 1000u);
    EXPECT_EQ(mScene->entities()[2].geometry[1], 1000u);
    for (uint32_t i = 3 * 192; i < 19 * 192; ++i) ASSERT_EQ(mScene->meshlets()[i], 0u) << i;
    // Padding vertices are zero; indices are global.
    EXPECT_EQ(mScene->vertices()[100].position, (float3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(mScene->vertices()[128].position, (float3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(mScene->meshlets()[2 * 192], 128u);
    const RenderingScene::MeshEntry* entry = mScene->find_mesh(wide);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->firstMeshlet, 2u);
    EXPECT_EQ(entry->vertexCount, 130u);
    // A submesh of 70 triangles keeps all of them; the rest of its second
    // meshlet repeats the mesh's first vertex.
    const uint32_t tail = 19 * 192;
    EXPECT_EQ(mScene->meshlets()[tail + 69 * 3], 11u * 128 + 69 % 10);
    for (uint32_t i = tail + 70 * 3; i < tail + 128 * 3; ++i) ASSERT_EQ(mScene->meshlets()[i], 11u * 128) << i;
    // Instances of the shared mesh point at the same meshlets.
    EXPECT_EQ(mScene->instances()[19].meshlet, 0u);
    EXPECT_EQ(mScene->instances()[19].entity, 3u);
    EXPECT_EQ(mScene->instances()[19].material, -1);
}

TEST_F(GeneratedScene, BottomLevelsSpanTheirMeshesGlobalVertexRange) {
    SceneInstance* scene = load_generated_scene();
    ASSERT_NE(scene, nullptr);
    test::EntryTableRecorder recorder;
    load(*scene);
    const MeshAsset& box = mesh(scene->instances[0]->mesh);
    const MeshAsset& plane = mesh(scene->instances[2]->mesh);
    const uint32_t boxBlocks = blocks_of(box.vertices.size());
    const std::vector<const test::RecordedCall*> creates = recorder.calls_of("create_blas");
    ASSERT_EQ(creates.size(), 2u) << "one per distinct mesh";
    for (const test::RecordedCall* call : creates) {
        const uint32_t primitiveOffset = call->argument(6).as<uint32_t>();
        const bool isPlane = primitiveOffset != 0;
        SCOPED_TRACE(isPlane ? "plane" : "box");
        EXPECT_EQ(call->argument(1).as<GraphicsBuffer*>(), mScene->vertex_buffer());
        // The highest global index the mesh's meshlets use.
        EXPECT_EQ(call->argument(2).as<uint32_t>(),
                  isPlane ? boxBlocks * 128 + plane.vertices.size() - 1 : box.vertices.size() - 1);
        EXPECT_EQ(call->argument(3).as<uint32_t>(), 0u);
        EXPECT_EQ(call->argument(4).as<GraphicsBuffer*>(), mScene->meshlet_buffer());
        EXPECT_EQ(call->argument(5).as<uint32_t>(), 64 * meshlets_of(isPlane ? plane : box));
        EXPECT_EQ(primitiveOffset, isPlane ? 768 * meshlets_of(box) : 0u);
        EXPECT_EQ(call->argument(7).as<uint32_t>(), 48u);
    }
    EXPECT_EQ(recorder.count("create_tlas"), 1u);
    EXPECT_EQ(recorder.calls_of("create_tlas")[0]->argument(1).as<uint32_t>(), 3u);
    // The load builds every bottom level, then the top level.
    const std::vector<const test::RecordedCall*> blasBuilds = recorder.calls_of("cmdb_build_blas_batch");
    const std::vector<const test::RecordedCall*> tlasBuilds = recorder.calls_of("cmdb_build_tlas_batch");
    ASSERT_EQ(blasBuilds.size(), 1u);
    ASSERT_EQ(tlasBuilds.size(), 1u);
    EXPECT_EQ(blasBuilds[0]->argument(1).elements.size(), 2u);
    EXPECT_LT(blasBuilds[0], tlasBuilds[0]);
}

struct BuildFlagCase {
    uint32_t flags;
    bool withDeformable;
    size_t blasInBatch;  // 0: no bottom-level build
    bool tlas;
};

TEST_F(GeneratedScene, BuildFlagsChooseTheStructures) {
    write_environment("sky.hdr");
    SceneAsset description(allocator());
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, 0.0f}));
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Plane, {0.0f, -1.0f, 0.0f}));
    SceneInstance* rigid = load_scene(write_scene(description, "rigid.json"));
    description.instanceArray.push_back(test::deformable_instance(200, 300));
    SceneInstance* deforming = load_scene(write_scene(description, "deforming.json"));
    ASSERT_TRUE(rigid != nullptr && deforming != nullptr);

    const BuildFlagCase cases[] = {
        {5, false, 2, true}, {6, false, 0, true}, {1 | 2, false, 2, false}, {2, false, 0, false}, {0, false, 0, false},
        {5, true, 3, true},  {6, true, 1, true},  {1 | 2, true, 3, false},  {4, true, 0, true},
    };
    for (bool withDeformable : {false, true}) {
        load(withDeformable ? *deforming : *rigid);
        EXPECT_EQ(mScene->has_deformables(), withDeformable);
        for (const BuildFlagCase& c : cases) {
            if (c.withDeformable != withDeformable) continue;
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << (withDeformable ? " with" : " without") << " a deformable");
            test::EntryTableRecorder recorder;
            run([&](CommandBuffer* commands) { mScene->acceleration_structures().build(commands, c.flags); });
            const auto blas = recorder.calls_of("cmdb_build_blas_batch");
            ASSERT_EQ(blas.size(), c.blasInBatch > 0 ? 1u : 0u);
            if (c.blasInBatch > 0) {
                EXPECT_EQ(blas[0]->argument(1).elements.size(), c.blasInBatch);
                if (c.blasInBatch == 1) {
                    EXPECT_EQ(blas[0]->argument(1).elements_as<BLAS*>()[0], mScene->acceleration_structures().dynamic_list()[0]);
                }
            }
            EXPECT_EQ(recorder.count("cmdb_build_tlas_batch"), c.tlas ? 1u : 0u);
        }
    }
}

TEST_F(GeneratedScene, ASceneWithoutInstancesCreatesNoneOfTheSceneBuffers) {
    SceneAsset description(allocator());
    LightAsset point;
    point.type = ELightType::Point;
    description.lightArray.push_back(point);
    description.cameraArray.push_back(CameraAsset{});
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    test::EntryTableRecorder recorder;
    load(*scene);
    std::vector<std::string> names;
    for (const test::RecordedCall* call : recorder.calls_of("create_buffer")) {
        const test::RecordedArgument& name = call->argument(5);
        names.push_back(name.text);
        // The face counter is the only unnamed device-local buffer of stride 4.
        EXPECT_FALSE(name.integer == 0 && call->argument(2).as<uint32_t>() == 4 &&
                     call->argument(3).as<EBufferUsage>() == EBufferUsage::DeviceLocal);
    }
    for (const char* sceneBuffer : {"Upload Buffer", "Vertices", "Meshlets", "Connectivity", "Instances", "Entities", "Materials"})
        EXPECT_EQ(std::count(names.begin(), names.end(), sceneBuffer), 0) << sceneBuffer;
    // What else the scene holds is still uploaded.
    for (const char* uploaded : {"Lights", "Env Lights", "CamBuff", "CamUpBuff"})
        EXPECT_EQ(std::count(names.begin(), names.end(), uploaded), 1) << uploaded;
    EXPECT_EQ(recorder.count("create_blas"), 0u);
    EXPECT_EQ(recorder.count("create_tlas"), 0u);
    EXPECT_EQ(mScene->tlas(), nullptr);
    // No texture, yet the default sampler exists.
    EXPECT_EQ(recorder.count("create_sampler"), 2u);
    EXPECT_EQ(mScene->textures().sampler_count(), 2u);
    TransientPool pool(allocator());
    pool.init(mDevice, 64, 64);
    recorder.clear();
    run([&](CommandBuffer* commands) {
        mScene->apply_deformation(commands, pool);
        mScene->refit_acceleration_structures(commands);
    });
    // Only the recording's own reset and close.
    EXPECT_EQ(recorder.count_prefix("cmdb_"), 2u);
    pool.shutdown();
}

TEST_F(GeneratedScene, InstancesWhoseMeshFailedKeepTheirEntityAndNoBufferIsEmpty) {
    SceneAsset description(allocator());
    InstanceAsset missing;
    missing.type = EInstanceType::Mesh;
    missing.mesh().uri = intern("missing.stl");
    description.instanceArray.push_back(missing);
    description.instanceArray.push_back(missing);
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    test::EntryTableRecorder recorder;
    mLog->clear();
    load(*scene);
    EXPECT_EQ(mLog->count("Rendering Scene: Failed to fetch mesh."), 2u);
    ASSERT_EQ(mScene->entities().size(), 2u);
    EXPECT_EQ(mScene->entities()[1].meshletCount, 0u);
    EXPECT_EQ(mScene->instances().size(), 0u);
    for (const test::RecordedCall* call : recorder.calls_of("create_buffer")) EXPECT_GT(call->argument(1).integer, 0u) << call->argument(5).text;
    EXPECT_EQ(recorder.count("create_blas"), 0u);
    ASSERT_NE(mScene->tlas(), nullptr);
    // Both top-level instances stay inactive: nothing to hit.
    const std::vector<RayHit> hits = trace(mScene->tlas(), {{{0.0f, 10.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FALSE(hits[0].hit);
}

TEST_F(GeneratedScene, MaterialIndicesStayAlignedWithTheirRecords) {
    // The boxes' submesh names no material: index -1, no record. The plane's
    // material never loads: the default material takes its record. Every
    // index then points at its own record.
    SceneAsset description(allocator());
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {}));
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Plane, {}));
    InstanceAsset tinted = primitive_instance(EPrimitiveType::Plane, {});
    tinted.matOverride.set(EMaterialProperty::Metalness);
    tinted.matOverride.metalness = 0.5f;
    description.instanceArray.push_back(tinted);
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    AssetDB& db = *AssetDB::get_instance();
    MeshAsset& box = *mesh_from_data(*db.get_data(scene->instances[0]->mesh));
    MeshAsset& plane = *mesh_from_data(*db.get_data(scene->instances[1]->mesh));
    const AssetRef boxMaterial = box.materials[0], planeMaterial = plane.materials[0];
    box.materials[0] = 0;
    // A reference to something that is no material.
    plane.materials[0] = db.create("never", EAssetKind::Texture, kNoAssetVersion, AssetData{}, 0, true);
    mLog->clear();
    load(*scene);
    EXPECT_EQ(mLog->count("Rendering Scene: Failed to fetch material."), 2u) << "once per (material, override) pair";
    ASSERT_EQ(mScene->materials().size(), 2u);
    const uint32_t boxMeshlets = meshlets_of(box), planeMeshlets = meshlets_of(plane);
    for (uint32_t k = 0; k < boxMeshlets; ++k) {
        EXPECT_EQ(mScene->instances()[k].material, -1);
        EXPECT_EQ(mScene->instances()[k].flags, 0u);
    }
    EXPECT_EQ(mScene->instances()[boxMeshlets].material, 0);
    EXPECT_EQ(mScene->instances()[boxMeshlets + planeMeshlets].material, 1);
    EXPECT_EQ(bytes_of(mScene->materials()[0]), bytes_of(pack_material(MaterialAsset{}, {-1, -1, -1, -1, 0})));
    EXPECT_EQ(mScene->materials()[1].metalness, 127);
    db.release(plane.materials[0], true);
    box.materials[0] = boxMaterial;
    plane.materials[0] = planeMaterial;
}

TEST_F(GeneratedScene, ASecondBuildOrUploadWithoutAClearIsReportedAndLeaksNothing) {
    SceneAsset description(allocator());
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {}));
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    load(*scene);
    mLog->clear();
    mScene->upload(mQueue, mCommands);
    EXPECT_EQ(mLog->count("RenderingScene::build: The rendering scene was rebuild with pre-existing data."), 1u);
    EXPECT_EQ(mScene->acceleration_structures().tlas_count(), 1u);
    EXPECT_EQ(mScene->acceleration_structures().blas_count(), 1u);
    mScene->build(*scene);
    EXPECT_EQ(mLog->count("RenderingScene::build: The rendering scene was rebuild with pre-existing data."), 2u);
    // The device's leak check at tear-down sees whatever was left behind.
}

TEST_F(GeneratedScene, LoadUnloadCyclesLeaveNothingBehind) {
    SceneInstance* first = load_generated_scene();
    ASSERT_NE(first, nullptr);
    const std::string path = mDir.file("scene.json");
    destroy_scene(first);
    auto counters = [&] {
        return std::vector<uint64_t>{mDevice->mLiveBuffers.load(), mDevice->mLiveTextures.load(), mDevice->mLiveSamplers.load(),
                                     mDevice->mLiveAccelerationStructures.load(), mDevice->mBufferMemoryBytes.load(),
                                     mDevice->mTextureMemoryBytes.load()};
    };
    const std::vector<uint64_t> before = counters();
    uint64_t heldAfterFirst = 0;
    for (uint32_t cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        SceneInstance* scene = load_scene(path);
        ASSERT_NE(scene, nullptr);
        load(*scene);
        EXPECT_NE(mScene->tlas(), nullptr);
        EXPECT_GT(mDevice->mLiveTextures.load(), before[1]);
        mScene->clear();
        destroy_scene(scene);
        EXPECT_EQ(counters(), before);
        // The tables keep what the first cycle grew them to; beyond that only
        // the driver's own host memory (its caches, through the same
        // allocator) moves, by a few hundred bytes either way. One scene left
        // behind would be tens of kilobytes.
        if (cycle == 0) heldAfterFirst = memory_globals::get_allocated_bytes();
        EXPECT_LE(memory_globals::get_allocated_bytes(), heldAfterFirst + 1024);
    }
}

}  // namespace
}  // namespace vorn
