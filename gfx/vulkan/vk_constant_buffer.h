#pragma once
// Constant buffers: small uniform buffers the CPU fills each frame. A staged
// constant buffer is a device-local uniform buffer with three host-visible
// staging copies that cmdb_upload_constant_buffer copies from.

#include "gfx/vulkan/vk_buffer.h"

namespace vorn {

inline constexpr uint32_t kVkConstantBufferStagingCount = 3;

struct ConstantBuffer {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    EConstantBufferType mType;
    GraphicsBuffer* mStaging[kVkConstantBufferStagingCount];  // null unless Staged
    GraphicsBuffer* mBuffer;                                  // what shaders read
    uint32_t mSize;                                           // as requested
    uint32_t mStagingIndex;
};

// Storage buffers are the size rounded up to a multiple of 16.
ConstantBuffer* vk_create_constant_buffer(GraphicsDevice* device, uint32_t size, EConstantBufferType type);
void vk_destroy_constant_buffer(ConstantBuffer* constantBuffer);
// Writes the staging copy (Staged) or the buffer itself (HostVisible).
// False, with a line saying why, when the bytes did not land.
bool vk_set_constant_buffer_data(ConstantBuffer* constantBuffer, const void* data, uint32_t byteCount);

}  // namespace vorn
