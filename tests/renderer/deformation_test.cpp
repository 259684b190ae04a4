// Deformable meshes on the GPU: vertices and indices copied into a
// deformable's reserved range, then connectivity, the deformation chain and
// the refit, against the CPU's normals and tangents and a ray query.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "assets/mesh_asset.h"
#include "core/vector_math.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/pass_pipelines.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/deformation_shared.h"
#include "tests/gfx/dispatch_cap.h"
#include "tests/renderer/rendering_scene_fixture.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::primitive_instance;

// A 16 x 16 grid over the unit square bent into a tent whose ridge runs
// along z on the grid line x = 7/15, so every cell is flat.
constexpr uint32_t kSide = 16;
constexpr float kRidge = 7.0f / 15.0f;
constexpr float kHeight = 0.4f;

float tent(float x) { return kHeight * (x <= kRidge ? x / kRidge : (1.0f - x) / (1.0f - kRidge)); }

MeshAsset make_tent(Allocator* allocator) {
    MeshAsset mesh(allocator);
    for (uint32_t j = 0; j < kSide; ++j) {
        for (uint32_t i = 0; i < kSide; ++i) {
            Vertex vertex = {};
            const float x = float(i) / float(kSide - 1), z = float(j) / float(kSide - 1);
            vertex.set_position({x, tent(x), z});
            vertex.set_uv({x, z});
            mesh.vertices.push_back(vertex);
        }
    }
    auto at = [](uint32_t i, uint32_t j) { return j * kSide + i; };
    for (uint32_t j = 0; j + 1 < kSide; ++j) {
        for (uint32_t i = 0; i + 1 < kSide; ++i) {
            for (uint32_t index : {at(i, j), at(i, j + 1), at(i + 1, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)})
                mesh.indices.push_back(index);
        }
    }
    return mesh;
}

class Deformation : public test::RenderingSceneTest {
protected:
    // A box first, so the deformable's blocks do not start at vertex 0.
    SceneInstance* load_with_deformable(uint32_t vertices, uint32_t triangles, float3 position) {
        SceneAsset description(allocator());
        description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, -5.0f}));
        description.instanceArray.push_back(test::deformable_instance(vertices, triangles, position));
        SceneInstance* scene = load_scene(write_scene(description));
        EXPECT_NE(scene, nullptr);
        if (scene != nullptr) load(*scene);
        return scene;
    }

    // What the interop component does from CUDA: the deformable's vertices
    // and global indices into its reserved range.
    void write_geometry(const GPUEntity& entity, const MeshAsset& mesh) {
        write_device(mScene->vertex_buffer(), uint64_t(entity.firstBlock) * 128 * sizeof(Vertex), mesh.vertices.data(),
                     uint64_t(mesh.vertices.size()) * sizeof(Vertex));
        std::vector<uint32_t> global;
        for (uint32_t index : mesh.indices) global.push_back(entity.firstBlock * 128 + index);
        const uint32_t firstMeshlet = mScene->instances()[entity.firstInstance].meshlet;
        write_device(mScene->meshlet_buffer(), uint64_t(firstMeshlet) * 768, global.data(), global.size() * 4);
    }

    void deform() {
        TransientPool pool(allocator());
        pool.init(mDevice, 64, 64);
        run([&](CommandBuffer* commands) { mScene->build_connectivity(commands); });
        run([&](CommandBuffer* commands) {
            mScene->apply_deformation(commands, pool);
            mScene->refit_acceleration_structures(commands);
        });
        pool.shutdown();
    }

    std::vector<Vertex> read_vertices(const GPUEntity& entity, uint32_t count) {
        return read_back_as<Vertex>(mScene->vertex_buffer(), count, uint64_t(entity.firstBlock) * 128 * sizeof(Vertex));
    }
};

TEST_F(Deformation, ABentGridGetsTheCpusNormalsAndTangentsAndRaysHitItsNewShape) {
    MeshAsset tentMesh = make_tent(allocator());
    const uint32_t triangles = tentMesh.indices.size() / 3;
    SceneInstance* scene = load_with_deformable(tentMesh.vertices.size(), triangles, {2.0f, 0.0f, 0.0f});
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(mScene->has_deformables());
    const GPUEntity entity = mScene->entities()[1];
    ASSERT_EQ(entity.deformable, 1u);
    EXPECT_EQ(entity.firstBlock, 1u);
    EXPECT_EQ(entity.blockCount, 2u);
    EXPECT_EQ(entity.meshletCount, (triangles + 63) / 64);
    EXPECT_EQ(entity.geometry[0], 256u);
    EXPECT_EQ(entity.geometry[1], triangles);
    EXPECT_EQ(entity.activeTriangles, triangles);
    // The reserved range starts out as zeros.
    EXPECT_EQ(read_vertices(entity, 1)[0].position, (float3{0.0f, 0.0f, 0.0f}));

    // First with every dispatch capped at one group along x, so that the
    // groups' strides alone reach every vertex, meshlet and block, then as
    // the device dispatches.
    for (uint32_t cap : {1u, 0u}) {
        SCOPED_TRACE(cap == 1 ? "one group per dispatch" : "the device's groups");
        std::optional<test::ScopedDispatchCap> lowered;
        if (cap != 0) lowered.emplace(mDevice, cap);
        // Nothing of the other run's connectivity stays behind to pass for this one's.
        for (GraphicsBuffer* buffer : {mScene->connectivity_buffer(), mScene->face_counter_buffer()}) {
            const std::vector<uint8_t> zeros(get_buffer_size(buffer), 0);
            write_device(buffer, 0, zeros.data(), zeros.size());
        }
        write_geometry(entity, tentMesh);
        mLog->clear();
        deform();
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();

        MeshAsset cpu = make_tent(allocator());
        cpu.compute_vertex_normals();
        cpu.evaluate_tangents();
        const std::vector<Vertex> gpu = read_vertices(entity, tentMesh.vertices.size());
        for (uint32_t v = 0; v < gpu.size(); ++v) {
            SCOPED_TRACE(v);
            EXPECT_EQ(gpu[v].position, cpu.vertices[v].position) << "positions are the input's";
            EXPECT_TRUE(test::near(gpu[v].normal, cpu.vertices[v].normal, 1e-3f));
            EXPECT_TRUE(test::near(gpu[v].tangent, cpu.vertices[v].tangent, 2e-3f));
        }
        // The ridge vertex's normal leans neither way more than the CPU's does.
        const float3 ridge = gpu[7].normal;
        EXPECT_GT(ridge.y, 0.9f);

        // Every interior vertex lists its six triangles.
        const std::vector<uint32_t> faces = read_back_as<uint32_t>(mScene->face_counter_buffer(), 256, uint64_t(entity.firstBlock) * 128 * 4);
        EXPECT_EQ(faces[5 * kSide + 5], 6u);
        EXPECT_EQ(faces[0], 1u);
        EXPECT_EQ(faces[kSide - 1], 2u);

        // A ray meets the bent surface where the tent is, in the refitted structure.
        const std::vector<test::RayHit> hits = trace(mScene->tlas(), {{{2.3f, 10.0f, 0.55f}, {0.0f, -1.0f, 0.0f}},
                                                                      {{2.0f + 0.8f, 10.0f, 0.2f}, {0.0f, -1.0f, 0.0f}}});
        ASSERT_EQ(hits.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const float x = i == 0 ? 0.3f : 0.8f;
            EXPECT_TRUE(hits[i].hit) << i;
            EXPECT_EQ(hits[i].instance, 1u) << i;
            EXPECT_NEAR(hits[i].distance, 10.0f - tent(x), 1e-4f) << i;
        }
    }
}

// A tent a tenth of a millimetre across, in metres: its triangles are judged
// by their own size, on the GPU as on the CPU, and every vertex gets a normal.
TEST_F(Deformation, ATentATenthOfAMillimetreAcrossGetsTheCpusNormals) {
    MeshAsset tiny = make_tent(allocator());
    for (Vertex& vertex : tiny.vertices) vertex.set_position(vertex.get_position() * 1e-4f);
    SceneInstance* scene = load_with_deformable(tiny.vertices.size(), tiny.indices.size() / 3, {2.0f, 0.0f, 0.0f});
    ASSERT_NE(scene, nullptr);
    const GPUEntity entity = mScene->entities()[1];
    write_geometry(entity, tiny);
    deform();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
    MeshAsset cpu = make_tent(allocator());
    for (Vertex& vertex : cpu.vertices) vertex.set_position(vertex.get_position() * 1e-4f);
    cpu.compute_vertex_normals();
    const std::vector<Vertex> gpu = read_vertices(entity, tiny.vertices.size());
    for (uint32_t v = 0; v < gpu.size(); ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(length(gpu[v].normal), 1.0f, 1e-4f);
        EXPECT_TRUE(test::near(gpu[v].normal, cpu.vertices[v].normal, 1e-3f));
    }
    EXPECT_GT(gpu[7].normal.y, 0.9f) << "the ridge";
}

TEST_F(Deformation, AVertexWithMoreTrianglesThanFitAveragesTheEarliestEight) {
    // A cone fan: twelve triangles around vertex 0, apex up.
    MeshAsset fan(allocator());
    constexpr uint32_t kRim = 12;
    Vertex apex = {};
    apex.set_position({0.0f, 1.0f, 0.0f});
    fan.vertices.push_back(apex);
    for (uint32_t k = 0; k < kRim; ++k) {
        Vertex rim = {};
        const float angle = 2.0f * 3.14159265f * float(k) / float(kRim);
        // An uneven rim, so that which triangles count changes the normal.
        const float radius = 1.0f + 0.5f * float(k % 3);
        rim.set_position({radius * std::cos(angle), 0.0f, radius * std::sin(angle)});
        fan.vertices.push_back(rim);
    }
    for (uint32_t k = 0; k < kRim; ++k)
        for (uint32_t index : {0u, 1 + (k + 1) % kRim, 1 + k}) fan.indices.push_back(index);

    SceneInstance* scene = load_with_deformable(fan.vertices.size(), kRim, {});
    ASSERT_NE(scene, nullptr);
    const GPUEntity entity = mScene->entities()[1];
    write_geometry(entity, fan);
    deform();
    const std::vector<Vertex> gpu = read_vertices(entity, fan.vertices.size());

    // The apex: the first eight triangles of the fan, angle-weighted.
    MeshAsset firstEight(allocator());
    for (const Vertex& vertex : fan.vertices) firstEight.vertices.push_back(vertex);
    for (uint32_t i = 0; i < 3 * gpu::kConnectivitySlots; ++i) firstEight.indices.push_back(fan.indices[i]);
    firstEight.compute_vertex_normals();
    EXPECT_TRUE(test::near(gpu[0].normal, firstEight.vertices[0].normal, 1e-3f));
    MeshAsset all(allocator());
    for (const Vertex& vertex : fan.vertices) all.vertices.push_back(vertex);
    for (uint32_t index : fan.indices) all.indices.push_back(index);
    all.compute_vertex_normals();
    EXPECT_FALSE(test::near(gpu[0].normal, all.vertices[0].normal, 1e-2f)) << "the fixture must tell the two apart";
    // The rim vertices have what fits.
    for (uint32_t v = 1; v <= kRim; ++v) EXPECT_TRUE(test::near(gpu[v].normal, all.vertices[v].normal, 1e-3f)) << v;
    const std::vector<uint32_t> faces = read_back_as<uint32_t>(mScene->face_counter_buffer(), 1, uint64_t(entity.firstBlock) * 128 * 4);
    EXPECT_EQ(faces[0], kRim) << "the face counter keeps the full count";
}

// The schedule writes the dispatches of the apply and the vertex update:
// one group per meshlet instance and per vertex block, which one deformable
// of 70,000 of each takes past the 65,535 groups a device may dispatch. The
// dispatches stop at the device's count, and the totals tell their groups
// how far to stride.
TEST_F(Deformation, TheScheduleCapsItsDispatchesAtTheDevicesGroupCount) {
    const ShaderLibrary* library = pass_shader_library();
    ComputeShader* reset = create_pass_compute_shader(mDevice, library, kShaderDeformationReset);
    ComputeShader* schedule = create_pass_compute_shader(mDevice, library, kShaderDeformationSchedule);
    ASSERT_TRUE(is_compute_shader_usable(reset) && is_compute_shader_usable(schedule)) << mLog->dump();
    constexpr uint32_t kMany = 70000;
    std::vector<uint32_t> entity(gpu::kGpuEntityWords, 0);
    entity[gpu::kGpuEntityDeformable] = 1;
    entity[gpu::kGpuEntityMeshletCount] = kMany;
    entity[gpu::kGpuEntityFirstInstance] = 3;
    entity[gpu::kGpuEntityBlockCount] = kMany;
    entity[gpu::kGpuEntityFirstBlock] = 5;
    GraphicsBuffer* entities = create_buffer(mDevice, entity.size() * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "entities");
    GraphicsBuffer* arguments = create_buffer(mDevice, gpu::kDeformationArgsBytes, 12, EBufferUsage::DeviceLocal,
                                              EBufferFlags::IndirectArguments, "arguments");
    GraphicsBuffer* blocks = create_buffer(mDevice, kMany * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "blocks");
    GraphicsBuffer* instances = create_buffer(mDevice, kMany * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "instances");
    write_device(entities, 0, entity.data(), entity.size() * 4);

    const uint32_t cap = get_device_limits(mDevice).maxComputeWorkGroupCount[0];
    ASSERT_LT(cap, kMany) << "lavapipe dispatches 65,535 groups along x";
    const PushBlock push = push_block(gpu::DeformationScheduleConstants{1, cap});
    run([&](CommandBuffer* commands) {
        cmdb_set_compute_shader_buffer(commands, reset, "_IndirectArgsBufferRW", arguments);
        cmdb_dispatch(commands, reset, 1, 1, 1, true);
        cmdb_buffer_barrier(commands, arguments);
        cmdb_set_compute_shader_push_constants(commands, schedule, push.words, sizeof push.words);
        cmdb_set_compute_shader_buffer(commands, schedule, "_EntityBuffer", entities);
        cmdb_set_compute_shader_buffer(commands, schedule, "_IndirectArgsBufferRW", arguments);
        cmdb_set_compute_shader_buffer(commands, schedule, "_VertexScheduleBufferRW", blocks);
        cmdb_set_compute_shader_buffer(commands, schedule, "_InstanceScheduleBufferRW", instances);
        cmdb_dispatch(commands, schedule, 1, 1, 1, true);
        cmdb_buffer_barrier(commands, arguments);
        cmdb_buffer_barrier(commands, blocks);
        cmdb_buffer_barrier(commands, instances);
    });
    EXPECT_EQ(read_back_as<uint32_t>(arguments, 8), (std::vector<uint32_t>{cap, 1, 1, cap, 1, 1, kMany, kMany}));
    const std::vector<uint32_t> scheduledBlocks = read_back_as<uint32_t>(blocks, kMany);
    const std::vector<uint32_t> scheduledInstances = read_back_as<uint32_t>(instances, kMany);
    EXPECT_EQ(scheduledBlocks.back(), 5 + kMany - 1);
    EXPECT_EQ(scheduledInstances.back(), 3 + kMany - 1);
    for (GraphicsBuffer* buffer : {entities, arguments, blocks, instances}) destroy_buffer(buffer);
    release_compute_shader(&reset);
    release_compute_shader(&schedule);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// The chain's buffers are made ahead of the first frame (the load counts
// them): made, the frame's chain makes none; on a device without room for
// them, making them ahead is refused and keeps none.
TEST_F(Deformation, TheChainsBuffersAreMadeAheadOfTheFirstFrameOrRefusedThere) {
    MeshAsset tentMesh = make_tent(allocator());
    ASSERT_NE(load_with_deformable(tentMesh.vertices.size(), tentMesh.indices.size() / 3, {2.0f, 0.0f, 0.0f}), nullptr);
    ASSERT_TRUE(mScene->deforms());
    TransientPool pool(allocator());
    pool.init(mDevice, 64, 64);
    const uint32_t limit = mDevice->mVkLimits.maxMemoryAllocationCount;
    const uint32_t live = mDevice->mLiveAllocations.load();
    mDevice->mVkLimits.maxMemoryAllocationCount = live;
    EXPECT_FALSE(mScene->prepare_deformation(pool));
    mDevice->mVkLimits.maxMemoryAllocationCount = limit;
    EXPECT_EQ(mDevice->mLiveAllocations.load(), live);
    EXPECT_GE(mLog->count_containing("cannot be allocated"), 1u) << mLog->dump();
    mLog->clear();
    ASSERT_TRUE(mScene->prepare_deformation(pool)) << mLog->dump();
    EXPECT_EQ(mDevice->mLiveAllocations.load(), live + 4);
    test::EntryTableRecorder recorder;
    run([&](CommandBuffer* commands) { EXPECT_TRUE(mScene->apply_deformation(commands, pool)); });
    EXPECT_EQ(recorder.count("create_buffer"), 0u);
    EXPECT_EQ(recorder.count("cmdb_dispatch_indirect"), 2u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
    pool.shutdown();
}

TEST_F(Deformation, ScenesWithoutDeformablesRecordNoDeformation) {
    SceneAsset description(allocator());
    description.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {}));
    SceneInstance* scene = load_scene(write_scene(description));
    ASSERT_NE(scene, nullptr);
    load(*scene);
    EXPECT_FALSE(mScene->has_deformables());
    TransientPool pool(allocator());
    pool.init(mDevice, 64, 64);
    test::EntryTableRecorder recorder;
    run([&](CommandBuffer* commands) { mScene->apply_deformation(commands, pool); });
    EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
    EXPECT_EQ(recorder.count("cmdb_dispatch_indirect"), 0u);
    EXPECT_EQ(recorder.count("create_buffer"), 0u);
    pool.shutdown();
}

}  // namespace
}  // namespace vorn
