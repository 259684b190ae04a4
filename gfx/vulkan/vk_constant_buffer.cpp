/*
 * Creates, fills and destroys constant buffers. Creation rounds the size up to a multiple of 16
 * and rejects sizes that one uniform descriptor cannot cover. It then makes one host-visible
 * buffer, or one device-local buffer plus, for Staged, three host-visible staging buffers; if any
 * part fails, whatever was made is destroyed. CPU writes go to the buffer itself or to the staging
 * copy at mStagingIndex, and only types whose lowest enumeration bit is set accept them.
 */
#include "gfx/vulkan/vk_constant_buffer.h"

#include <cstring>

#include "gfx/graphics_api.h"

namespace vorn {

namespace {

// True when the lowest bit of the enumeration's value is set; vk_set_constant_buffer_data refuses
// any type without it.
bool host_writable(EConstantBufferType type) { return (uint32_t(type) & 1u) != 0; }

// Rounds up to a multiple of 16: 20 becomes 32 and 16 stays 16. The 64-bit sum keeps a size near
// 2^32 from wrapping to 0.
uint64_t storage_size(uint32_t size) { return (uint64_t(size) + 15u) & ~uint64_t(15); }

}  // namespace

ConstantBuffer* vk_create_constant_buffer(GraphicsDevice* device, uint32_t size, EConstantBufferType type) {
    if (size == 0) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create a constant buffer of size 0.");
        return nullptr;
    }
    // Bound whole, a constant buffer is one descriptor: no larger than one may cover.
    if (storage_size(size) > device->mMaxUniformBufferRange) {
        VORN_ASSERT_FAIL("Vulkan API: A constant buffer of %u bytes is larger than the %u bytes a constant buffer may have on this device.",
                         size, device->mMaxUniformBufferRange);
        return nullptr;
    }
    Allocator* allocator = get_graphics_allocator();
    ConstantBuffer* constantBuffer = vk_new_record<ConstantBuffer>(allocator, "constant buffer");
    if (constantBuffer == nullptr) return nullptr;
    *constantBuffer = {allocator, device, type, {}, nullptr, size, 0};

    uint32_t stored = uint32_t(storage_size(size));
    bool ok = true;
    if (type == EConstantBufferType::HostVisible) {
        constantBuffer->mBuffer = vk_create_uniform_buffer(device, stored, stored, EUniformStorage::HostCopy);
        ok = constantBuffer->mBuffer != nullptr;
    } else {
        constantBuffer->mBuffer = vk_create_uniform_buffer(device, stored, stored, EUniformStorage::DeviceCopy);
        ok = constantBuffer->mBuffer != nullptr;
        if (type == EConstantBufferType::Staged) {
            // Each staging copy is as large as the buffer. ok stays false once any part failed,
            // but all three copies are still attempted, so every slot ends up either null or made.
            for (GraphicsBuffer*& staging : constantBuffer->mStaging) {
                staging = vk_create_uniform_buffer(device, stored, stored, EUniformStorage::HostCopy);
                ok = ok && staging != nullptr;
            }
        }
    }
    if (!ok) {
        // Destruction skips null parts, so a half-made constant buffer is freed without touching
        // buffers that were never created.
        vk_destroy_constant_buffer(constantBuffer);
        return nullptr;
    }
    return constantBuffer;
}

void vk_destroy_constant_buffer(ConstantBuffer* constantBuffer) {
    if (constantBuffer->mBuffer != nullptr) vk_destroy_buffer(constantBuffer->mBuffer);
    for (GraphicsBuffer* staging : constantBuffer->mStaging)
        if (staging != nullptr) vk_destroy_buffer(staging);
    make_delete(constantBuffer->mOwner, constantBuffer);
}

bool vk_set_constant_buffer_data(ConstantBuffer* constantBuffer, const void* data, uint32_t byteCount) {
    if (constantBuffer == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: set_constant_buffer_data on a constant buffer that was not made.");
        return false;
    }
    if (!host_writable(constantBuffer->mType)) {
        VORN_ASSERT_FAIL("Vulkan API: Cannot not set from CPU on this type of constant buffer.");
        return false;
    }
    // For Staged, the write lands in the staging copy selected by mStagingIndex, which
    // vk_cmdb_upload_constant_buffer later copies into mBuffer.
    GraphicsBuffer* target = constantBuffer->mType == EConstantBufferType::Staged
                                 ? constantBuffer->mStaging[constantBuffer->mStagingIndex]
                                 : constantBuffer->mBuffer;
    return vk_set_buffer_data(target, data, byteCount, 0);
}

}  // namespace vorn
