#include "gfx/vulkan/vk_acceleration_structure.h"

#include <algorithm>
#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_memory.h"

namespace vorn {

namespace {

constexpr uint32_t kTlasInstanceStride = sizeof(TlasInstance);

// The build description of one geometry over at most maxPrimitives.
void describe_build(VkAccelerationStructureTypeKHR type, const VkAccelerationStructureGeometryKHR& geometry,
                    VkAccelerationStructureBuildGeometryInfoKHR& buildInfo) {
    buildInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    buildInfo.type = type;
    buildInfo.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    buildInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    buildInfo.geometryCount = 1;
    buildInfo.pGeometries = &geometry;
}

VkAccelerationStructureBuildSizesInfoKHR build_sizes(GraphicsDevice* device, const VkAccelerationStructureBuildGeometryInfoKHR& buildInfo,
                                                     uint32_t maxPrimitives) {
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    device->mGetAccelerationStructureBuildSizes(device->mDevice, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &buildInfo,
                                                &maxPrimitives, &sizes);
    return sizes;
}

// Structures start at a multiple of 256 bytes of their buffer.
constexpr uint64_t kStorageAlignment = 256;

uint64_t scratch_alignment(const GraphicsDevice* device) { return std::max(device->mRayTracingProperties.scratchAlignment, 1u); }

uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The structure over the build's storage; false, logged, when the driver
// refuses it. A device without ray tracing answers through the fallbacks:
// success and no handle.
bool create_handle(GraphicsDevice* device, VkAccelerationStructureTypeKHR type, GraphicsBuffer* storage, uint64_t offset, uint64_t size,
                   VkAccelerationStructureBuildGeometryInfoKHR& buildInfo, VkAccelerationStructureKHR& handle) {
    VkAccelerationStructureCreateInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    info.buffer = storage->mBuffer;
    info.offset = offset;
    info.size = size;
    info.type = type;
    if (!vk_check(device->mCreateAccelerationStructure(device->mDevice, &info, vk_allocation_callbacks(), &handle),
                  "Vulkan API: Failed to create the acceleration structure.")) {
        handle = VK_NULL_HANDLE;
        return false;
    }
    buildInfo.dstAccelerationStructure = handle;
    device->mLiveAccelerationStructures.fetch_add(1);
    return true;
}

// A top level's storage and scratch are buffers of its own, sized for the
// build; false, logged, when either buffer or the structure cannot be made.
bool create_structure(GraphicsDevice* device, VkAccelerationStructureTypeKHR type, const VkAccelerationStructureGeometryKHR& geometry,
                      VkAccelerationStructureBuildGeometryInfoKHR& buildInfo, uint32_t maxPrimitives, const char* storageName,
                      const char* scratchName, GraphicsBuffer*& storage, GraphicsBuffer*& scratch,
                      VkAccelerationStructureKHR& handle) {
    describe_build(type, geometry, buildInfo);
    const VkAccelerationStructureBuildSizesInfoKHR sizes = build_sizes(device, buildInfo, maxPrimitives);
    // A structure over nothing still gets storage, so that it can be bound.
    storage = vk_create_device_address_buffer(device, std::max<uint64_t>(sizes.accelerationStructureSize, 4), 4,
                                              EBufferUsage::AccelerationStructure, storageName);
    // Builds take scratch only at the device's scratch alignment, which no
    // buffer address promises: the buffer has room to start there.
    const uint64_t alignment = scratch_alignment(device);
    scratch = vk_create_device_address_buffer(device, std::max<uint64_t>(sizes.buildScratchSize, 4) + alignment - 1, 4,
                                              EBufferUsage::AccelerationStructure, scratchName);
    if (storage == nullptr || scratch == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create the acceleration structure storage (%s).", storageName);
        return false;
    }
    const uint64_t address = vk_get_buffer_device_address(scratch);
    buildInfo.scratchData.deviceAddress = round_up(address, alignment);
    return create_handle(device, type, storage, 0, sizes.accelerationStructureSize, buildInfo, handle);
}

// The triangles of a bottom level; the addresses only where buffers are given.
VkAccelerationStructureGeometryKHR triangle_geometry(GraphicsBuffer* vertices, uint32_t maxVertex, GraphicsBuffer* indices,
                                                     uint32_t vertexStride) {
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    if (vertices != nullptr) triangles.vertexData.deviceAddress = vk_get_buffer_device_address(vertices);
    triangles.vertexStride = vertexStride;
    triangles.maxVertex = maxVertex;
    triangles.indexType = VK_INDEX_TYPE_UINT32;
    if (indices != nullptr) triangles.indexData.deviceAddress = vk_get_buffer_device_address(indices);
    return geometry;
}

// The instances of a top level; their address only where the buffer is given.
VkAccelerationStructureGeometryKHR instance_geometry(GraphicsBuffer* instances) {
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    if (instances != nullptr) geometry.geometry.instances.data.deviceAddress = vk_get_buffer_device_address(instances);
    return geometry;
}

// Every later use of a structure waits for its build: traces and queries in
// any shader stage read it, and a later build reads it (a bottom level under a
// top level) or writes it and its scratch again (a rebuild, or another
// structure sharing the scratch), which two builds in flight at once would
// corrupt. The next instance copy overwrites what the build read.
void add_build_barrier(CommandBuffer* commandBuffer) {
    constexpr VkPipelineStageFlags2 kBuild = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = kBuild;
    barrier.srcAccessMask = VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstStageMask = kBuild | VK_PIPELINE_STAGE_2_TRANSFER_BIT | vk_shader_stages(commandBuffer->mDevice);
    barrier.dstAccessMask = VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR |
                            VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    vk_cmdb_add_memory_barrier(commandBuffer, barrier);
}

// A build overwrites its structure and scratch, so it waits for every read of
// them recorded before it: queries and traces in any shader stage, and builds
// of top levels over a bottom level. A write after a read needs nothing more
// than that wait.
void add_rebuild_barrier(CommandBuffer* commandBuffer) {
    constexpr VkPipelineStageFlags2 kBuild = VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = kBuild | vk_shader_stages(commandBuffer->mDevice);
    barrier.dstStageMask = kBuild;
    vk_cmdb_add_memory_barrier(commandBuffer, barrier);
}

// Records one build call over the structures, ordered after what came before
// and before what comes after. A device without ray tracing builds nothing,
// and its barriers could not name the build stage.
void record_build(CommandBuffer* commandBuffer, uint32_t count, const VkAccelerationStructureBuildGeometryInfoKHR* infos,
                  const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
    if (!has_any_flag(commandBuffer->mDevice->mCapabilities, EDeviceCapability::RayTracing)) return;
    add_rebuild_barrier(commandBuffer);
    vk_cmdb_flush_barriers(commandBuffer);
    commandBuffer->mDevice->mCmdBuildAccelerationStructures(commandBuffer->mCommandBuffer, count, infos, ranges);
    add_build_barrier(commandBuffer);
}

// The copy of instances written since the last build.
void copy_pending_instances(CommandBuffer* commandBuffer, TLAS* tlas) {
    if (!tlas->mInstanceDataPending) return;
    vk_cmdb_flush_barriers(commandBuffer);
    VkBufferCopy region = {0, 0, std::min(tlas->mUpload->mSize, tlas->mInstanceBuffer->mSize)};
    vkCmdCopyBuffer(commandBuffer->mCommandBuffer, tlas->mUpload->mBuffer, tlas->mInstanceBuffer->mBuffer, 1, &region);
    vk_cmdb_add_transfer_barrier(commandBuffer, tlas->mInstanceBuffer);
    tlas->mInstanceDataPending = false;
}

void destroy_if(GraphicsBuffer*& buffer) {
    if (buffer != nullptr) vk_destroy_buffer(buffer);
    buffer = nullptr;
}

}  // namespace

BLAS* vk_create_blas(GraphicsDevice* device, GraphicsBuffer* vertices, uint32_t maxVertex, uint32_t firstVertex,
                     GraphicsBuffer* indices, uint32_t primitiveCount, uint32_t primitiveOffset, uint32_t vertexStride) {
    if (vertices == nullptr || indices == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: A bottom-level structure needs its vertex and index buffers.");
        return nullptr;
    }
    Allocator* allocator = get_graphics_allocator();
    BLAS* blas = vk_new_record<BLAS>(allocator, "BLAS");
    if (blas == nullptr) return nullptr;
    blas->mOwner = allocator;
    blas->mDevice = device;
    blas->mVertices = vertices;
    blas->mIndices = indices;
    blas->mGeometry = triangle_geometry(vertices, maxVertex, indices, vertexStride);
    blas->mBuildRange = {primitiveCount, primitiveOffset, firstVertex, 0};
    describe_build(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, blas->mGeometry, blas->mBuildInfo);
    const VkAccelerationStructureBuildSizesInfoKHR sizes = build_sizes(device, blas->mBuildInfo, primitiveCount);
    // A structure over nothing still gets storage, so that it can be bound.
    bool made = vk_take_structure_range(device, std::max<uint64_t>(sizes.accelerationStructureSize, 4), kStorageAlignment, false,
                                        "a bottom-level structure", &blas->mStorageRange) &&
                vk_take_structure_range(device, std::max<uint64_t>(sizes.buildScratchSize, 4), scratch_alignment(device), true,
                                        "a bottom-level structure's scratch", &blas->mScratchRange);
    if (made) {
        blas->mStorage = blas->mStorageRange.buffer;
        blas->mScratch = blas->mScratchRange.buffer;
        blas->mBuildInfo.scratchData.deviceAddress = blas->mScratchRange.address;
        made = create_handle(device, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, blas->mStorage, blas->mStorageRange.offset,
                             sizes.accelerationStructureSize, blas->mBuildInfo, blas->mHandle);
    } else {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create the acceleration structure storage (BLAS BVH).");
    }
    if (!made) {
        vk_return_structure_range(device, blas->mScratchRange);
        vk_return_structure_range(device, blas->mStorageRange);
        make_delete(allocator, blas);
        return nullptr;
    }
    return blas;
}

void vk_destroy_blas(BLAS* blas) {
    GraphicsDevice* device = blas->mDevice;
    device->mDestroyAccelerationStructure(device->mDevice, blas->mHandle, vk_allocation_callbacks());
    vk_return_structure_range(device, blas->mScratchRange);
    vk_return_structure_range(device, blas->mStorageRange);
    device->mLiveAccelerationStructures.fetch_sub(1);
    make_delete(blas->mOwner, blas);
}

uint64_t vk_blas_memory_bytes(GraphicsDevice* device, uint32_t maxVertex, uint32_t primitiveCount, uint32_t vertexStride) {
    const VkAccelerationStructureGeometryKHR geometry = triangle_geometry(nullptr, maxVertex, nullptr, vertexStride);
    VkAccelerationStructureBuildGeometryInfoKHR buildInfo;
    describe_build(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, geometry, buildInfo);
    const VkAccelerationStructureBuildSizesInfoKHR sizes = build_sizes(device, buildInfo, primitiveCount);
    return round_up(std::max<uint64_t>(sizes.accelerationStructureSize, 4), kStorageAlignment) +
           round_up(std::max<uint64_t>(sizes.buildScratchSize, 4), scratch_alignment(device));
}

uint64_t vk_tlas_memory_bytes(GraphicsDevice* device, uint32_t instanceCount) {
    const VkAccelerationStructureGeometryKHR geometry = instance_geometry(nullptr);
    VkAccelerationStructureBuildGeometryInfoKHR buildInfo;
    describe_build(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, geometry, buildInfo);
    const VkAccelerationStructureBuildSizesInfoKHR sizes = build_sizes(device, buildInfo, instanceCount);
    return std::max<uint64_t>(sizes.accelerationStructureSize, 4) + std::max<uint64_t>(sizes.buildScratchSize, 4) +
           scratch_alignment(device) - 1 + uint64_t(std::max(instanceCount, 1u)) * kTlasInstanceStride;
}

TLAS* vk_create_tlas(GraphicsDevice* device, uint32_t instanceCount) {
    Allocator* allocator = get_graphics_allocator();
    TLAS* tlas = vk_new_record<TLAS>(allocator, "TLAS", allocator, device);
    if (tlas == nullptr) return nullptr;
    tlas->mInstances.resize(instanceCount);
    // Buffers of zero bytes do not exist: a TLAS of no instances keeps one record of room.
    uint64_t bytes = uint64_t(std::max(instanceCount, 1u)) * kTlasInstanceStride;
    tlas->mUpload =
        vk_create_buffer(device, bytes, kTlasInstanceStride, EBufferUsage::Upload, EBufferFlags::None, "Instance Buffer Upload");
    tlas->mInstanceBuffer =
        vk_create_device_address_buffer(device, bytes, kTlasInstanceStride, EBufferUsage::DeviceLocal, "Instance Buffer RT");

    bool made = tlas->mUpload != nullptr && tlas->mInstanceBuffer != nullptr && tlas->mInstances.size() == instanceCount;
    if (made) {
        tlas->mGeometry = instance_geometry(tlas->mInstanceBuffer);
        tlas->mBuildRange = {instanceCount, 0, 0, 0};
        made = create_structure(device, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, tlas->mGeometry, tlas->mBuildInfo, instanceCount,
                                "TLAS", "TLAS Scratch Buffer", tlas->mStorage, tlas->mScratch, tlas->mHandle);
    }
    if (!made) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create a TLAS of %u instances.", instanceCount);
        for (GraphicsBuffer** buffer : {&tlas->mStorage, &tlas->mScratch, &tlas->mUpload, &tlas->mInstanceBuffer})
            destroy_if(*buffer);
        tlas->mInstances.deallocate();
        make_delete(allocator, tlas);
        return nullptr;
    }
    return tlas;
}

void vk_destroy_tlas(TLAS* tlas) {
    GraphicsDevice* device = tlas->mDevice;
    device->mDestroyAccelerationStructure(device->mDevice, tlas->mHandle, vk_allocation_callbacks());
    for (GraphicsBuffer** buffer : {&tlas->mStorage, &tlas->mScratch, &tlas->mUpload, &tlas->mInstanceBuffer}) destroy_if(*buffer);
    device->mLiveAccelerationStructures.fetch_sub(1);
    tlas->mInstances.deallocate();
    make_delete(tlas->mOwner, tlas);
}

void vk_set_tlas_instance_blas(TLAS* tlas, uint32_t index, BLAS* blas) {
    if (!VORN_ASSERT_MSG(tlas != nullptr && blas != nullptr, "Vulkan API: set_tlas_instance_blas on a structure that was not made."))
        return;
    if (!VORN_ASSERT_TEXT(index < tlas->mInstances.size(), "i < mSize")) return;
    GraphicsDevice* device = tlas->mDevice;
    VkAccelerationStructureDeviceAddressInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR};
    info.accelerationStructure = blas->mHandle;
    uint64_t address = device->mGetAccelerationStructureDeviceAddress(device->mDevice, &info);
    VORN_ASSERT_MSG(address != 0, "Vulkan API: BLAS address was null.");
    TlasInstance& instance = tlas->mInstances[index];
    instance.customIndexAndMask = kTlasInstanceMask;
    instance.recordOffsetAndFlags = kTlasInstanceForceOpaque;
    instance.blasAddress = address;
}

void vk_set_tlas_instance_transform(TLAS* tlas, uint32_t index, const float4x4* transform) {
    if (!VORN_ASSERT_MSG(tlas != nullptr, "Vulkan API: set_tlas_instance_transform on a TLAS that was not made.")) return;
    if (!VORN_ASSERT_TEXT(index < tlas->mInstances.size(), "i < mSize")) return;
    TlasInstance& instance = tlas->mInstances[index];
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c) instance.transform[r][c] = (*transform)[c][r];
}

bool vk_upload_tlas_instances(TLAS* tlas) {
    if (tlas == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: upload_tlas_instances on a TLAS that was not made.");
        return false;
    }
    uint64_t bytes = uint64_t(tlas->mInstances.size()) * kTlasInstanceStride;
    void* mapped = vk_map_buffer(tlas->mUpload);
    if (mapped == nullptr) return false;  // logged by the map
    if (bytes != 0) std::memcpy(mapped, tlas->mInstances.data(), bytes);
    vk_unmap_buffer(tlas->mUpload);
    tlas->mInstanceDataPending = true;
    return true;
}

GraphicsBuffer* vk_get_tlas_instance_buffer(TLAS* tlas) { return tlas != nullptr ? tlas->mInstanceBuffer : nullptr; }

void vk_cmdb_build_blas(CommandBuffer* commandBuffer, BLAS* blas) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, blas, "cmdb_build_blas")) return;
    const VkAccelerationStructureBuildRangeInfoKHR* range = &blas->mBuildRange;
    record_build(commandBuffer, 1, &blas->mBuildInfo, &range);
}

void vk_cmdb_build_tlas(CommandBuffer* commandBuffer, TLAS* tlas) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, tlas, "cmdb_build_tlas")) return;
    copy_pending_instances(commandBuffer, tlas);
    const VkAccelerationStructureBuildRangeInfoKHR* range = &tlas->mBuildRange;
    record_build(commandBuffer, 1, &tlas->mBuildInfo, &range);
}

namespace {

// One build call over every structure of the batch, and one barrier.
template <class Structure>
void build_batch(CommandBuffer* commandBuffer, Structure* const* structures, uint32_t count) {
    if (count == 0) return;
    for (uint32_t i = 0; i < count; ++i)
        if (vk_cmdb_resource_missing(commandBuffer, structures[i], "an acceleration-structure batch build")) return;
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    PodArray<VkAccelerationStructureBuildGeometryInfoKHR> infos(linear);
    PodArray<const VkAccelerationStructureBuildRangeInfoKHR*> ranges(linear);
    infos.reserve(count);
    ranges.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        infos.push_back(structures[i]->mBuildInfo);
        ranges.push_back(&structures[i]->mBuildRange);
    }
    if (infos.size() != count || ranges.size() != count) {
        VORN_ASSERT_FAIL("Vulkan API: No scratch memory for a batch of %u acceleration-structure builds.", count);
        return;
    }
    record_build(commandBuffer, count, infos.data(), ranges.data());
}

}  // namespace

void vk_cmdb_build_blas_batch(CommandBuffer* commandBuffer, BLAS* const* blases, uint32_t count) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    build_batch(commandBuffer, blases, count);
}

void vk_cmdb_build_tlas_batch(CommandBuffer* commandBuffer, TLAS* const* tlases, uint32_t count) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    for (uint32_t i = 0; i < count; ++i)
        if (vk_cmdb_resource_missing(commandBuffer, tlases[i], "cmdb_build_tlas_batch")) return;
    for (uint32_t i = 0; i < count; ++i) copy_pending_instances(commandBuffer, tlases[i]);
    build_batch(commandBuffer, tlases, count);
}

}  // namespace vorn
