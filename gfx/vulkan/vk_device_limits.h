#pragma once
// The limits the engine leans on, read from the physical device when the
// device is created, and the checks that keep what the engine creates and
// records within them: a pipeline layout or a shader the device cannot take
// is refused with a message instead of reaching the driver.

#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_pipeline_refusal.h"
#include "gfx/vulkan/vk_shader_bindings.h"

namespace vorn {

// What the device reports, with the bindless array size its descriptor limits
// allow (at most kBindlessArraySize) and whether 16-bit floats were enabled.
DeviceLimits vk_device_limits(const VkPhysicalDeviceLimits& limits, bool shaderFloat16);

// Fills the memory limits: the largest allocation the device reports (from
// its Vulkan 1.1 properties) and the size of its largest device-local heap.
void vk_read_memory_limits(VkPhysicalDevice physicalDevice, VkDeviceSize maxMemoryAllocationSize, DeviceLimits& limits);

// The elements every bindless array can have within the descriptor limits:
// a pipeline binds at most kVkBindlessArraysPerType arrays of one descriptor
// type beside a few single descriptors.
uint32_t vk_bindless_array_size(const VkPhysicalDeviceLimits& limits);
inline constexpr uint32_t kVkBindlessArraysPerType = 3;

// False, with a message naming the pipeline (kept in the refusal, when
// given), when the layout's descriptors exceed what one stage or one layout
// may hold, it has more sets than the device binds, or it binds an
// acceleration structure on a device without ray tracing.
bool vk_layout_fits_device(const GraphicsDevice* device, const Vector<DescriptorSetBindings>& sets, const char* name,
                           PipelineRefusal* refusal = nullptr);

// False, with a message naming the shader, when a compute shader's group is
// larger than the device runs or declares more shared memory than it has,
// or when a module of any stage needs a feature the device lacks; the
// message is kept in the refusal, when given.
bool vk_shader_fits_device(const GraphicsDevice* device, const uint8_t* code, uint64_t byteCount, const char* name,
                           PipelineRefusal* refusal = nullptr);

// The groups of one dispatch along x, y and z are within the device's counts.
bool vk_dispatch_fits_device(const GraphicsDevice* device, uint32_t x, uint32_t y, uint32_t z);

}  // namespace vorn
