// The CUDA interop components on the device, driven through buffers shared
// with CUDA (the CUDA emulation fills and reads them as a caller's CUDA
// context would): rigid poses, camera poses and deformable meshes moving the
// scene, and the frame packed into the shared RGB8 colour buffer.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/quaternion.h"
#include "core/transform.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "gfx/vulkan/vk_buffer.h"
#include "loading/scene_instance.h"
#include "renderer/color_pack.h"
#include "renderer/gpu_records.h"
#include "renderer/interop_bindings.h"
#include "renderer/pass_pipelines.h"
#include "tests/gfx/dispatch_cap.h"
#include "tests/gfx/recorded_commands.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;

constexpr float kPi = 3.14159265f;

class InteropTest : public test::EngineTest {
protected:
    struct Shared {
        GraphicsBuffer* buffer = nullptr;
        CudaExternalMemory* memory = nullptr;
        uint32_t size = 0;
    };

    void SetUp() override {
        test::EngineTest::SetUp();
        ASSERT_TRUE(start(kFeatureInterop, 128, 64)) << mLog->dump();
        ASSERT_TRUE(has_device_capabilities(device(), EDeviceCapability::ExternalMemory));
        ASSERT_TRUE(init_cuda());
        mCuda = create_cuda_device(0);
        ASSERT_NE(mCuda, nullptr);
        renderer().settings().renderMode = uint32_t(ERenderMode::Debug);
        renderer().settings().debugView = uint32_t(EDebugView::Albedo);
    }
    void TearDown() override {
        // The caller's buffers go before the device.
        for (Shared& shared : mShared) {
            destroy_cuda_external_memory(shared.memory);
            destroy_buffer(shared.buffer);
        }
        if (mCuda != nullptr) destroy_cuda_device(mCuda);
        test::EngineTest::TearDown();
    }

    // An exportable buffer imported into CUDA, as the bridge makes them.
    Shared share(uint32_t bytes, uint32_t stride, const char* name) {
        Shared shared;
        shared.size = bytes;
        shared.buffer = create_buffer(device(), bytes, stride, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, name);
        EXPECT_NE(shared.buffer, nullptr);
        if (shared.buffer != nullptr)
            shared.memory = import_cuda_external_memory(mCuda, get_buffer_native_pointer(shared.buffer),
                                                        get_buffer_allocation_size(shared.buffer), bytes);
        EXPECT_NE(shared.memory, nullptr);
        mShared.push_back(shared);
        return shared;
    }
    template <class T>
    void fill(const Shared& shared, const std::vector<T>& values) {
        ASSERT_TRUE(copy_host_to_external_memory(shared.memory, values.data(), uint32_t(values.size() * sizeof(T))));
        // Landed before the frame reads it, as the bridge's update waits.
        synchronize_cuda_device(mCuda);
    }
    std::vector<uint8_t> cuda_bytes(const Shared& shared) {
        std::vector<uint8_t> bytes(shared.size);
        EXPECT_TRUE(copy_external_memory_to_host(shared.memory, bytes.data(), shared.size));
        return bytes;
    }

    void bind(const SceneBufferSet& buffers, const std::vector<SceneReference>& references) {
        Vector<SceneReference> list(allocator());
        for (const SceneReference& reference : references) list.push_back(reference);
        mServer->set_scene_buffers(buffers, list);
    }
    SceneReference reference(uint64_t uuid, const char* name) { return {uuid, intern(name)}; }
    // Rigid-body buffers of the poses given, bound with a count (rigid and
    // slot count alike) and the references, then filled.
    void drive_rigid_bodies(uint32_t count, const std::vector<SceneReference>& references, const std::vector<float3>& positions,
                            const std::vector<quaternion>& rotations) {
        const Shared positionBuffer = share(uint32_t(positions.size()) * 12, 12, "Mesh Position Buffer");
        const Shared rotationBuffer = share(uint32_t(rotations.size()) * 16, 16, "Mesh Rotation Buffer");
        SceneBufferSet buffers;
        buffers.rigidPositionBuffer = positionBuffer.buffer;
        buffers.rigidRotationBuffer = rotationBuffer.buffer;
        buffers.rigidCount = count;
        buffers.rigidSlotCount = count;
        bind(buffers, references);
        fill(positionBuffer, positions);
        fill(rotationBuffer, rotations);
    }
    // A frame as the bridge asks for it.
    void render(uint32_t camera = 0) {
        mServer->interop_readback_component().set_enabled(true);
        ASSERT_TRUE(mServer->render_frame(camera)) << mLog->dump();
    }
    gpu::GPUEntity entity_record(uint32_t entity) {
        const std::vector<uint8_t> bytes =
            read_buffer(renderer().rendering_scene().entity_buffer(), sizeof(gpu::GPUEntity), uint64_t(entity) * sizeof(gpu::GPUEntity));
        gpu::GPUEntity record = {};
        std::memcpy(&record, bytes.data(), sizeof(record));
        return record;
    }
    gpu::GPUCamera camera_record(uint32_t slot) {
        const std::vector<uint8_t> bytes =
            read_buffer(renderer().rendering_scene().cameras().camera_buffer(), sizeof(GPUCamera), uint64_t(slot) * sizeof(GPUCamera));
        gpu::GPUCamera record = {};
        std::memcpy(&record, bytes.data(), sizeof(record));
        return record;
    }

    CudaDevice* mCuda = nullptr;
    std::vector<Shared> mShared;
};

void expect_matrix_near(const float4x4& a, const float4x4& b, float tolerance, const char* what) {
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

TEST_F(InteropTest, ARigidPoseMovesItsEntityForRaysAndRaster) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box") + "," + primitive_json("box", {0, 3, -6}, {0.5f, 0.5f, 0.5f}, 8, "other"),
         camera_json({0, 0, 0}, {}, 128, 64));
    const quaternion turn = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, kPi / 4.0f);
    drive_rigid_bodies(1, {reference(7, "box")}, {{1.5f, 0.0f, -4.0f}}, {turn});
    render();

    // Entity and top-level instance as the CPU would have made them.
    gpu::GPUEntity expected = {};
    set_entity_transform(expected, {1.5f, 0.0f, -4.0f}, turn, {1.0f, 1.0f, 1.0f});
    const gpu::GPUEntity moved = entity_record(0);
    expect_matrix_near(moved.world, expected.world, 1e-5f, "world");
    expect_matrix_near(moved.inverseWorld, expected.inverseWorld, 1e-5f, "inverse world");
    EXPECT_EQ(entity_record(1).world[3].y, 3.0f);

    const std::vector<test::Rgba8> image = read_color_target();
    EXPECT_EQ(texel(image, 64, 32).r, 0);
    EXPECT_GT(texel(image, 85, 32).r, 250);

    float3 hit;
    SceneReference hitReference;
    ASSERT_TRUE(mServer->trace_ray({0, 0, 0}, {1.5f / 4.0f, 0.0f, -1.0f}, {0.0f, 100.0f}, hit, hitReference));
    EXPECT_NEAR(hit.x / -hit.z, 0.375f, 1e-4f);
    EXPECT_LT(hit.z, -3.2f);
    EXPECT_EQ(hitReference, reference(7, "box"));
    EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 100.0f}, hit, hitReference));
    EXPECT_EQ(hit, (float3{FLT_MAX, FLT_MAX, FLT_MAX}));
    EXPECT_EQ(hitReference, SceneReference{});
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(InteropTest, RigidUpdatesCoverOnlyTheSlotsThatHaveReferences) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box") + "," + primitive_json("box", {0, 3, -6}, {1, 1, 1}, 8, "other"),
         camera_json({0, 0, 0}, {}, 128, 64));
    // Three poses but two references, the first of them unbound, and a
    // count past the buffers.
    drive_rigid_bodies(5, {reference(99, "lost"), reference(8, "other")}, {{9, 9, 9}, {2, 2, -6}, {9, 9, 9}}, {{}, {}, {}});
    render();
    EXPECT_EQ(entity_record(1).world[3], (float4{2, 2, -6, 1}));
    EXPECT_EQ(entity_record(0).world[3], (float4{0, 0, -4, 1}));
}

TEST_F(InteropTest, ACameraPoseMovesTheViewAsTheCpuWouldBuildIt) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box"), camera_json({0, 0, 0}, {}, 128, 64));
    const gpu::GPUCamera mainBefore = camera_record(1);
    // Three poses for a scene of one camera: the main camera's record and
    // whatever lies past the buffer stay out of reach.
    const Shared positions = share(3 * 12, 12, "Camera Position Buffer");
    const Shared rotations = share(3 * 16, 16, "Camera Rotation Buffer");
    SceneBufferSet buffers;
    buffers.cameraPositionBuffer = positions.buffer;
    buffers.cameraRotationBuffer = rotations.buffer;
    bind(buffers, {});
    const quaternion turn = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, kPi / 12.0f);
    fill(positions, std::vector<float3>{{3.0f, 0.0f, 0.0f}, {7, 7, 7}, {7, 7, 7}});
    fill(rotations, std::vector<quaternion>{turn, {}, {}});
    render();
    CameraAsset moved;
    moved.position = {3.0f, 0.0f, 0.0f};
    moved.rotation = turn;
    moved.resolution = {128, 64};
    moved.nearPlane = 0.5f;
    moved.farPlane = 50.0f;
    gpu::GPUCamera expected = {};
    GPUCamera::fill(moved, CameraProfileAsset{}, expected);
    const gpu::GPUCamera record = camera_record(0);
    EXPECT_EQ(record.get_position(), moved.position);
    EXPECT_EQ(std::memcmp(record.orientation, expected.orientation, sizeof(expected.orientation)), 0);
    // The driver divides and takes roots to about 12 bits; a wrong
    // convention (no inverse, rows for columns) is off by far more.
    expect_matrix_near(record.rotation, expected.rotation, 1e-3f, "rotation");
    expect_matrix_near(record.projection, expected.projection, 0.0f, "projection");
    expect_matrix_near(record.viewProjection, expected.viewProjection, 1e-3f, "view projection");
    expect_matrix_near(record.inverseViewProjection, expected.inverseViewProjection, 1e-3f, "inverse");
    const gpu::GPUCamera mainAfter = camera_record(1);
    EXPECT_EQ(std::memcmp(&mainAfter, &mainBefore, sizeof(GPUCamera)), 0) << "the main camera was written";

    // Turned left by 15 degrees from x = 3, the box at x = 0 is left of
    // the image's centre.
    const std::vector<test::Rgba8> image = read_color_target();
    EXPECT_EQ(lit_texels(image, 64, 0, 128, 64), 0u);
    EXPECT_GT(lit_texels(image, 0, 0, 64, 64), 20u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A pose that is not finite would reach the acceleration structures and
// the cameras: the body or camera keeps its last finite pose, and the first
// refusal of each is reported by name.
TEST_F(InteropTest, RigidPosesThatAreNotFiniteKeepTheLastFinitePoseAndWarnOncePerBody) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box") + "," + primitive_json("box", {0, 3, -6}, {0.5f, 0.5f, 0.5f}, 8, "other"),
         camera_json({0, 0, 0}, {}, 128, 64));
    const Shared positions = share(2 * 12, 12, "Mesh Position Buffer");
    const Shared rotations = share(2 * 16, 16, "Mesh Rotation Buffer");
    SceneBufferSet buffers;
    buffers.rigidPositionBuffer = positions.buffer;
    buffers.rigidRotationBuffer = rotations.buffer;
    buffers.rigidCount = buffers.rigidSlotCount = 2;
    bind(buffers, {reference(7, "box"), reference(8, "other")});
    const float3 finite = {1.5f, 0.0f, -4.0f};
    fill(positions, std::vector<float3>{finite, {0, 3, -6}});
    fill(rotations, std::vector<quaternion>{{}, {}});
    render();
    const gpu::GPUEntity before = entity_record(0);
    const std::string warning = "Interop Transform: the pose of rigid slot 0 ('box', UUID: 7) is not finite (NaN or infinity)";

    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* name;
        float3 position;
        quaternion rotation;
    } cases[] = {
        {"NaN position", {nan, 0, -4}, {}},
        {"infinite position", {1.5f, -inf, -4}, {}},
        {"NaN rotation", finite, {0, nan, 0, 1}},
        {"infinite rotation", finite, {inf, 0, 0, 1}},
    };
    float otherY = 3.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The other body goes on moving meanwhile.
        otherY += 0.5f;
        fill(positions, std::vector<float3>{c.position, {0, otherY, -6}});
        fill(rotations, std::vector<quaternion>{c.rotation, {}});
        render();
        const gpu::GPUEntity kept = entity_record(0);
        EXPECT_EQ(std::memcmp(&kept, &before, sizeof(kept)), 0) << "the refused pose was written";
        EXPECT_EQ(entity_record(1).world[3].y, otherY);
        float3 hit;
        SceneReference hitReference;
        ASSERT_TRUE(mServer->trace_ray({0, 0, 0}, {1.5f / 4.0f, 0.0f, -1.0f}, {0.0f, 100.0f}, hit, hitReference));
        EXPECT_EQ(hitReference, reference(7, "box"));
        EXPECT_GT(texel(read_color_target(), 85, 32).r, 250);
    }
    EXPECT_EQ(mLog->count_containing(warning), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("Interop Transform: the pose of rigid slot"), 1u) << mLog->dump();

    // Finite again, the pose is taken; bound anew, the body is reported anew.
    fill(positions, std::vector<float3>{{-1.5f, 0.0f, -4.0f}, {0, otherY, -6}});
    fill(rotations, std::vector<quaternion>{{}, {}});
    render();
    EXPECT_EQ(entity_record(0).world[3].x, -1.5f);
    bind(buffers, {reference(7, "box"), reference(8, "other")});
    fill(positions, std::vector<float3>{{nan, nan, nan}, {0, otherY, -6}});
    render();
    EXPECT_EQ(entity_record(0).world[3].x, -1.5f);
    EXPECT_EQ(mLog->count_containing(warning), 2u) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(InteropTest, CameraPosesThatAreNotFiniteKeepTheLastFinitePoseAndWarnOncePerCamera) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box"), camera_json({0, 0, 0}, {}, 128, 64));
    const Shared positions = share(12, 12, "Camera Position Buffer");
    const Shared rotations = share(16, 16, "Camera Rotation Buffer");
    SceneBufferSet buffers;
    buffers.cameraPositionBuffer = positions.buffer;
    buffers.cameraRotationBuffer = rotations.buffer;
    bind(buffers, {});
    fill(positions, std::vector<float3>{{0.5f, 0.0f, 0.0f}});
    fill(rotations, std::vector<quaternion>{{}});
    render();
    const gpu::GPUCamera before = camera_record(0);
    const uint32_t lit = lit_texels(read_color_target());
    ASSERT_GT(lit, 20u);

    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float3 position;
        quaternion rotation;
    } cases[] = {
        {"NaN position", {nan, 0, 0}, {}},
        {"infinite position", {0, INFINITY, 0}, {}},
        {"NaN rotation", {0.5f, 0, 0}, {nan, 0, 0, 1}},
        {"infinite rotation", {0.5f, 0, 0}, {0, 0, -INFINITY, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(positions, std::vector<float3>{c.position});
        fill(rotations, std::vector<quaternion>{c.rotation});
        render();
        const gpu::GPUCamera kept = camera_record(0);
        // The frame index goes up with every frame; the rest stays.
        EXPECT_EQ(std::memcmp(&kept.rotation, &before.rotation, sizeof(before.rotation)), 0);
        EXPECT_EQ(std::memcmp(&kept.inverseViewProjection, &before.inverseViewProjection, sizeof(before.inverseViewProjection)), 0);
        EXPECT_EQ(kept.get_position(), before.get_position());
        EXPECT_EQ(std::memcmp(kept.orientation, before.orientation, sizeof(before.orientation)), 0);
        EXPECT_EQ(lit_texels(read_color_target()), lit);
    }
    EXPECT_EQ(mLog->count_containing("Interop Transform: the pose of camera 0 is not finite (NaN or infinity); the camera "
                                     "keeps its last finite pose."),
              1u)
        << mLog->dump();

    // Finite but past the range of the halves the record keeps: still the
    // rotation it means, half a turn about y, which looks away from the box.
    fill(positions, std::vector<float3>{{0.5f, 0, 0}});
    fill(rotations, std::vector<quaternion>{{0, 1e6f, 0, 1e-3f}});
    render();
    EXPECT_NEAR(camera_record(0).get_rotation().y, 1.0f, 1e-3f);
    EXPECT_EQ(lit_texels(read_color_target()), 0u);
    EXPECT_EQ(mLog->count_containing("Interop Transform: the pose of camera"), 1u) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A 2 x 2 quad three units in front of the camera as a deformable object.
struct Quad {
    std::vector<float3> positions = {{-1, -1, -3}, {1, -1, -3}, {1, 1, -3}, {-1, 1, -3}};
    std::vector<float2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<uint32_t> triangles = {0, 1, 2, 0, 2, 3};
};

class DeformableTest : public InteropTest {
protected:
    void load_cloth() {
        load(R"({"instance_type": "dynamic_mesh", "uuid": 5, "name": "cloth", "num_vertices": 4, "num_triangles": 2})",
             camera_json({0, 0, 0}, {}, 128, 64));
    }
    void bind_cloth() {
        mPositions = share(4 * 12, 12, "Deform Vertex Position Buffer");
        mUvs = share(4 * 8, 8, "Deform Vertex UVs Buffer");
        mIndices = share(2 * 12, 12, "Deform Triangle Indices Buffer");
        SceneBufferSet buffers;
        buffers.deformablePositionBuffer = mPositions.buffer;
        buffers.deformableUVBuffer = mUvs.buffer;
        buffers.deformableIndexBuffer = mIndices.buffer;
        buffers.deformableObjectCount = 1;
        buffers.deformableVertexCount = 4;
        buffers.deformableTriangleCount = 2;
        bind(buffers, {reference(5, "cloth")});
        const Quad quad;
        fill(mPositions, quad.positions);
        fill(mUvs, quad.uvs);
        fill(mIndices, quad.triangles);
    }
    // The entity's first vertex record as the deformation chain left it.
    Vertex first_vertex() {
        const uint32_t block = renderer().rendering_scene().entities()[0].firstBlock;
        const std::vector<uint8_t> bytes =
            read_buffer(renderer().rendering_scene().vertex_buffer(), sizeof(Vertex), uint64_t(block) * 128 * sizeof(Vertex));
        Vertex vertex;
        std::memcpy(&vertex, bytes.data(), sizeof(vertex));
        return vertex;
    }

    Shared mPositions, mUvs, mIndices;
};

TEST_F(DeformableTest, DeformablesRenderWithTheirActiveTriangles) {
    ASSERT_NO_FATAL_FAILURE(load_cloth());
    bind_cloth();
    render();
    const uint32_t full = lit_texels(read_color_target());
    EXPECT_GT(full, 200u);
    EXPECT_EQ(first_vertex().position, (float3{-1, -1, -3}));
    EXPECT_EQ(first_vertex().uv, (float2{0, 0}));

    ASSERT_TRUE(renderer().rendering_scene().set_active_triangles(0, 1));
    render();
    const uint32_t half = lit_texels(read_color_target());
    EXPECT_GT(half, full * 4 / 10);
    EXPECT_LT(half, full * 6 / 10);

    // More than the entity has draws every triangle.
    ASSERT_TRUE(renderer().rendering_scene().set_active_triangles(0, 50));
    EXPECT_EQ(renderer().rendering_scene().entities()[0].activeTriangles, 2u);
    render();
    EXPECT_EQ(lit_texels(read_color_target()), full);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A 24 x 24 grid is 18 groups of vertices and 17 of triangles: with every
// dispatch capped at the 16 groups the 128-pixel viewport's passes need,
// the groups' strides reach every vertex and triangle, and the capped frame
// is the frame the device's groups draw.
TEST_F(DeformableTest, EveryVertexAndTriangleArrivesWithFewerGroupsThanTheyNeed) {
    constexpr uint32_t kSide = 24;
    constexpr uint32_t kVertices = kSide * kSide, kTriangles = 2 * (kSide - 1) * (kSide - 1);
    load(R"({"instance_type": "dynamic_mesh", "uuid": 5, "name": "cloth", "num_vertices": )" + std::to_string(kVertices) +
             R"(, "num_triangles": )" + std::to_string(kTriangles) + "}",
         camera_json({0, 0, 0}, {}, 128, 64));
    std::vector<float3> positions;
    std::vector<float2> uvs;
    std::vector<uint32_t> triangles;
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const float u = float(i) / float(kSide - 1), v = float(j) / float(kSide - 1);
            positions.push_back({2.0f * u - 1.0f, 2.0f * v - 1.0f, -3.0f});
            uvs.push_back({u, v});
        }
    for (uint32_t j = 0; j + 1 < kSide; ++j)
        for (uint32_t i = 0; i + 1 < kSide; ++i) {
            const uint32_t a = j * kSide + i;
            triangles.insert(triangles.end(), {a, a + 1, a + 1 + kSide, a, a + 1 + kSide, a + kSide});
        }
    mPositions = share(kVertices * 12, 12, "Deform Vertex Position Buffer");
    mUvs = share(kVertices * 8, 8, "Deform Vertex UVs Buffer");
    mIndices = share(kTriangles * 12, 12, "Deform Triangle Indices Buffer");
    SceneBufferSet buffers;
    buffers.deformablePositionBuffer = mPositions.buffer;
    buffers.deformableUVBuffer = mUvs.buffer;
    buffers.deformableIndexBuffer = mIndices.buffer;
    buffers.deformableObjectCount = 1;
    buffers.deformableVertexCount = kVertices;
    buffers.deformableTriangleCount = kTriangles;
    bind(buffers, {reference(5, "cloth")});
    fill(mPositions, positions);
    fill(mUvs, uvs);
    fill(mIndices, triangles);

    uint32_t capped = 0;
    {
        test::ScopedDispatchCap cap(device(), 16);
        render();
        capped = lit_texels(read_color_target());
    }
    const uint32_t block = renderer().rendering_scene().entities()[0].firstBlock;
    const std::vector<uint8_t> bytes =
        read_buffer(renderer().rendering_scene().vertex_buffer(), kVertices * sizeof(Vertex), uint64_t(block) * 128 * sizeof(Vertex));
    std::vector<Vertex> vertices(kVertices);
    std::memcpy(static_cast<void*>(vertices.data()), bytes.data(), bytes.size());
    uint32_t unwritten = 0;
    for (uint32_t v = 0; v < kVertices; ++v) unwritten += vertices[v].position == positions[v] && vertices[v].uv == uvs[v] ? 0 : 1;
    EXPECT_EQ(unwritten, 0u);
    render();
    EXPECT_GT(capped, 200u);
    EXPECT_EQ(capped, lit_texels(read_color_target()));
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(DeformableTest, NormalsFollowTheDataThatArrivesAfterTheFirstFrame) {
    ASSERT_NO_FATAL_FAILURE(load_cloth());
    // A frame before any buffers: the connectivity is built over no triangles.
    render();
    bind_cloth();
    render();
    const float3 normal = first_vertex().normal;
    EXPECT_NEAR(normal.z, 1.0f, 1e-3f) << normal.x << " " << normal.y << " " << normal.z;
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(DeformableTest, ObjectsThatCannotBePlacedAreSkippedWithTheMessage) {
    ASSERT_NO_FATAL_FAILURE(load_cloth());
    const Shared positions = share(4 * 12, 12, "Deform Vertex Position Buffer");
    const Shared uvs = share(4 * 8, 8, "Deform Vertex UVs Buffer");
    const Shared indices = share(2 * 12, 12, "Deform Triangle Indices Buffer");
    SceneBufferSet buffers;
    buffers.deformablePositionBuffer = positions.buffer;
    buffers.deformableUVBuffer = uvs.buffer;
    buffers.deformableIndexBuffer = indices.buffer;
    buffers.deformableObjectCount = 2;  // one more object than references
    buffers.deformableVertexCount = 4;
    buffers.deformableTriangleCount = 2;
    const Quad quad;
    fill(positions, quad.positions);
    fill(uvs, quad.uvs);
    fill(indices, quad.triangles);

    struct Case {
        const char* name;
        std::vector<SceneReference> references;
        uint32_t vertexTotal;
        const char* message;
    };
    const Case cases[] = {
        {"slot past the references", {reference(5, "cloth")}, 4, "Interop Transform: Invalid entity index in indirection table."},
        {"unbound slot", {reference(99, "nothing"), reference(5, "cloth")}, 4, "Interop Transform: Invalid entity index in indirection table."},
        {"data past the totals", {reference(5, "cloth")}, 3, "Interop Transform: Deformable object 0 runs past the shared buffers (3 vertices, 2 triangles)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffers.deformableVertexCount = c.vertexTotal;
        bind(buffers, c.references);
        mLog->clear();
        test::EntryTableRecorder recorder;
        render();
        EXPECT_EQ(mLog->count(c.message), 1u) << mLog->dump();
    }
}

// How a frame hands a buffer CUDA shares back and forth: the barriers that
// take it from the external queue family and give it back, in order.
struct ExternalTransfers {
    uint32_t acquires = 0, releases = 0;
    bool acquiredFirst = false;  // the first transfer takes it, the last gives it back
};
ExternalTransfers external_transfers(const test::CommandRecorder& recorder, GraphicsBuffer* buffer) {
    ExternalTransfers t;
    bool first = true, last = false;
    for (const test::RecordedCommand& command : recorder.commands()) {
        for (const VkBufferMemoryBarrier2& barrier : command.buffers) {
            if (barrier.buffer != buffer->mBuffer) continue;
            // The device's side is its family, or ignored for a buffer shared across its families.
            const bool acquire = barrier.srcQueueFamilyIndex == VK_QUEUE_FAMILY_EXTERNAL && barrier.dstQueueFamilyIndex != VK_QUEUE_FAMILY_EXTERNAL;
            const bool release = barrier.srcQueueFamilyIndex != VK_QUEUE_FAMILY_EXTERNAL && barrier.dstQueueFamilyIndex == VK_QUEUE_FAMILY_EXTERNAL;
            if (!acquire && !release) continue;
            if (first) t.acquiredFirst = acquire;
            first = false;
            last = release;
            t.acquires += acquire ? 1 : 0;
            t.releases += release ? 1 : 0;
        }
    }
    t.acquiredFirst = t.acquiredFirst && last;
    return t;
}

// Memory CUDA shares belongs to the device only between an acquire from the
// external queue family and a release back to it: every buffer the frame
// reads from CUDA or writes for it is taken once and given back once.
TEST_F(InteropTest, BuffersCudaSharesAreTakenFromItAndGivenBackAroundEachFrame) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 7, "box"), camera_json({0, 0, 0}, {}, 32, 16));
    const Shared rigidPositions = share(12, 12, "Mesh Position Buffer");
    const Shared rigidRotations = share(16, 16, "Mesh Rotation Buffer");
    const Shared cameraPositions = share(12, 12, "Camera Position Buffer");
    const Shared cameraRotations = share(16, 16, "Camera Rotation Buffer");
    const Shared colour = share(32 * 16 * 3, 3, "Camera Color Buffer");
    SceneBufferSet buffers;
    buffers.rigidPositionBuffer = rigidPositions.buffer;
    buffers.rigidRotationBuffer = rigidRotations.buffer;
    buffers.rigidCount = buffers.rigidSlotCount = 1;
    buffers.cameraPositionBuffer = cameraPositions.buffer;
    buffers.cameraRotationBuffer = cameraRotations.buffer;
    buffers.colorBuffer = colour.buffer;
    buffers.colorBufferSize = 32 * 16 * 3;
    bind(buffers, {reference(7, "box")});
    fill(rigidPositions, std::vector<float3>{{0, 0, -4}});
    fill(rigidRotations, std::vector<quaternion>{{}});
    fill(cameraPositions, std::vector<float3>{{0, 0, 0}});
    fill(cameraRotations, std::vector<quaternion>{{}});
    test::CommandRecorder recorder(device());
    render();
    for (const Shared* shared : {&rigidPositions, &rigidRotations, &cameraPositions, &cameraRotations, &colour}) {
        const ExternalTransfers t = external_transfers(recorder, shared->buffer);
        EXPECT_EQ(t.acquires, 1u);
        EXPECT_EQ(t.releases, 1u);
        EXPECT_TRUE(t.acquiredFirst);
    }
    EXPECT_TRUE(test::validation_errors(*mLog).empty()) << mLog->dump();
    EXPECT_GT(lit_texels(read_color_target()), 0u);
}

class ColorPackTest : public InteropTest {
protected:
    // The colour buffer with a sentinel after the frame's bytes.
    Shared share_color(uint32_t bytes) {
        Shared color = share(bytes, 3, "Camera Color Buffer");
        fill(color, std::vector<uint8_t>(bytes, 0xAB));
        return color;
    }
    void bind_color(const Shared& color, uint32_t size) {
        SceneBufferSet buffers;
        buffers.colorBuffer = color.buffer;
        buffers.colorBufferSize = size;
        bind(buffers, {});
    }
    // The RGB bytes of the camera's pixels of "ColorRT", row after row.
    std::vector<uint8_t> expected_rgb(uint32_t width, uint32_t height) {
        const std::vector<test::Rgba8> image = read_color_target();
        std::vector<uint8_t> rgb;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const test::Rgba8 t = texel(image, x, y);
                rgb.insert(rgb.end(), {t.r, t.g, t.b});
            }
        return rgb;
    }
    void load_tinted(uint32_t width, uint32_t height) {
        load(R"({"instance_type": "primitive", "primitive_type": "box", "position": [0, 0, -4], "scale": [1.5, 1.5, 1.5],)"
             R"( "material_override": {"albedo_color": [0.5, 0.25, 0.75]}})",
             camera_json({0, 0, 0}, {}, width, height));
    }
};

TEST_F(ColorPackTest, TheFrameFillsExactlyItsBytesAsStoredSrgb) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{100, 50}, {99, 49}, {1, 1}, {3, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        load_tinted(size.width, size.height);
        const uint32_t bytes = size.width * size.height * 3;
        const Shared color = share_color(bytes + 64);
        bind_color(color, bytes + 64);
        render();
        const std::vector<uint8_t> packed = cuda_bytes(color);
        const std::vector<uint8_t> expected = expected_rgb(size.width, size.height);
        ASSERT_EQ(expected.size(), bytes);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.begin()));
        for (uint32_t i = bytes; i < packed.size(); ++i) ASSERT_EQ(packed[i], 0xAB) << "byte " << i;
    }
    // The tint is stored sRGB: 0.5 (127 / 255) is 187 or 188, not 127.
    const std::vector<uint8_t> centre = expected_rgb(3, 1);
    EXPECT_NEAR(centre[3], 188, 1);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// With the colour pack capped at 16 groups (the per-pixel passes of the
// 128-pixel viewport need that many), a 100 x 50 frame's 40 groups of four
// pixels a thread are covered by the groups' strides.
TEST_F(ColorPackTest, FewerGroupsThanTheFrameNeedsStillPackEveryByte) {
    test::ScopedDispatchCap cap(device(), 16);
    load_tinted(100, 50);
    const uint32_t bytes = 100 * 50 * 3;
    const Shared color = share_color(bytes + 64);
    bind_color(color, bytes + 64);
    render();
    const std::vector<uint8_t> packed = cuda_bytes(color);
    const std::vector<uint8_t> expected = expected_rgb(100, 50);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.begin()));
    for (uint32_t i = bytes; i < packed.size(); ++i) ASSERT_EQ(packed[i], 0xAB) << "byte " << i;
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A 4096 x 2048 frame is 65,536 groups of 32 threads of four pixels: one
// more than a device may dispatch. The pack stops at the device's groups.
// Only recorded: nothing of that size is drawn.
TEST_F(ColorPackTest, AFramePastTheDevicesGroupsIsPackedByAsManyGroupsAsItTakes) {
    ComputeShader* pack = create_pass_compute_shader(device(), pass_shader_library(), kShaderColorPack);
    RenderTexture* color = create_render_texture(device(), ETextureType::Texture2D, 4096, 2048, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::RGBA8_SRGB, nullptr, "large colour");
    GraphicsBuffer* output = create_buffer(device(), 4096ull * 2048 * 3, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "packed");
    ASSERT_TRUE(is_compute_shader_usable(pack) && color != nullptr && output != nullptr) << mLog->dump();
    CommandBuffer* commands = create_command_buffer(device(), ECommandBufferType::Graphics);
    cmdb_reset(commands);
    test::EntryTableRecorder recorder;
    EXPECT_TRUE(record_color_pack(commands, pack, color, 0, 0, 4096, 2048, output, 4096ull * 2048 * 3));
    cmdb_close(commands);
    const auto dispatches = recorder.calls_of("cmdb_dispatch");
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0]->argument(2).integer, get_device_limits(device()).maxComputeWorkGroupCount[0]);
    EXPECT_EQ(get_device_limits(device()).maxComputeWorkGroupCount[0], 65535u);
    destroy_command_buffer(commands);
    destroy_buffer(output);
    destroy_render_texture(color);
    release_compute_shader(&pack);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(ColorPackTest, ATooSmallColourBufferTakesTheRowsThatFit) {
    load_tinted(100, 50);
    const Shared color = share_color(1000);
    bind_color(color, 1000);
    render();
    EXPECT_EQ(mLog->count("InteropReadbackComponent: Color buffer size is smaller than the required readback size."), 1u);
    const std::vector<uint8_t> packed = cuda_bytes(color);
    const std::vector<uint8_t> expected = expected_rgb(100, 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.begin()));
    for (uint32_t i = 900; i < 1000; ++i) ASSERT_EQ(packed[i], 0xAB) << "byte " << i;
}

TEST_F(ColorPackTest, WithoutATargetNothingIsPackedAndADisarmedComponentStopsTheFrame) {
    load_tinted(32, 32);
    test::EntryTableRecorder recorder;
    render();
    for (const test::RecordedCall* call : recorder.calls_of("cmdb_dispatch"))
        EXPECT_NE(call->argument(1).as<ComputeShader*>(), mServer->interop_readback_component().pipeline());
    mServer->interop_readback_component().set_enabled(false);
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::CallbackStopped);
}

TEST_F(InteropTest, ASecondReferenceToANodeIsUnboundButPicksAnswerWithIt) {
    load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 7, "box"), camera_json({0, 0, 0}, {}, 128, 64));
    bind(SceneBufferSet{}, {reference(7, "box"), reference(99, "lost"), reference(7, "box")});
    EXPECT_EQ(mLog->count("Multiple references at pointing to the same instance."), 1u);
    EXPECT_EQ(mLog->count("Interop Transform: Could not find instance for scene ref 'lost' (UUID: 99)."), 1u);
    const Vector<uint32_t>& slots = mServer->interop_transform_component().slot_to_entity();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0], 0u);
    EXPECT_EQ(slots[2], kUnboundEntity);
    EXPECT_EQ(mServer->interop_transform_component().entity_to_slot()[0], 2u);
    float3 hit;
    SceneReference hitReference;
    ASSERT_TRUE(mServer->pick_pixel(0, {64, 32}, hit, hitReference));
    EXPECT_EQ(hitReference, reference(7, "box"));
}

TEST_F(InteropTest, ANodeInsideASubSceneIsDrivenAtItsFlattenedEntity) {
    write("inner.json", R"({"instance_array": [)" + primitive_json("box", {0, 0, 0}, {1, 1, 1}, 1, "wheel") + "," +
                            primitive_json("box", {0, 2, 0}, {1, 1, 1}, 2, "axle") + "]}");
    load(R"({"instance_type": "dynamic_mesh", "num_vertices": 0, "num_triangles": 0},)"
         R"({"instance_type": "subscene", "uri": "inner.json", "uuid": 30, "position": [0, 0, -6]})",
         camera_json({0, 0, 0}, {}, 128, 64));
    ASSERT_EQ(renderer().rendering_scene().entities().size(), 2u);
    drive_rigid_bodies(1, {reference(30, "axle")}, {{5, 5, 5}}, {{}});
    render();
    EXPECT_EQ(entity_record(1).world[3], (float4{5, 5, 5, 1}));
    EXPECT_EQ(entity_record(0).world[3], (float4{0, 0, -6, 1}));
}

}  // namespace
}  // namespace vorn
