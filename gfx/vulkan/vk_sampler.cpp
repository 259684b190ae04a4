/*
 * Turns an engine SamplerDesc into a Vulkan sampler. Three enum conversions feed
 * vk_fill_sampler_create_info, which adjusts the create info to what the device reports:
 * mirror-clamp support, anisotropy and custom border colours. vk_create_sampler then builds the
 * VkSampler into an allocator-owned Sampler record. The record keeps its allocator and device, so
 * vk_destroy_sampler needs nothing else, and the create and destroy paths keep the device's
 * live-sampler count in step. Unknown enum values become kVkUnknownEnum, which the fill function
 * turns into a false return.
 */
#include "gfx/vulkan/vk_sampler.h"

#include <algorithm>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"

namespace vorn {

VkFilter vk_filter_from_sampler_filter(ESamplerFilter filter) {
    switch (filter) {
        case ESamplerFilter::Point: return VK_FILTER_NEAREST;
        // Anisotropic shares LINEAR filtering with Linear; the extra sampling is switched on by
        // anisotropyEnable in vk_fill_sampler_create_info, not here.
        case ESamplerFilter::Linear:
        case ESamplerFilter::Anisotropic: return VK_FILTER_LINEAR;
        default: VORN_ASSERT_FAIL("Vulkan API: Unknown Sampler filter."); return VkFilter(kVkUnknownEnum);
    }
}

// The mip mode follows the same split as the filter, so Point never blends between mip levels.
VkSamplerMipmapMode vk_mipmap_mode_from_sampler_filter(ESamplerFilter filter) {
    switch (filter) {
        case ESamplerFilter::Point: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
        case ESamplerFilter::Linear:
        case ESamplerFilter::Anisotropic: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
        default: return VkSamplerMipmapMode(kVkUnknownEnum);  // the filter conversion reports it
    }
}

VkSamplerAddressMode vk_address_mode_from_sampler_address_mode(ESamplerAddressMode mode) {
    switch (mode) {
        case ESamplerAddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case ESamplerAddressMode::MirroredRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case ESamplerAddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case ESamplerAddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        case ESamplerAddressMode::MirrorClampToEdge: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
        default:
            VORN_ASSERT_FAIL("Vulkan API: Unknown Sampler address mode.");
            return VkSamplerAddressMode(kVkUnknownEnum);
    }
}

bool vk_fill_sampler_create_info(GraphicsDevice* device, const SamplerDesc& desc, VkSamplerCreateInfo& info,
                                 VkSamplerCustomBorderColorCreateInfoEXT& border) {
    // Value-initialising both structs with their sType zeroes pNext and every other field, so a
    // reused out-parameter carries nothing over and border stays unchained unless the
    // custom-colour branch below links it.
    info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    border = {VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
    info.magFilter = vk_filter_from_sampler_filter(desc.filter);
    // SamplerDesc has a single filter, used for both magnification and minification.
    info.minFilter = info.magFilter;
    info.mipmapMode = vk_mipmap_mode_from_sampler_filter(desc.filter);
    info.addressModeU = vk_address_mode_from_sampler_address_mode(desc.addressU);
    info.addressModeV = vk_address_mode_from_sampler_address_mode(desc.addressV);
    info.addressModeW = vk_address_mode_from_sampler_address_mode(desc.addressW);
    info.mipLodBias = 0.0f;
    // A device without mirror-once gets clamp to edge, the nearest mode it has.
    if (device != nullptr && !device->mSamplerMirrorClampToEdge) {
        for (VkSamplerAddressMode* mode : {&info.addressModeU, &info.addressModeV, &info.addressModeW})
            if (*mode == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE) *mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }

    // Anisotropy only where the device has it, and never beyond its limit.
    VkPhysicalDeviceFeatures features = {};
    VkPhysicalDeviceProperties properties = {};
    // Without a device or physical device, features and properties stay zeroed, so
    // samplerAnisotropy reads false and anisotropy stays off.
    if (device != nullptr && device->mPhysicalDevice != VK_NULL_HANDLE) {
        vkGetPhysicalDeviceFeatures(device->mPhysicalDevice, &features);
        vkGetPhysicalDeviceProperties(device->mPhysicalDevice, &properties);
    }
    info.anisotropyEnable = desc.filter == ESamplerFilter::Anisotropic && features.samplerAnisotropy ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = 1.0f;
    // A maxAnisotropy of 16 on a device limit of 8 gives 8, and a request of 0 is raised to 1.
    if (info.anisotropyEnable)
        info.maxAnisotropy = std::clamp(float(desc.maxAnisotropy), 1.0f, properties.limits.maxSamplerAnisotropy);

    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.minLod = float(desc.minLod);
    // maxLod is raised to minLod so the range is never inverted: minLod 4 with maxLod 2 gives 4 to
    // 4.
    info.maxLod = std::max(float(desc.maxLod), info.minLod);
    info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;

    bool clampsToBorder = desc.addressU == ESamplerAddressMode::ClampToBorder || desc.addressV == ESamplerAddressMode::ClampToBorder ||
                          desc.addressW == ESamplerAddressMode::ClampToBorder;
    // The description's colour is used only when some axis clamps to the border and the device has
    // custom border colours; otherwise border stays unchained and the opaque-black default
    // applies.
    if (clampsToBorder && device != nullptr && device->mCustomBorderColors) {
        border.customBorderColor.float32[0] = desc.borderColor.x;
        border.customBorderColor.float32[1] = desc.borderColor.y;
        border.customBorderColor.float32[2] = desc.borderColor.z;
        border.customBorderColor.float32[3] = desc.borderColor.w;
        border.format = VK_FORMAT_UNDEFINED;
        info.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
        // info now points at border, so border must outlive every use of info; vk_create_sampler
        // keeps both on its stack until vkCreateSampler.
        info.pNext = &border;
    }
    // The mipmap mode is not checked here because it is unknown exactly when the filter is.
    return uint32_t(info.magFilter) != kVkUnknownEnum && uint32_t(info.addressModeU) != kVkUnknownEnum &&
           uint32_t(info.addressModeV) != kVkUnknownEnum && uint32_t(info.addressModeW) != kVkUnknownEnum;
}

Sampler* vk_create_sampler(GraphicsDevice* device, const SamplerDesc* desc) {
    VkSamplerCreateInfo info;
    VkSamplerCustomBorderColorCreateInfoEXT border;
    // desc and device must both be non-null here: desc is dereferenced at once and device->mDevice
    // is read below.
    if (!vk_fill_sampler_create_info(device, *desc, info, border)) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create a sampler.");
        return nullptr;
    }
    Allocator* allocator = get_graphics_allocator();
    Sampler* sampler = vk_new_record<Sampler>(allocator, "sampler");
    if (sampler == nullptr) return nullptr;
    *sampler = {allocator, device, VK_NULL_HANDLE};
    if (!vk_check(vkCreateSampler(device->mDevice, &info, vk_allocation_callbacks(), &sampler->mSampler),
                  "Vulkan API: Failed to create a sampler.")) {
        make_delete(allocator, sampler);
        return nullptr;
    }
    // The count rises only after success, so the failure path above leaves it unchanged.
    device->mLiveSamplers.fetch_add(1);
    return sampler;
}

void vk_destroy_sampler(Sampler* sampler) {
    vkDestroySampler(sampler->mDevice->mDevice, sampler->mSampler, vk_allocation_callbacks());
    // This balances the increment in vk_create_sampler.
    sampler->mDevice->mLiveSamplers.fetch_sub(1);
    // The record is freed last because the two calls above read mDevice and mSampler from it.
    make_delete(sampler->mOwner, sampler);
}

}  // namespace vorn
