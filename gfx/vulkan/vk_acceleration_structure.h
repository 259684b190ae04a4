#pragma once
// Ray-tracing acceleration structures: a bottom level over one indexed
// triangle mesh in GPU buffers, and a top level over a fixed number of
// instances of bottom levels. Each object owns its structure storage and
// scratch memory for its whole life and keeps its build description ready, so
// building, and rebuilding after the vertices or the instances changed (a
// refit), is one recorded command that allocates nothing. Bottom levels take
// both as ranges of shared blocks (vk_structure_memory.h), the top level as
// buffers of its own.

#include "core/vector.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_structure_memory.h"

namespace vorn {

struct GraphicsBuffer;

// The instance record the device reads, byte for byte (VkAccelerationStructureInstanceKHR).
struct TlasInstance {
    float transform[3][4];  // row-major 3 x 4
    uint32_t customIndexAndMask;
    uint32_t recordOffsetAndFlags;
    uint64_t blasAddress;
};
static_assert(sizeof(TlasInstance) == 64);

inline constexpr uint32_t kTlasInstanceMask = 0xFF000000u;
inline constexpr uint32_t kTlasInstanceForceOpaque = 0x04000000u;

struct BLAS {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    // The buffers of the blocks that hold the structure and its scratch
    // memory (not owned), and the ranges of them that are its own.
    GraphicsBuffer* mStorage = nullptr;
    VkStructureRange mStorageRange;
    VkAccelerationStructureKHR mHandle = VK_NULL_HANDLE;
    VkAccelerationStructureGeometryKHR mGeometry = {};
    VkAccelerationStructureBuildRangeInfoKHR mBuildRange = {};
    VkAccelerationStructureBuildGeometryInfoKHR mBuildInfo = {};
    GraphicsBuffer* mScratch = nullptr;
    VkStructureRange mScratchRange;
    // Given at creation, not owned.
    GraphicsBuffer* mVertices = nullptr;
    GraphicsBuffer* mIndices = nullptr;
};

struct TLAS {
    TLAS(Allocator* owner, GraphicsDevice* device) : mOwner(owner), mDevice(device), mInstances(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    // The CPU copy, one per instance, zero-filled at creation.
    Vector<TlasInstance> mInstances;
    GraphicsBuffer* mUpload = nullptr;  // "Instance Buffer Upload"
    // Set by upload_tlas_instances, cleared by the next build, which copies first.
    bool mInstanceDataPending = false;
    GraphicsBuffer* mInstanceBuffer = nullptr;  // "Instance Buffer RT": what the build reads
    GraphicsBuffer* mStorage = nullptr;         // "TLAS"
    VkAccelerationStructureKHR mHandle = VK_NULL_HANDLE;
    VkAccelerationStructureGeometryKHR mGeometry = {};
    VkAccelerationStructureBuildRangeInfoKHR mBuildRange = {};
    VkAccelerationStructureBuildGeometryInfoKHR mBuildInfo = {};
    GraphicsBuffer* mScratch = nullptr;  // "TLAS Scratch Buffer"
};

// Entry points. Creation gives null, with a log line, when the storage cannot
// be made (a structure whose storage failed could never be built).
BLAS* vk_create_blas(GraphicsDevice* device, GraphicsBuffer* vertices, uint32_t maxVertex, uint32_t firstVertex,
                     GraphicsBuffer* indices, uint32_t primitiveCount, uint32_t primitiveOffset, uint32_t vertexStride);
void vk_destroy_blas(BLAS* blas);
// The device memory a bottom level over that many vertices and triangles
// takes, its storage and scratch ranges with their alignment.
uint64_t vk_blas_memory_bytes(GraphicsDevice* device, uint32_t maxVertex, uint32_t primitiveCount, uint32_t vertexStride);
// The device memory a top level over that many instances takes: its
// storage, scratch and instance buffers (the upload buffer apart).
uint64_t vk_tlas_memory_bytes(GraphicsDevice* device, uint32_t instanceCount);
TLAS* vk_create_tlas(GraphicsDevice* device, uint32_t instanceCount);
void vk_destroy_tlas(TLAS* tlas);
void vk_set_tlas_instance_blas(TLAS* tlas, uint32_t index, BLAS* blas);
// The instance transform is the row-vector matrix transposed: its translation
// row becomes the instance's last column.
void vk_set_tlas_instance_transform(TLAS* tlas, uint32_t index, const float4x4* transform);
// False when the instances could not be written (the upload buffer would
// not map): the next build would read what the buffer held before.
bool vk_upload_tlas_instances(TLAS* tlas);
GraphicsBuffer* vk_get_tlas_instance_buffer(TLAS* tlas);

void vk_cmdb_build_blas(CommandBuffer* commandBuffer, BLAS* blas);
void vk_cmdb_build_blas_batch(CommandBuffer* commandBuffer, BLAS* const* blases, uint32_t count);
void vk_cmdb_build_tlas(CommandBuffer* commandBuffer, TLAS* tlas);
void vk_cmdb_build_tlas_batch(CommandBuffer* commandBuffer, TLAS* const* tlases, uint32_t count);

}  // namespace vorn
