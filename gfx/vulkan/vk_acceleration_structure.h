#pragma once
// Ray-tracing acceleration structures: a bottom level over one indexed
// triangle mesh in GPU buffers, and a top level over a fixed number of
// instances of bottom levels. Each object owns its structure storage and a
// scratch buffer for its whole life and keeps its build description ready, so
// building, and rebuilding after the vertices or the instances changed (a
// refit), is one recorded command that allocates nothing.

#include "core/vector.h"
#include "gfx/vulkan/vk_device.h"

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
    GraphicsBuffer* mStorage = nullptr;  // "BLAS BVH"
    VkAccelerationStructureKHR mHandle = VK_NULL_HANDLE;
    VkAccelerationStructureGeometryKHR mGeometry = {};
    VkAccelerationStructureBuildRangeInfoKHR mBuildRange = {};
    VkAccelerationStructureBuildGeometryInfoKHR mBuildInfo = {};
    GraphicsBuffer* mScratch = nullptr;  // "Scratch Buffer"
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
TLAS* vk_create_tlas(GraphicsDevice* device, uint32_t instanceCount);
void vk_destroy_tlas(TLAS* tlas);
void vk_set_tlas_instance_blas(TLAS* tlas, uint32_t index, BLAS* blas);
// The instance transform is the row-vector matrix transposed: its translation
// row becomes the instance's last column.
void vk_set_tlas_instance_transform(TLAS* tlas, uint32_t index, const float4x4* transform);
void vk_upload_tlas_instances(TLAS* tlas);
GraphicsBuffer* vk_get_tlas_instance_buffer(TLAS* tlas);

void vk_cmdb_build_blas(CommandBuffer* commandBuffer, BLAS* blas);
void vk_cmdb_build_blas_batch(CommandBuffer* commandBuffer, BLAS* const* blases, uint32_t count);
void vk_cmdb_build_tlas(CommandBuffer* commandBuffer, TLAS* tlas);
void vk_cmdb_build_tlas_batch(CommandBuffer* commandBuffer, TLAS* const* tlases, uint32_t count);

}  // namespace vorn
