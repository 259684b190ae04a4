#pragma once
// Buffers: every buffer is a storage buffer with its own dedicated allocation;
// host-visible buffers are coherent, so CPU access is map, copy, unmap.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct GraphicsBuffer {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkBuffer mBuffer = VK_NULL_HANDLE;
    VkDeviceMemory mMemory = VK_NULL_HANDLE;  // bound at offset 0
    // What the allocation took, for the device's count of its heaps.
    uint64_t mMemoryBytes = 0;
    uint32_t mMemoryType = 0;
    // As requested, plus the base alignment for shader binding tables.
    uint64_t mSize = 0;
    // The allocation's size from the memory requirements (0 for constant-buffer storage).
    uint64_t mAllocationSize = 0;
    uint32_t mStride = 0;
    EBufferUsage mUsage = EBufferUsage::DeviceLocal;
    EBufferFlags mFlags = EBufferFlags::None;
    // The memory type chosen can be mapped.
    bool mHostVisible = false;
    // Bound as a storage buffer larger than one descriptor may cover, which is
    // reported the first time only.
    std::atomic<bool> mLargerThanADescriptorReported{false};
};

// Base usage bits of the usage kind OR the bits of every flag.
VkBufferUsageFlags vk_buffer_usage_flags(EBufferUsage usage, EBufferFlags flags);
// The same, less the acceleration-structure and shader-binding-table bits on
// a device without ray tracing, whose extensions they belong to.
VkBufferUsageFlags vk_device_buffer_usage_flags(const GraphicsDevice* device, EBufferUsage usage, EBufferFlags flags);
// DEVICE_LOCAL, HOST_VISIBLE|HOST_COHERENT, ...; none for an unknown kind.
VkMemoryPropertyFlags vk_buffer_memory_properties(EBufferUsage usage);

GraphicsBuffer* vk_create_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride, EBufferUsage usage,
                                 EBufferFlags flags, const char* debugName);
void vk_destroy_buffer(GraphicsBuffer* buffer);
// False, with a line saying why, when the bytes did not land (no buffer, a
// range outside it, a map the driver refused).
bool vk_set_buffer_data(GraphicsBuffer* buffer, const void* data, uint64_t byteCount, uint64_t byteOffset);
void* vk_map_buffer(GraphicsBuffer* buffer);
void vk_unmap_buffer(GraphicsBuffer* buffer);
// The opaque POSIX file descriptor of an exportable buffer's memory; -1 when
// there is none (0 is a valid descriptor).
int64_t vk_get_buffer_native_pointer(GraphicsBuffer* buffer);
uint64_t vk_get_buffer_allocation_size(GraphicsBuffer* buffer);
inline uint64_t vk_buffer_size(const GraphicsBuffer* buffer) { return buffer->mSize; }

// A buffer whose memory has a device address (acceleration-structure storage,
// scratch and instance buffers).
GraphicsBuffer* vk_create_device_address_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride,
                                                EBufferUsage usage, const char* debugName);

// Storage of constant buffers: kind 0 the device copy, 1 a host copy.
enum class EUniformStorage : uint32_t {
    DeviceCopy = 0,
    HostCopy = 1,
};
GraphicsBuffer* vk_create_uniform_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride, EUniformStorage kind);

}  // namespace vorn
