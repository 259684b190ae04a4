/*
 * Creates, destroys and sizes textures and render textures, which share one record type. Both
 * public creators funnel into create with a TextureRequest that differs in sample count and the
 * render-target flag. create checks the request against fixed rules, builds a VkImageCreateInfo
 * and asks the driver whether that image can exist. It then creates the image, binds a
 * device-local allocation of its own, and makes a whole-image view plus one view per mip. A
 * failure after the record exists unwinds through destroy_vulkan_objects and deletes the record;
 * success adds to the device's texture count and byte total, which vk_destroy_texture takes back.
 */
#include "gfx/vulkan/vk_texture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_memory.h"

namespace vorn {

namespace {

// create receives it by value and may lower the mip count on its own copy.
struct TextureRequest {
    ETextureType type;
    uint32_t width;
    uint32_t height;
    uint32_t depthOrLayers;
    uint32_t mipCount;
    ESampleCount samples;
    bool unorderedAccess;
    EFormat format;
    // Optional; null gives a clear value of all zeros.
    const float4* clearValue;
    const char* debugName;
    // Render targets get attachment usage, render view types and a view of a single layer.
    bool renderTarget;
};

// Mips of a complete chain down to 1 × 1 × 1.
uint32_t full_mip_chain(const TextureRequest& request) {
    // The largest extent is halved until it reaches 1, counting each level: 1024 × 512 gives 11
    // mips, and 5 × 3 gives 3 (5, 2, 1). For layered types depthOrLayers counts layers, not depth,
    // so it is left out.
    uint32_t largest = std::max(request.width, request.height);
    if (!vk_is_layered_texture_type(request.type)) largest = std::max(largest, request.depthOrLayers);
    uint32_t mips = 1;
    while (largest > 1) {
        largest >>= 1;
        ++mips;
    }
    return mips;
}

const char* name_of(const TextureRequest& request) { return request.debugName != nullptr ? request.debugName : "unnamed"; }

// Refuses descriptions no image can be made from, with the reason.
bool check_request(GraphicsDevice* device, const TextureRequest& request, VkFormat format) {
    // The checks run in order, so only the first problem found is reported.
    const char* problem = nullptr;
    // Values above TextureCubeArray are unknown types. Render targets skip the six-layer rules
    // because create makes them without the cube-compatible flag and views one layer at a time. So
    // a sampled cube array of 12 layers passes and one of 8 fails, while a render-target cube
    // array of 8 passes.
    if (uint32_t(request.type) > uint32_t(ETextureType::TextureCubeArray))
        problem = "unknown texture type";
    else if (request.width == 0 || request.height == 0 || request.depthOrLayers == 0 || request.mipCount == 0)
        problem = "a size or the mip count is 0";
    else if (request.mipCount > kVkMaxMipCount)
        problem = "more than 16 mips";
    else if (request.mipCount > full_mip_chain(request))
        problem = "too many mips for the extent";
    else if (vk_is_cube_texture_type(request.type) && request.width != request.height)
        problem = "cube faces must be square";
    else if (request.type == ETextureType::TextureCube && !request.renderTarget && request.depthOrLayers != 6)
        problem = "a cube has 6 layers";
    else if (request.type == ETextureType::TextureCubeArray && !request.renderTarget && request.depthOrLayers % 6 != 0)
        problem = "a cube array has a multiple of 6 layers";
    else if ((request.type == ETextureType::Texture1D || request.type == ETextureType::Texture1DArray) && request.height != 1)
        problem = "1D textures have a height of 1";
    else if (uint32_t(request.samples) > uint32_t(ESampleCount::Count8))
        problem = "unknown sample count";
    else if (request.samples != ESampleCount::Count1 && (request.mipCount != 1 || request.type != ETextureType::Texture2D))
        problem = "multisampled textures are single-mip 2D textures";
    else if (vk_is_video_format(format) && !has_any_flag(device->mCapabilities, EDeviceCapability::VideoEncode))
        problem = "video pictures need a device with video encode";
    if (problem == nullptr) return true;
    // The assertion names the texture and the reason, and create then makes nothing.
    VORN_ASSERT_FAIL("Vulkan API: Cannot create texture %s: %s.", name_of(request), problem);
    return false;
}

// Asks the driver whether it can make this image at all, so that an
// unsupported format is a clear error rather than an invalid image.
bool check_support(GraphicsDevice* device, const TextureRequest& request, const VkImageCreateInfo& info) {
    if (vk_is_video_format(info.format)) return true;  // checked against the video profile by the encoder
    VkImageFormatProperties properties;
    // The query uses the same type, tiling, usage and flags that vkCreateImage will get, so a
    // format that can be sampled but not used as storage fails here when unordered access is asked
    // for.
    VkResult result = vkGetPhysicalDeviceImageFormatProperties(device->mPhysicalDevice, info.format, info.imageType,
                                                               info.tiling, info.usage, info.flags, &properties);
    // sampleCounts is a bit set and each VkSampleCountFlagBits value is one bit, so the AND tests
    // membership: 4 samples against a set of 1, 2, 4 and 8 passes.
    const char* problem = nullptr;
    if (result != VK_SUCCESS)
        problem = "the format is not supported for this use";
    else if (info.extent.width > properties.maxExtent.width || info.extent.height > properties.maxExtent.height ||
             info.extent.depth > properties.maxExtent.depth)
        problem = "the extent is too large";
    else if (info.mipLevels > properties.maxMipLevels)
        problem = "too many mips for the device";
    else if (info.arrayLayers > properties.maxArrayLayers)
        problem = "too many layers";
    else if ((properties.sampleCounts & info.samples) == 0)
        problem = "the sample count is not supported";
    if (problem == nullptr) return true;
    VORN_ASSERT_FAIL("Vulkan API: Cannot create texture %s (format %u): %s.", name_of(request), uint32_t(request.format),
                     problem);
    return false;
}

// Handles that are null are skipped, so a partly built texture can be taken down: mip views, the
// whole view, then memory through vk_free_memory with its recorded size and type, then the image.
// Deleting the record is left to the caller.
void destroy_vulkan_objects(Texture* texture) {
    VkDevice vkDevice = texture->mDevice->mDevice;
    for (VkImageView view : texture->mMipViews)
        if (view != VK_NULL_HANDLE) vkDestroyImageView(vkDevice, view, vk_allocation_callbacks());
    if (texture->mView != VK_NULL_HANDLE) vkDestroyImageView(vkDevice, texture->mView, vk_allocation_callbacks());
    vk_free_memory(texture->mDevice, texture->mMemory, texture->mMemorySize, texture->mMemoryType);
    if (texture->mImage != VK_NULL_HANDLE) vkDestroyImage(vkDevice, texture->mImage, vk_allocation_callbacks());
}

Texture* create(GraphicsDevice* device, TextureRequest request) {
    VkFormat format = vk_format_from_engine_format(request.format);
    bool depth = vk_is_depth_format(format);
    // A depth render target is cut to one mip with a warning instead of being refused; this
    // happens before validation so the mip checks see the reduced count, and it changes only this
    // copy of the request.
    if (request.renderTarget && depth && request.mipCount > 1) {
        VORN_LOG_WARNING("Vulkan API", "A render texture creation was requested with %u mips. The mip count is forced to 1.",
                         request.mipCount);
        request.mipCount = 1;
    }
    if (!check_request(device, request, format)) return nullptr;

    bool video = vk_is_video_format(format);
    bool layered = vk_is_layered_texture_type(request.type);
    bool unorderedAccess = request.unorderedAccess;
    // A video texture that asks for storage use fails an assertion but is still made, without that
    // use.
    if (video && unorderedAccess) {
        VORN_ASSERT_FAIL("VulkanAPI: Video texture do not support the UAV flag.");
        unorderedAccess = false;
    }

    VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Only sampled cubes are cube-compatible; render-target cubes are plain layered images.
    info.flags = !request.renderTarget && vk_is_cube_texture_type(request.type) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.imageType = vk_image_type_from_texture_type(request.type);
    info.format = format;
    // E.g. a request of 256 × 256 with 8 gives extent 256 × 256 × 1 and 8 layers for a layered
    // type, and 256 × 256 × 8 with 1 layer otherwise.
    info.extent = {request.width, request.height, layered ? 1u : request.depthOrLayers};
    info.mipLevels = request.mipCount;
    info.arrayLayers = layered ? request.depthOrLayers : 1u;
    info.samples = vk_sample_count_from_sample_count(request.samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = vk_texture_usage(format, request.renderTarget, unorderedAccess);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Pictures are filled by copies on the graphics queue and read by the video queue.
    if (video) vk_share_across_queue_families(device, info);
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The video profile list is chained before the support check, so both the check and
    // vkCreateImage see it.
    if (video) info.pNext = &device->mVideo.profileList;
    if (!check_support(device, request, info)) return nullptr;

    Allocator* allocator = get_graphics_allocator();
    Texture* texture = vk_new_record<Texture>(allocator, "texture");
    if (texture == nullptr) return nullptr;
    texture->mOwner = allocator;
    texture->mDevice = device;
    texture->mLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    texture->mPendingBarrier = kVkNoPendingBarrier;
    texture->mWidth = request.width;
    texture->mHeight = request.height;
    texture->mDepthOrLayers = request.depthOrLayers;
    texture->mMipCount = request.mipCount;
    texture->mFormat = format;
    texture->mType = uint16_t(request.type);
    texture->mRenderTarget = request.renderTarget ? 1 : 0;
    // Only render textures carry a sample count; vk_create_texture always asks for Count1.
    texture->mSamples = request.renderTarget ? request.samples : ESampleCount::Count1;
    texture->mClearValue = request.clearValue != nullptr ? *request.clearValue : float4{0.0f, 0.0f, 0.0f, 0.0f};

    VkDevice vkDevice = device->mDevice;
    if (!vk_check(vkCreateImage(vkDevice, &info, vk_allocation_callbacks(), &texture->mImage), "Vulkan API: Failed to create image!")) {
        // Cleared so the record holds no undefined handle when it is deleted.
        texture->mImage = VK_NULL_HANDLE;
        make_delete(allocator, texture);
        return nullptr;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(vkDevice, texture->mImage, &requirements);
    VkMemoryAllocateInfo allocation = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    // If no type in memoryTypeBits is device-local, the index is kVkNoMemoryType and no allocation
    // is tried.
    allocation.memoryTypeIndex =
        vk_find_memory_type(device->mPhysicalDevice, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    char what[96];
    // The text goes to the allocator and to the view error log below; snprintf cuts longer names
    // to fit the 96 bytes.
    std::snprintf(what, sizeof what, "the image %s", name_of(request));
    bool bound = allocation.memoryTypeIndex != kVkNoMemoryType && vk_allocate_memory(device, allocation, what, &texture->mMemory);
    if (!bound) VORN_ASSERT_FAIL("Vulkan API: Failed to allocate image memory!");
    // Stored before the bind, so both the cleanup below and vk_destroy_texture free with the same
    // size and type.
    texture->mMemorySize = requirements.size;
    texture->mMemoryType = allocation.memoryTypeIndex;
    // The && short-circuits, so the bind runs only when memory was allocated.
    bound = bound && vk_check(vkBindImageMemory(vkDevice, texture->mImage, texture->mMemory, 0),
                              "Vulkan API: Failed to bind image memory!");
    if (!bound) {
        destroy_vulkan_objects(texture);
        make_delete(allocator, texture);
        return nullptr;
    }

    VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = texture->mImage;
    view.format = format;
    view.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    view.subresourceRange = vk_texture_subresource_range(texture);
    // Shaders read one aspect of a view, and of a depth-stencil image that is
    // depth; as an attachment the view stands for both aspects whatever it says.
    if (depth) view.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    // A render target's view keeps the range's first layer only, with the render view type, so a
    // render cube or array is viewed through a single layer.
    if (request.renderTarget) {
        view.viewType = vk_render_texture_view_type(request.type);
        view.subresourceRange.layerCount = 1;
    } else {
        view.viewType = vk_view_type_from_texture_type(request.type);
    }
    // A texture without one of its views would be bound as nothing: it is
    // not made, as when its memory could not be had.
    VkResult viewResult = vkCreateImageView(vkDevice, &view, vk_allocation_callbacks(), &texture->mView);
    if (viewResult != VK_SUCCESS) texture->mView = VK_NULL_HANDLE;
    // Per-mip views are skipped only for depth render targets. Every other texture gets one view
    // per mip, e.g. mMipViews[0..3] for 4 mips. The loop stops at the first failure.
    if (viewResult == VK_SUCCESS && (!request.renderTarget || !depth)) {
        for (uint32_t mip = 0; mip < texture->mMipCount && viewResult == VK_SUCCESS; ++mip) {
            VkImageViewCreateInfo mipView = view;
            mipView.subresourceRange.baseMipLevel = mip;
            mipView.subresourceRange.levelCount = 1;
            viewResult = vkCreateImageView(vkDevice, &mipView, vk_allocation_callbacks(), &texture->mMipViews[mip]);
            if (viewResult != VK_SUCCESS) texture->mMipViews[mip] = VK_NULL_HANDLE;
        }
    }
    // A single failed view, whole or per mip, undoes the texture completely; views already made
    // are non-null and destroy_vulkan_objects destroys them.
    if (viewResult != VK_SUCCESS) {
        VORN_LOG_ERROR("Vulkan API", "The image view of %s could not be made (VkResult %d).", what, int(viewResult));
        destroy_vulkan_objects(texture);
        make_delete(allocator, texture);
        return nullptr;
    }

    // The counters change only once the texture is complete, so a failed creation never touches
    // them; vk_destroy_texture subtracts both.
    device->mLiveTextures.fetch_add(1);
    // A null or empty name sets no debug name.
    if (request.debugName != nullptr && request.debugName[0] != '\0') {
        VkDebugUtilsObjectNameInfoEXT name = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
        name.objectType = VK_OBJECT_TYPE_IMAGE;
        name.objectHandle = uint64_t(texture->mImage);
        name.pObjectName = request.debugName;
        device->mSetDebugUtilsObjectName(vkDevice, &name);
    }
    device->mTextureMemoryBytes.fetch_add(texture->mMemorySize);
    return texture;
}

}  // namespace

// Every texture can be a copy source and destination. Video formats add only encode-source and
// encode-DPB usage. Depth render targets add sampling and depth-stencil attachment, and
// unorderedAccess is ignored for them. All others are sampled, plus colour attachment for render
// targets and storage for unordered access. E.g. a colour render target with unordered access gets
// transfer, sampled, colour attachment and storage.
VkImageUsageFlags vk_texture_usage(VkFormat format, bool renderTarget, bool unorderedAccess) {
    constexpr VkImageUsageFlags kTransfer = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (vk_is_video_format(format))
        return kTransfer | VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
    if (renderTarget && vk_is_depth_format(format))
        return kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    VkImageUsageFlags usage = kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (renderTarget) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (unorderedAccess) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

Texture* vk_create_texture(GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height,
                           uint32_t depthOrLayers, uint32_t mipCount, bool unorderedAccess, EFormat format,
                           const float4* clearValue, const char* debugName) {
    return create(device, {type, width, height, depthOrLayers, mipCount, ESampleCount::Count1, unorderedAccess, format,
                           clearValue, debugName, false});
}

RenderTexture* vk_create_render_texture(GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height,
                                        uint32_t layers, uint32_t mipCount, ESampleCount samples, bool unorderedAccess,
                                        EFormat format, const float4* clearValue, const char* debugName) {
    return create(device, {type, width, height, layers, mipCount, samples, unorderedAccess, format, clearValue, debugName, true});
}

// It reverses exactly what create added on success; swap-chain texture records were never counted
// and are freed by vk_destroy_swap_chain instead.
void vk_destroy_texture(Texture* texture) {
    GraphicsDevice* device = texture->mDevice;
    destroy_vulkan_objects(texture);
    device->mLiveTextures.fetch_sub(1);
    device->mTextureMemoryBytes.fetch_sub(texture->mMemorySize);
    make_delete(texture->mOwner, texture);
}

void vk_destroy_render_texture(RenderTexture* texture) { vk_destroy_texture(texture); }

void vk_get_texture_size(Texture* texture, uint32_t* outWidth, uint32_t* outHeight, uint32_t* outDepthOrLayers) {
    // A null texture fails an assertion and reports 0 × 0 × 0 rather than being dereferenced.
    if (texture == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: The size of a texture that was not made.");
        *outWidth = *outHeight = *outDepthOrLayers = 0;
        return;
    }
    *outWidth = texture->mWidth;
    *outHeight = texture->mHeight;
    *outDepthOrLayers = texture->mDepthOrLayers;
}

void vk_get_render_texture_size(RenderTexture* texture, uint32_t* outWidth, uint32_t* outHeight, uint32_t* outLayers) {
    vk_get_texture_size(texture, outWidth, outHeight, outLayers);
}

}  // namespace vorn
