#include "gfx/vulkan/vk_buffer.h"

#include <cstdio>
#include <cstring>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_memory.h"

namespace vorn {

namespace {

// Everything that varies between the ways a buffer is made.
struct BufferRequest {
    uint64_t size;
    uint32_t stride;
    EBufferUsage usage;
    EBufferFlags flags;
    VkBufferUsageFlags usageBits;
    VkMemoryPropertyFlags memoryProperties;
    bool deviceAddress;
    // Counted as a resource of its own (constant-buffer storage keeps no allocation size).
    bool recordAllocationSize;
    const char* debugName;
};

void release_record(GraphicsBuffer* buffer) {
    VkDevice vkDevice = buffer->mDevice->mDevice;
    vk_free_memory(buffer->mDevice, buffer->mMemory, buffer->mMemoryBytes, buffer->mMemoryType);
    if (buffer->mBuffer != VK_NULL_HANDLE) vkDestroyBuffer(vkDevice, buffer->mBuffer, vk_allocation_callbacks());
    make_delete(buffer->mOwner, buffer);
}

GraphicsBuffer* create(GraphicsDevice* device, const BufferRequest& request) {
    if (request.size == 0) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create a buffer of size 0 (%s).",
                         request.debugName != nullptr ? request.debugName : "unnamed");
        return nullptr;
    }
    // A buffer past the device's maxBufferSize is invalid to ask for, not
    // merely refused: it is refused here, naming the bound.
    if (request.size > device->mLimits.maxBufferSize) {
        VORN_LOG_ERROR("Vulkan API", "Cannot create buffer %s: %llu bytes is more than the device's maxBufferSize of %llu.",
                       request.debugName != nullptr ? request.debugName : "unnamed", (unsigned long long)request.size,
                       (unsigned long long)device->mLimits.maxBufferSize);
        return nullptr;
    }
    bool exportable = has_any_flag(request.flags, EBufferFlags::Exportable);
    bool bitstream = has_any_flag(request.flags, EBufferFlags::VideoBitstream);
    VORN_ASSERT_MSG(!(exportable && bitstream), "Vulkan API: Exclusive graphics buffer flags specified.");
    // Bitstream buffers name the device's video profile, which only a device
    // with video encode has.
    if (bitstream && !has_any_flag(device->mCapabilities, EDeviceCapability::VideoEncode)) {
        VORN_ASSERT_FAIL("Vulkan API: Video bitstream buffers need a device with video encode.");
        return nullptr;
    }

    Allocator* allocator = get_graphics_allocator();
    GraphicsBuffer* buffer = vk_new_record<GraphicsBuffer>(allocator, "buffer");
    if (buffer == nullptr) return nullptr;
    buffer->mOwner = allocator;
    buffer->mDevice = device;
    buffer->mSize = request.size;
    buffer->mStride = request.stride;
    buffer->mUsage = request.usage;
    buffer->mFlags = request.flags;

    VkExternalMemoryBufferCreateInfo external = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = request.size;
    info.usage = request.usageBits;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Any buffer may meet both queues: the video command buffers copy coded
    // bytes into buffers the graphics queue then reads.
    vk_share_across_queue_families(device, info);
    if (bitstream)
        info.pNext = &device->mVideo.profileList;
    else if (exportable)
        info.pNext = &external;
    VkDevice vkDevice = device->mDevice;
    if (!vk_check(vkCreateBuffer(vkDevice, &info, vk_allocation_callbacks(), &buffer->mBuffer),
                  "Vulkan API: Failed to create a buffer.")) {
        buffer->mBuffer = VK_NULL_HANDLE;
        release_record(buffer);
        return nullptr;
    }

    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(vkDevice, buffer->mBuffer, &requirements);
    if (request.recordAllocationSize) buffer->mAllocationSize = requirements.size;
    uint32_t memoryType = vk_find_memory_type(device->mPhysicalDevice, requirements.memoryTypeBits, request.memoryProperties);
    buffer->mHostVisible = (vk_memory_type_properties(device->mPhysicalDevice, memoryType) &
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;

    VkMemoryAllocateInfo allocation = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = memoryType;
    const void** next = &allocation.pNext;
    VkExportMemoryAllocateInfo exportInfo = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    dedicated.buffer = buffer->mBuffer;
    if (exportable && !bitstream) {
        *next = &exportInfo;
        exportInfo.pNext = &dedicated;
        next = &dedicated.pNext;
    }
    VkMemoryAllocateFlagsInfo flagsInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    if (request.deviceAddress) *next = &flagsInfo;

    char what[96];
    std::snprintf(what, sizeof what, "the buffer %s", request.debugName != nullptr ? request.debugName : "(unnamed)");
    if (memoryType == kVkNoMemoryType || !vk_allocate_memory(device, allocation, what, &buffer->mMemory)) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to allocate buffer memory.");
        release_record(buffer);
        return nullptr;
    }
    buffer->mMemoryBytes = requirements.size;
    buffer->mMemoryType = memoryType;
    if (!vk_check(vkBindBufferMemory(vkDevice, buffer->mBuffer, buffer->mMemory, 0), "Vulkan API: Failed to bind buffer memory.")) {
        release_record(buffer);
        return nullptr;
    }

    device->mLiveBuffers.fetch_add(1);
    device->mBufferMemoryBytes.fetch_add(buffer->mSize);
    vk_set_object_name(device, uint64_t(buffer->mBuffer), VK_OBJECT_TYPE_BUFFER, request.debugName);
    return buffer;
}

}  // namespace

VkBufferUsageFlags vk_buffer_usage_flags(EBufferUsage usage, EBufferFlags flags) {
    VkBufferUsageFlags bits = 0;
    switch (usage) {
        case EBufferUsage::Upload: bits = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT; break;
        case EBufferUsage::Readback: bits = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT; break;
        case EBufferUsage::AccelerationStructure:
            bits = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                   VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
            break;
        default:
            bits = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
            break;
    }
    if (has_any_flag(flags, EBufferFlags::VertexBuffer)) bits |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has_any_flag(flags, EBufferFlags::IndexBuffer)) bits |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has_any_flag(flags, EBufferFlags::IndirectArguments)) bits |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (has_any_flag(flags, EBufferFlags::AccelerationStructureInput))
        bits |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    if (has_any_flag(flags, EBufferFlags::ShaderBindingTable))
        bits |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    if (has_any_flag(flags, EBufferFlags::VideoBitstream)) bits |= VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
    return bits;
}

VkMemoryPropertyFlags vk_buffer_memory_properties(EBufferUsage usage) {
    switch (usage) {
        case EBufferUsage::DeviceLocal:
        case EBufferUsage::AccelerationStructure: return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        case EBufferUsage::Upload:
        case EBufferUsage::Readback: return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        default: return 0;
    }
}

VkBufferUsageFlags vk_device_buffer_usage_flags(const GraphicsDevice* device, EBufferUsage usage, EBufferFlags flags) {
    VkBufferUsageFlags bits = vk_buffer_usage_flags(usage, flags);
    if (!has_any_flag(device->mCapabilities, EDeviceCapability::RayTracing))
        bits &= ~VkBufferUsageFlags(VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                                    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                                    VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR);
    return bits;
}

GraphicsBuffer* vk_create_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride, EBufferUsage usage,
                                 EBufferFlags flags, const char* debugName) {
    if (has_any_flag(flags, EBufferFlags::ShaderBindingTable)) size += device->mRayTracingProperties.baseAlignment;
    bool deviceAddress = has_any_flag(flags, EBufferFlags::AccelerationStructureInput | EBufferFlags::ShaderBindingTable);
    return create(device, {size, stride, usage, flags, vk_device_buffer_usage_flags(device, usage, flags),
                           vk_buffer_memory_properties(usage), deviceAddress, true, debugName});
}

GraphicsBuffer* vk_create_device_address_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride,
                                                EBufferUsage usage, const char* debugName) {
    EBufferFlags flags = EBufferFlags::AccelerationStructureInput;
    return create(device, {size, stride, usage, flags, vk_device_buffer_usage_flags(device, usage, flags),
                           vk_buffer_memory_properties(usage), true, true, debugName});
}

GraphicsBuffer* vk_create_uniform_buffer(GraphicsDevice* device, uint64_t size, uint32_t stride, EUniformStorage kind) {
    BufferRequest request = {size, stride, EBufferUsage::Upload, EBufferFlags::None, 0, 0, false, false, nullptr};
    switch (kind) {
        case EUniformStorage::DeviceCopy:
            request.usage = EBufferUsage::DeviceLocal;
            request.usageBits = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            request.memoryProperties = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            break;
        case EUniformStorage::HostCopy:
            request.usageBits = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            request.memoryProperties = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            break;
        default:
            request.usageBits = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            request.memoryProperties = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            break;
    }
    return create(device, request);
}

void vk_destroy_buffer(GraphicsBuffer* buffer) {
    GraphicsDevice* device = buffer->mDevice;
    device->mLiveBuffers.fetch_sub(1);
    device->mBufferMemoryBytes.fetch_sub(buffer->mSize);
    release_record(buffer);
}

namespace {

// Maps [offset, offset + count) of a host-visible buffer; null (with the map
// failure message) otherwise.
void* map_range(GraphicsBuffer* buffer, uint64_t offset, uint64_t count) {
    void* mapped = nullptr;
    VkResult result = VK_ERROR_MEMORY_MAP_FAILED;
    if (buffer->mHostVisible) result = vkMapMemory(buffer->mDevice->mDevice, buffer->mMemory, offset, count, 0, &mapped);
    if (result != VK_SUCCESS) {
        VORN_LOG_ERROR("Vulkan API", "A buffer's memory could not be mapped (VkResult %d); nothing is written or read through it.",
                       int(result));
        return nullptr;
    }
    return mapped;
}

}  // namespace

bool vk_set_buffer_data(GraphicsBuffer* buffer, const void* data, uint64_t byteCount, uint64_t byteOffset) {
    if (byteCount == 0) return true;
    if (buffer == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: set_buffer_data on a buffer that was not made.");
        return false;
    }
    if (byteOffset > buffer->mSize || byteCount > buffer->mSize - byteOffset) {
        VORN_ASSERT_FAIL("Vulkan API: Buffer write of %llu bytes at %llu is outside the buffer's %llu bytes.",
                         (unsigned long long)byteCount, (unsigned long long)byteOffset, (unsigned long long)buffer->mSize);
        return false;
    }
    void* mapped = map_range(buffer, byteOffset, byteCount);
    if (mapped == nullptr) return false;
    std::memcpy(mapped, data, byteCount);
    vkUnmapMemory(buffer->mDevice->mDevice, buffer->mMemory);
    return true;
}

void* vk_map_buffer(GraphicsBuffer* buffer) {
    if (buffer == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: map_buffer on a buffer that was not made.");
        return nullptr;
    }
    return map_range(buffer, 0, buffer->mSize);
}

void vk_unmap_buffer(GraphicsBuffer* buffer) {
    if (buffer != nullptr) vkUnmapMemory(buffer->mDevice->mDevice, buffer->mMemory);
}

int64_t vk_get_buffer_native_pointer(GraphicsBuffer* buffer) {
    if (!has_any_flag(buffer->mFlags, EBufferFlags::Exportable) || has_any_flag(buffer->mFlags, EBufferFlags::VideoBitstream)) {
        VORN_ASSERT_FAIL("Vulkan API: The buffer's memory was not created exportable.");
        return -1;
    }
    VkMemoryGetFdInfoKHR info = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
    info.memory = buffer->mMemory;
    info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = -1;
    if (buffer->mDevice->mGetMemoryFd(buffer->mDevice->mDevice, &info, &fd) != VK_SUCCESS) return -1;
    return int64_t(fd);
}

uint64_t vk_get_buffer_allocation_size(GraphicsBuffer* buffer) { return buffer->mAllocationSize; }

}  // namespace vorn
