#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "tests/gfx/pipeline_test.h"
#include "tests/gfx/recorded_commands.h"

namespace vorn {
namespace {

using test::PipelineTest;

// An 8 x 8 grid of rays over [-1, 1]^2 from z = -1 towards +z.
constexpr uint32_t kGrid = 8;
constexpr uint32_t kRays = kGrid * kGrid;

// Two triangles side by side: 0 covers x < 0, 1 covers x > 0 (both y in
// [-1, 1]), in the plane z = 0 before any instance transform.
struct Vertex {
    float position[3];
    float padding;
};
constexpr Vertex kVertices[] = {
    {{-1.0f, -1.0f, 0.0f}, 0}, {{0.0f, -1.0f, 0.0f}, 0}, {{-1.0f, 1.0f, 0.0f}, 0}, {{0.0f, 1.0f, 0.0f}, 0},
    {{0.0f, -1.0f, 0.0f}, 0},  {{1.0f, -1.0f, 0.0f}, 0}, {{0.0f, 1.0f, 0.0f}, 0},  {{1.0f, 1.0f, 0.0f}, 0},
};
// Each "triangle" is half of its quad: 0 the lower-left of the left quad,
// 1 the lower-left of the right quad.
constexpr uint32_t kIndices[] = {0, 1, 2, 4, 5, 6};

class RayTracingTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing));
        mVertices = make_storage_buffer(sizeof(kVertices), EBufferFlags::AccelerationStructureInput);
        mIndices = make_storage_buffer(sizeof(kIndices), EBufferFlags::AccelerationStructureInput);
        mHits = make_storage_buffer(kRays * sizeof(gpu::RayHitRecord));
        upload(mVertices, kVertices, sizeof(kVertices));
        upload(mIndices, kIndices, sizeof(kIndices));
        mBlas = create_blas(mDevice, mVertices, 7, 0, mIndices, 2, 0, sizeof(Vertex));
        ASSERT_NE(mBlas, nullptr);
        mTlas = create_tlas(mDevice, 1);
        ASSERT_NE(mTlas, nullptr);
        mRayParams = create_constant_buffer(mDevice, sizeof(gpu::RayGridParams), EConstantBufferType::HostVisible);
        gpu::RayGridParams rays = {{-1.0f, -1.0f, 1.0f, 1.0f}, -1.0f, 100.0f, kGrid, kGrid};
        set_constant_buffer_data(mRayParams, &rays, sizeof(rays));
    }
    void TearDown() override {
        if (mTlas != nullptr) destroy_tlas(mTlas);
        if (mBlas != nullptr) destroy_blas(mBlas);
        if (mRayParams != nullptr) destroy_constant_buffer(mRayParams);
        PipelineTest::TearDown();
    }

    void upload(GraphicsBuffer* buffer, const void* data, uint64_t size) {
        GraphicsBuffer* staging = make_upload_buffer(data, size);
        begin();
        cmdb_copy_buffer(mCommands, staging, 0, buffer, 0, size);
        finish();
        destroy_buffer(staging);
    }

    // Instance 0: the mesh moved by (dx, 0, dz), custom index 0.
    void place_instance(float dx, float dz) {
        float4x4 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {dx, 0, dz, 1}}};
        set_tlas_instance_blas(mTlas, 0, mBlas);
        set_tlas_instance_transform(mTlas, 0, &m);
        upload_tlas_instances(mTlas);
    }

    void build_both() {
        cmdb_build_blas(mCommands, mBlas);
        cmdb_build_tlas(mCommands, mTlas);
    }

    // Casts the grid with a ray query from compute and reads the hits.
    std::vector<gpu::RayHitRecord> query() {
        ComputeShader* shader = create_compute_shader(mDevice, this->shader(test::kTestShaderRayQuery));
        cmdb_set_compute_shader_rtas(mCommands, shader, "_RTAS", mTlas);
        cmdb_set_compute_shader_cbuffer(mCommands, shader, "_RayCB", mRayParams);
        cmdb_set_compute_shader_buffer(mCommands, shader, "_HitBuffer", mHits);
        cmdb_dispatch(mCommands, shader, 1, 1, 1, true);
        cmdb_buffer_barrier(mCommands, mHits);
        finish();
        destroy_compute_shader(shader);
        return read_back_as<gpu::RayHitRecord>(mHits, kRays);
    }

    // Rays in the lower-left half of each quad hit; the others miss.
    static void expect_hits(const std::vector<gpu::RayHitRecord>& hits, float distance, float shift) {
        ASSERT_EQ(hits.size(), kRays);
        uint32_t perPrimitive[3] = {};
        for (uint32_t y = 0; y < kGrid; ++y) {
            for (uint32_t x = 0; x < kGrid; ++x) {
                const gpu::RayHitRecord& hit = hits[y * kGrid + x];
                float px = -1.0f + 2.0f * (x + 0.5f) / kGrid - shift;
                float py = -1.0f + 2.0f * (y + 0.5f) / kGrid;
                // Lower-left half of a unit quad [a, a + 1] x [-1, 1]: (px - a) + (py + 1) / 2 < 1.
                uint32_t expected = 0;
                if (px > -1.0f && px < 0.0f && (px + 1.0f) + (py + 1.0f) / 2.0f < 1.0f) expected = 1;
                if (px > 0.0f && px < 1.0f && px + (py + 1.0f) / 2.0f < 1.0f) expected = 2;
                SCOPED_TRACE(testing::Message() << "ray " << x << "," << y);
                EXPECT_EQ(hit.primitive, expected);
                EXPECT_NEAR(hit.distance, expected != 0 ? distance : -1.0f, 1e-4f);
                ++perPrimitive[expected];
            }
        }
        // The grid sees both triangles and misses elsewhere.
        EXPECT_GT(perPrimitive[0], 0u);
        EXPECT_GT(perPrimitive[1], 0u);
        EXPECT_GT(perPrimitive[2], 0u);
    }

    GraphicsBuffer* mVertices = nullptr;
    GraphicsBuffer* mIndices = nullptr;
    GraphicsBuffer* mHits = nullptr;
    ConstantBuffer* mRayParams = nullptr;
    BLAS* mBlas = nullptr;
    TLAS* mTlas = nullptr;
};

TEST_F(RayTracingTest, TlasInstancesHoldTheDeviceLayout) {
    TLAS* three = create_tlas(mDevice, 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->mUpload->mSize, 192u);
    EXPECT_EQ(three->mInstanceBuffer->mSize, 192u);
    EXPECT_EQ(three->mBuildRange.primitiveCount, 3u);
    for (const TlasInstance& instance : three->mInstances) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&instance);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(instance), [](uint8_t b) { return b == 0; }));
    }

    set_tlas_instance_blas(three, 0, mBlas);
    uint32_t words[2];
    std::memcpy(words, reinterpret_cast<const uint8_t*>(&three->mInstances[0]) + 48, 8);
    EXPECT_EQ(words[0], 0xFF000000u);
    EXPECT_EQ(words[1], 0x04000000u);
    VkAccelerationStructureDeviceAddressInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR};
    info.accelerationStructure = mBlas->mHandle;
    EXPECT_EQ(three->mInstances[0].blasAddress, mDevice->mGetAccelerationStructureDeviceAddress(mDevice->mDevice, &info));

    // The translation row becomes the last column.
    float4x4 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
    set_tlas_instance_transform(three, 2, &m);
    EXPECT_EQ(three->mInstances[2].transform[0][3], 5.0f);
    EXPECT_EQ(three->mInstances[2].transform[1][3], 6.0f);
    EXPECT_EQ(three->mInstances[2].transform[2][3], 7.0f);
    EXPECT_EQ(three->mInstances[2].transform[1][1], 1.0f);

    // Past the end: the container assertion, and nothing written.
    set_tlas_instance_transform(three, 3, &m);
    set_tlas_instance_blas(three, 3, mBlas);
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 2u);
    destroy_tlas(three);
}

TEST_F(RayTracingTest, TheInstanceCopyIsRecordedOnlyAfterAnUpload) {
    place_instance(0.0f, 0.0f);
    EXPECT_TRUE(mTlas->mInstanceDataPending);
    begin();
    cmdb_build_blas(mCommands, mBlas);
    cmdb_build_tlas(mCommands, mTlas);
    EXPECT_FALSE(mTlas->mInstanceDataPending);
    ASSERT_EQ(mCommands->mPendingMemoryBarriers.size(), 1u);
    EXPECT_EQ(mCommands->mPendingMemoryBarriers[0].srcStageMask, VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR);
    // A second build without an upload copies nothing.
    cmdb_build_tlas(mCommands, mTlas);
    EXPECT_TRUE(mCommands->mPendingBufferBarriers.empty());
    finish();
}

// A rebuild writes the structure and the scratch of the build before it: the
// two must not run at once, or the second corrupts the first.
TEST_F(RayTracingTest, BuildsOfOneStructureWaitForEachOther) {
    place_instance(0.0f, 0.0f);
    test::CommandRecorder recorder(mDevice);
    begin();
    cmdb_build_blas(mCommands, mBlas);
    cmdb_build_blas(mCommands, mBlas);
    cmdb_build_tlas(mCommands, mTlas);
    cmdb_build_tlas(mCommands, mTlas);
    BLAS* blases[] = {mBlas};
    cmdb_build_blas_batch(mCommands, blases, 1);
    std::vector<size_t> builds = recorder.builds();
    ASSERT_EQ(builds.size(), 5u);
    for (size_t i = 1; i < builds.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "build " << i);
        std::vector<test::BarrierScope> between = recorder.scopes_between(builds[i - 1], builds[i]);
        EXPECT_TRUE(std::any_of(between.begin(), between.end(), [](const test::BarrierScope& scope) {
            constexpr VkPipelineStageFlags2 kBuild = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
            constexpr VkAccessFlags2 kWrite = VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
            return scope.waits_for(kBuild, kWrite) && scope.makes_visible_to(kBuild, kWrite);
        }));
    }
    expect_hits(query(), 1.0f, 0.0f);
}

// In one recording: builds, a query, new vertices copied in, the instances
// uploaded again, rebuilds and a second query. The copies must wait for the
// builds that read what they overwrite, and the rebuilds for the query that
// read the structures.
TEST_F(RayTracingTest, RebuildsWaitForTheReadsRecordedBeforeThem) {
    GraphicsBuffer* laterHits = make_storage_buffer(kRays * sizeof(gpu::RayHitRecord));
    Vertex moved[std::size(kVertices)];
    std::memcpy(moved, kVertices, sizeof(moved));
    for (Vertex& v : moved) v.position[2] += 0.5f;
    GraphicsBuffer* staging = make_upload_buffer(moved, sizeof(moved));
    ComputeShader* shader = create_compute_shader(mDevice, this->shader(test::kTestShaderRayQuery));
    ASSERT_NE(shader, nullptr);
    auto cast = [&](GraphicsBuffer* hits) {
        cmdb_set_compute_shader_rtas(mCommands, shader, "_RTAS", mTlas);
        cmdb_set_compute_shader_cbuffer(mCommands, shader, "_RayCB", mRayParams);
        cmdb_set_compute_shader_buffer(mCommands, shader, "_HitBuffer", hits);
        cmdb_dispatch(mCommands, shader, 1, 1, 1, true);
    };
    place_instance(0.0f, 0.0f);
    test::CommandRecorder recorder(mDevice);
    begin();
    build_both();
    cast(mHits);
    cmdb_copy_buffer(mCommands, staging, 0, mVertices, 0, sizeof(moved));
    // The same instances again: the upload buffer is written by the host at
    // once, so new instances would reach the first build's copy as well.
    place_instance(0.0f, 0.0f);
    build_both();
    cast(laterHits);
    cmdb_buffer_barrier(mCommands, mHits);
    cmdb_buffer_barrier(mCommands, laterHits);
    finish();

    std::vector<size_t> builds = recorder.builds();
    ASSERT_EQ(builds.size(), 4u);
    auto any = [](const std::vector<test::BarrierScope>& scopes, VkPipelineStageFlags2 source, VkPipelineStageFlags2 target) {
        return std::any_of(scopes.begin(), scopes.end(), [&](const test::BarrierScope& scope) {
            return scope.waits_for(source) && scope.makes_visible_to(target);
        });
    };
    constexpr VkPipelineStageFlags2 kBuild = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    // Between the first top-level build and the vertex copy.
    EXPECT_TRUE(any(recorder.scopes_between(builds[1], builds[2] - 1), kBuild, VK_PIPELINE_STAGE_2_TRANSFER_BIT));
    for (size_t i : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "rebuild " << i);
        const test::RecordedCommand* barrier = recorder.barrier_before(builds[i]);
        ASSERT_NE(barrier, nullptr);
        EXPECT_TRUE(any(barrier->scopes(), VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, kBuild));
    }

    {
        SCOPED_TRACE("first query");
        expect_hits(read_back_as<gpu::RayHitRecord>(mHits, kRays), 1.0f, 0.0f);
    }
    SCOPED_TRACE("second query");
    expect_hits(read_back_as<gpu::RayHitRecord>(laterHits, kRays), 1.5f, 0.0f);
    destroy_compute_shader(shader);
    destroy_buffer(staging);
}

// Build scratch starts at the device's scratch alignment wherever the
// scratch buffer's memory starts; a large alignment stands in for a device
// that asks for more than buffers happen to get.
TEST_F(RayTracingTest, ScratchStartsAtTheDevicesScratchAlignment) {
    constexpr uint32_t kAlignment = 1u << 20;
    const uint32_t deviceAlignment = mDevice->mRayTracingProperties.scratchAlignment;
    EXPECT_GE(deviceAlignment, 1u);
    mDevice->mRayTracingProperties.scratchAlignment = kAlignment;
    BLAS* blases[3] = {};
    for (BLAS*& blas : blases) blas = create_blas(mDevice, mVertices, 7, 0, mIndices, 2, 0, sizeof(Vertex));
    TLAS* tlas = create_tlas(mDevice, 1);
    mDevice->mRayTracingProperties.scratchAlignment = deviceAlignment;
    ASSERT_NE(tlas, nullptr);
    // Where the scratch memory starts: within the buffer, less than one
    // alignment past the start of the room the structure was given.
    auto check = [&](const VkAccelerationStructureBuildGeometryInfoKHR& build, GraphicsBuffer* scratch, uint64_t offset, uint64_t size) {
        uint64_t buffer = vk_get_buffer_device_address(scratch);
        uint64_t start = buffer + offset;
        uint64_t address = build.scratchData.deviceAddress;
        EXPECT_EQ(address % kAlignment, 0u);
        EXPECT_GE(address, start);
        EXPECT_LT(address - start, uint64_t(kAlignment));
        EXPECT_LE(address + size, buffer + scratch->mSize);
    };
    for (BLAS* blas : blases) {
        ASSERT_NE(blas, nullptr);
        check(blas->mBuildInfo, blas->mScratch, blas->mScratchRange.offset, blas->mScratchRange.size);
    }
    check(tlas->mBuildInfo, tlas->mScratch, 0, 4);

    // The structures build and trace as any other.
    const float4x4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    set_tlas_instance_blas(tlas, 0, blases[2]);
    set_tlas_instance_transform(tlas, 0, &identity);
    upload_tlas_instances(tlas);
    begin();
    cmdb_build_blas_batch(mCommands, blases, 3);
    cmdb_build_tlas(mCommands, tlas);
    std::swap(tlas, mTlas);
    expect_hits(query(), 1.0f, 0.0f);
    std::swap(tlas, mTlas);
    destroy_tlas(tlas);
    for (BLAS* blas : blases) destroy_blas(blas);
}

// Bottom levels take their storage and scratch from shared blocks: a
// scene of many meshes holds a few memory allocations, not two a mesh (a
// device may allow 4096 in all). Each still builds and traces alone, and the
// blocks go when the last structure in them does.
TEST_F(RayTracingTest, BottomLevelsShareAFewMemoryAllocations) {
    const uint32_t allocations = mDevice->mLiveAllocations.load();
    const uint32_t buffers = mDevice->mLiveBuffers.load();
    std::vector<BLAS*> blases;
    for (uint32_t i = 0; i < 300; ++i) {
        blases.push_back(create_blas(mDevice, mVertices, 7, 0, mIndices, 2, 0, sizeof(Vertex)));
        ASSERT_NE(blases.back(), nullptr) << i;
    }
    EXPECT_LE(mDevice->mLiveAllocations.load(), allocations + 2);
    EXPECT_LE(mDevice->mLiveBuffers.load(), buffers + 2);
    // No two structures, and no structure and scratch, share a byte.
    struct Span {
        GraphicsBuffer* buffer;
        uint64_t begin, end;
    };
    std::vector<Span> spans;
    for (BLAS* blas : blases)
        for (const VkStructureRange& range : {blas->mStorageRange, blas->mScratchRange})
            spans.push_back({range.buffer, range.offset, range.offset + range.size});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.buffer != b.buffer ? a.buffer < b.buffer : a.begin < b.begin;
    });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].buffer == spans[i - 1].buffer) {
            EXPECT_GE(spans[i].begin, spans[i - 1].end) << i;
        }
    for (BLAS* blas : blases) EXPECT_EQ(blas->mStorageRange.offset % 256, 0u);

    // The last one, built among all of them in one batch, is traced.
    const float4x4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    set_tlas_instance_blas(mTlas, 0, blases.back());
    set_tlas_instance_transform(mTlas, 0, &identity);
    upload_tlas_instances(mTlas);
    begin();
    cmdb_build_blas_batch(mCommands, blases.data(), uint32_t(blases.size()));
    cmdb_build_tlas(mCommands, mTlas);
    expect_hits(query(), 1.0f, 0.0f);
    // Freed in another order than made, the blocks still go with the last.
    for (size_t i = 0; i < blases.size(); i += 2) destroy_blas(blases[i]);
    for (size_t i = 1; i < blases.size(); i += 2) destroy_blas(blases[i]);
    EXPECT_EQ(mDevice->mLiveAllocations.load(), allocations);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
}

TEST_F(RayTracingTest, RayQueryFromComputeHitsTheTrianglesOfTheTlas) {
    place_instance(0.0f, 0.0f);
    begin();
    build_both();
    expect_hits(query(), 1.0f, 0.0f);
}

TEST_F(RayTracingTest, RebuildingAfterTheGeometryAndTheInstanceMovedRefitsBoth) {
    place_instance(0.0f, 0.0f);
    begin();
    build_both();
    expect_hits(query(), 1.0f, 0.0f);

    // The vertices move 0.5 along +z and the instance 0.25 along +x: the same
    // structures, rebuilt in place, see both.
    Vertex moved[std::size(kVertices)];
    std::memcpy(moved, kVertices, sizeof(moved));
    for (Vertex& v : moved) v.position[2] += 0.5f;
    upload(mVertices, moved, sizeof(moved));
    place_instance(0.25f, 0.0f);
    GraphicsBuffer* storage = mBlas->mStorage;
    begin();
    build_both();
    expect_hits(query(), 1.5f, 0.25f);
    EXPECT_EQ(mBlas->mStorage, storage);
}

TEST_F(RayTracingTest, BatchBuildsBuildEveryStructure) {
    BLAS* second = create_blas(mDevice, mVertices, 7, 0, mIndices, 1, 12, sizeof(Vertex));
    TLAS* other = create_tlas(mDevice, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(other, nullptr);
    // mTlas sees the first BLAS at z = 0, the other TLAS the second BLAS
    // (triangle 1 alone, reported as primitive 0) pushed to z = 2.
    place_instance(0.0f, 0.0f);
    float4x4 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 1}}};
    set_tlas_instance_blas(other, 0, second);
    set_tlas_instance_transform(other, 0, &m);
    upload_tlas_instances(other);

    BLAS* blases[] = {mBlas, second};
    TLAS* tlases[] = {mTlas, other};
    begin();
    cmdb_build_blas_batch(mCommands, blases, 0);  // nothing at all
    EXPECT_TRUE(mCommands->mPendingMemoryBarriers.empty());
    cmdb_build_blas_batch(mCommands, blases, 2);
    cmdb_build_tlas_batch(mCommands, tlases, 2);
    EXPECT_FALSE(other->mInstanceDataPending);
    expect_hits(query(), 1.0f, 0.0f);

    std::swap(mTlas, other);
    begin();
    std::vector<gpu::RayHitRecord> hits = query();
    std::swap(mTlas, other);
    uint32_t hitCount = 0;
    for (const gpu::RayHitRecord& hit : hits) {
        if (hit.primitive == 0) continue;
        ++hitCount;
        EXPECT_EQ(hit.primitive, 1u);
        EXPECT_NEAR(hit.distance, 3.0f, 1e-4f);
    }
    EXPECT_GT(hitCount, 0u);
    destroy_tlas(other);
    destroy_blas(second);
}

TEST_F(RayTracingTest, RayTracingPipelineTracesTheGrid) {
    RtPipeline* pipeline = create_rt_pipeline(mDevice, shader(test::kTestShaderRayGeneration), shader(test::kTestShaderMiss),
                                              shader(test::kTestShaderClosestHit));
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(mDevice->mLiveRtPipelines.load(), 1u);
    const VkRayTracingProperties& properties = mDevice->mRayTracingProperties;
    EXPECT_EQ(pipeline->mRayGenerationRegion.deviceAddress % properties.baseAlignment, 0u);
    EXPECT_EQ(pipeline->mMissRegion.deviceAddress, pipeline->mRayGenerationRegion.deviceAddress + properties.baseAlignment);
    EXPECT_EQ(pipeline->mHitRegion.deviceAddress, pipeline->mRayGenerationRegion.deviceAddress + 2 * properties.baseAlignment);
    EXPECT_EQ(pipeline->mHitRegion.stride, properties.alignedHandleSize);
    EXPECT_EQ(pipeline->mCallableRegion.size, 0u);
    EXPECT_EQ(pipeline->mShaderBindingTable->mSize, 4u * properties.baseAlignment);

    place_instance(0.0f, 0.0f);
    begin();
    build_both();
    cmdb_set_rt_pipeline_rtas(mCommands, pipeline, "_RTAS", mTlas);
    cmdb_set_rt_pipeline_cbuffer(mCommands, pipeline, "_RayCB", mRayParams);
    cmdb_set_rt_pipeline_buffer(mCommands, pipeline, "_HitBuffer", mHits, 0);
    cmdb_trace_rays(mCommands, pipeline, kGrid, kGrid, 1);
    EXPECT_EQ(ring_index(pipeline->mRing), 1u);
    cmdb_buffer_barrier(mCommands, mHits);
    finish();
    expect_hits(read_back_as<gpu::RayHitRecord>(mHits, kRays), 1.0f, 0.0f);
    destroy_rt_pipeline(pipeline);
    EXPECT_EQ(mDevice->mLiveRtPipelines.load(), 0u);
}

// A device whose base alignment is smaller than a handle: the groups move
// further apart so that no handle overlaps the next or runs past the table.
TEST_F(RayTracingTest, ShaderBindingTableGroupsNeverOverlap) {
    VkRayTracingProperties real = mDevice->mRayTracingProperties;
    ASSERT_GE(real.handleSize, 32u);
    mDevice->mRayTracingProperties.baseAlignment = 16;
    mDevice->mRayTracingProperties.handleAlignment = 16;
    mDevice->mRayTracingProperties.alignedHandleSize = real.handleSize;
    RtPipeline* pipeline = create_rt_pipeline(mDevice, shader(test::kTestShaderRayGeneration), shader(test::kTestShaderMiss),
                                              shader(test::kTestShaderClosestHit));
    mDevice->mRayTracingProperties = real;
    ASSERT_NE(pipeline, nullptr);
    const uint64_t table = vk_get_buffer_device_address(pipeline->mShaderBindingTable);
    const uint64_t end = table + pipeline->mShaderBindingTable->mSize;
    const VkStridedDeviceAddressRegionKHR* regions[] = {&pipeline->mRayGenerationRegion, &pipeline->mMissRegion,
                                                        &pipeline->mHitRegion};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(regions[i]->deviceAddress % 16, 0u) << i;
        EXPECT_LE(regions[i]->deviceAddress + regions[i]->size, end) << i;
        if (i > 0) {
            EXPECT_GE(regions[i]->deviceAddress, regions[i - 1]->deviceAddress + real.handleSize) << i;
        }
    }
    destroy_rt_pipeline(pipeline);
}

// A structure the driver refuses is no structure: creation gives null and
// keeps none of the buffers made for it.
TEST_F(RayTracingTest, StructuresTheDriverRefusesAreNullAndKeepNothing) {
    const uint64_t buffers = mDevice->mLiveBuffers.load();
    const uint32_t structures = mDevice->mLiveAccelerationStructures.load();
    const PFN_vkCreateAccelerationStructureKHR create = mDevice->mCreateAccelerationStructure;
    mDevice->mCreateAccelerationStructure = [](VkDevice, const VkAccelerationStructureCreateInfoKHR*,
                                               const VkAllocationCallbacks*, VkAccelerationStructureKHR*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    };
    EXPECT_EQ(create_blas(mDevice, mVertices, 7, 0, mIndices, 2, 0, sizeof(Vertex)), nullptr);
    EXPECT_EQ(create_tlas(mDevice, 4), nullptr);
    mDevice->mCreateAccelerationStructure = create;
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create the acceleration structure."), 2u) << mLog->dump();
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
    EXPECT_EQ(mDevice->mLiveAccelerationStructures.load(), structures);
}

TEST_F(RayTracingTest, AFailedRayTracingPipelineIsNullAndAsksForNoHandles) {
    Allocator* allocator = memory_globals::get_system_allocator();
    ShaderSource empty(allocator);
    uint64_t buffers = mDevice->mLiveBuffers.load();
    RtPipeline* pipeline = create_rt_pipeline(mDevice, shader(test::kTestShaderRayGeneration), &empty,
                                              shader(test::kTestShaderClosestHit));
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create shader module."), 1u);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create the ray tracing pipeline."), 1u);
    // Nothing of it stays alive, the shader binding table included.
    EXPECT_EQ(mDevice->mLiveRtPipelines.load(), 0u);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
}

}  // namespace
}  // namespace vorn
