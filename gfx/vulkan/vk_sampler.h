#pragma once
// Samplers made from the compact SamplerDesc.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct Sampler {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkSampler mSampler;
};

// NEAREST for Point, LINEAR otherwise; unknown values give 0x7FFFFFFF (the
// filter and address-mode conversions log them).
VkFilter vk_filter_from_sampler_filter(ESamplerFilter filter);
VkSamplerMipmapMode vk_mipmap_mode_from_sampler_filter(ESamplerFilter filter);
VkSamplerAddressMode vk_address_mode_from_sampler_address_mode(ESamplerAddressMode mode);

// The create info of a sampler on this device. When an address mode clamps to
// the border and the device has custom border colours, border is chained and
// the description's colour is used. False when the description names a filter
// or address mode that does not exist.
bool vk_fill_sampler_create_info(GraphicsDevice* device, const SamplerDesc& desc, VkSamplerCreateInfo& info,
                                 VkSamplerCustomBorderColorCreateInfoEXT& border);

Sampler* vk_create_sampler(GraphicsDevice* device, const SamplerDesc* desc);
void vk_destroy_sampler(Sampler* sampler);

}  // namespace vorn
