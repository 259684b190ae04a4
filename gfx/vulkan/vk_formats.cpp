#include "gfx/vulkan/vk_formats.h"

#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// Indexed by EFormat. BC1_RGB_SRGB shares BC1_RGBA_SRGB_BLOCK with BC1_RGBA_SRGB.
constexpr VkFormat kFormats[kFormatCount] = {
    VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_SINT,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8B8_SNORM,
    VK_FORMAT_R8G8B8_UNORM,
    VK_FORMAT_R8G8B8_SINT,
    VK_FORMAT_R8G8B8_UINT,
    VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SNORM,
    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R32G32B32_UINT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R64_SFLOAT,
    VK_FORMAT_R64_SINT,
    VK_FORMAT_R64_UINT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
    VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_BC1_RGB_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
};

template <class T>
T unknown(const char* message) {
    VORN_ASSERT_FAIL("%s", message);
    return T(kVkUnknownEnum);
}

}  // namespace

VkFormat vk_format_from_engine_format(EFormat format) {
    if (uint32_t(format) < kFormatCount) return kFormats[uint32_t(format)];
    VORN_ASSERT_FAIL("Vulkan API: Unknown VK Format");
    return VK_FORMAT_R8G8B8A8_SNORM;
}

VkImageType vk_image_type_from_texture_type(ETextureType type) {
    switch (type) {
        case ETextureType::Texture1D:
        case ETextureType::Texture1DArray: return VK_IMAGE_TYPE_1D;
        case ETextureType::Texture2D:
        case ETextureType::Texture2DArray:
        case ETextureType::TextureCube:
        case ETextureType::TextureCubeArray: return VK_IMAGE_TYPE_2D;
        case ETextureType::Texture3D: return VK_IMAGE_TYPE_3D;
        default: return VkImageType(kVkUnknownEnum);
    }
}

VkImageViewType vk_view_type_from_texture_type(ETextureType type) {
    // Each type gets the view of its own dimension, arrays and cube arrays
    // included, so every texture the asset formats can describe has a valid view.
    switch (type) {
        case ETextureType::Texture1D: return VK_IMAGE_VIEW_TYPE_1D;
        case ETextureType::Texture1DArray: return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        case ETextureType::Texture2D: return VK_IMAGE_VIEW_TYPE_2D;
        case ETextureType::Texture2DArray: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        case ETextureType::Texture3D: return VK_IMAGE_VIEW_TYPE_3D;
        case ETextureType::TextureCube: return VK_IMAGE_VIEW_TYPE_CUBE;
        case ETextureType::TextureCubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        default: return VkImageViewType(kVkUnknownEnum);
    }
}

VkImageViewType vk_render_texture_view_type(ETextureType type) {
    switch (type) {
        case ETextureType::Texture1D:
        case ETextureType::Texture1DArray: return VK_IMAGE_VIEW_TYPE_1D;
        case ETextureType::Texture3D: return VK_IMAGE_VIEW_TYPE_3D;
        case ETextureType::Texture2D:
        case ETextureType::Texture2DArray:
        case ETextureType::TextureCube:
        case ETextureType::TextureCubeArray: return VK_IMAGE_VIEW_TYPE_2D;
        default: return VkImageViewType(kVkUnknownEnum);
    }
}

bool vk_is_layered_texture_type(ETextureType type) {
    return type == ETextureType::Texture1DArray || type == ETextureType::Texture2DArray || type == ETextureType::TextureCube ||
           type == ETextureType::TextureCubeArray;
}

bool vk_is_cube_texture_type(ETextureType type) {
    return type == ETextureType::TextureCube || type == ETextureType::TextureCubeArray;
}

bool vk_is_depth_format(VkFormat format) {
    return format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

bool vk_has_stencil(VkFormat format) {
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

bool vk_is_video_format(VkFormat format) { return format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM; }

bool vk_is_integer_format(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8_SINT:
        case VK_FORMAT_R8_UINT:
        case VK_FORMAT_R8G8_SINT:
        case VK_FORMAT_R8G8_UINT:
        case VK_FORMAT_R8G8B8_SINT:
        case VK_FORMAT_R8G8B8_UINT:
        case VK_FORMAT_R8G8B8A8_SINT:
        case VK_FORMAT_R8G8B8A8_UINT:
        case VK_FORMAT_R16_SINT:
        case VK_FORMAT_R16_UINT:
        case VK_FORMAT_R16G16_SINT:
        case VK_FORMAT_R16G16_UINT:
        case VK_FORMAT_R16G16B16A16_SINT:
        case VK_FORMAT_R16G16B16A16_UINT:
        case VK_FORMAT_R32_SINT:
        case VK_FORMAT_R32_UINT:
        case VK_FORMAT_R32G32_SINT:
        case VK_FORMAT_R32G32_UINT:
        case VK_FORMAT_R32G32B32_SINT:
        case VK_FORMAT_R32G32B32_UINT:
        case VK_FORMAT_R32G32B32A32_SINT:
        case VK_FORMAT_R32G32B32A32_UINT:
        case VK_FORMAT_R64_SINT:
        case VK_FORMAT_R64_UINT: return true;
        default: return false;
    }
}

VkImageAspectFlags vk_format_aspect(VkFormat format) {
    if (vk_has_stencil(format)) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    if (format == VK_FORMAT_D32_SFLOAT) return VK_IMAGE_ASPECT_DEPTH_BIT;
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

uint32_t vk_texture_layer_count(const Texture* texture) {
    return ETextureType(texture->mType) == ETextureType::Texture3D ? 1 : texture->mDepthOrLayers;
}

VkImageSubresourceRange vk_texture_subresource_range(const Texture* texture) {
    VkImageSubresourceRange range;
    range.aspectMask = vk_format_aspect(texture->mFormat);
    range.baseMipLevel = 0;
    range.levelCount = texture->mMipCount;
    range.baseArrayLayer = 0;
    range.layerCount = vk_texture_layer_count(texture);
    return range;
}

uint64_t vk_format_byte_size(uint32_t width, uint32_t height, VkFormat format) {
    // A level of the largest images holds 4 GiB or more.
    const uint64_t texels = uint64_t(width) * height;
    const uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4);
    switch (format) {
        case VK_FORMAT_R8_UNORM:
        case VK_FORMAT_R8_SNORM:
        case VK_FORMAT_R8_UINT:
        case VK_FORMAT_R8_SINT: return texels;
        case VK_FORMAT_R8G8_UNORM:
        case VK_FORMAT_R8G8_SNORM:
        case VK_FORMAT_R8G8_UINT:
        case VK_FORMAT_R8G8_SINT:
        case VK_FORMAT_R16_SFLOAT:
        case VK_FORMAT_R16_SNORM:
        case VK_FORMAT_R16_UNORM:
        case VK_FORMAT_R16_SINT:
        case VK_FORMAT_R16_UINT: return texels * 2;
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SNORM:
        case VK_FORMAT_R8G8B8A8_UINT:
        case VK_FORMAT_R8G8B8A8_SINT:
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_R16G16_SFLOAT:
        case VK_FORMAT_R16G16_SNORM:
        case VK_FORMAT_R16G16_UNORM:
        case VK_FORMAT_R16G16_SINT:
        case VK_FORMAT_R16G16_UINT:
        case VK_FORMAT_R32_SFLOAT:
        case VK_FORMAT_R32_SINT:
        case VK_FORMAT_R32_UINT: return texels * 4;
        case VK_FORMAT_R16G16B16A16_SFLOAT:
        case VK_FORMAT_R16G16B16A16_SNORM:
        case VK_FORMAT_R16G16B16A16_UNORM:
        case VK_FORMAT_R16G16B16A16_SINT:
        case VK_FORMAT_R16G16B16A16_UINT:
        case VK_FORMAT_R32G32_SFLOAT:
        case VK_FORMAT_R32G32_SINT:
        case VK_FORMAT_R32G32_UINT: return texels * 8;
        case VK_FORMAT_R32G32B32_SFLOAT:
        case VK_FORMAT_R32G32B32_SINT:
        case VK_FORMAT_R32G32B32_UINT: return texels * 12;
        case VK_FORMAT_R32G32B32A32_SFLOAT:
        case VK_FORMAT_R32G32B32A32_SINT:
        case VK_FORMAT_R32G32B32A32_UINT: return texels * 16;
        case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
        case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
        case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
        case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: return blocks * 8;
        case VK_FORMAT_BC3_UNORM_BLOCK:
        case VK_FORMAT_BC3_SRGB_BLOCK:
        case VK_FORMAT_BC5_UNORM_BLOCK:
        case VK_FORMAT_BC5_SNORM_BLOCK: return blocks * 16;
        case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM: return texels + texels / 2;
        default: VORN_ASSERT_FAIL("Vulkan API: Missing required format, support it."); return 0;
    }
}

uint32_t vk_format_block_extent(VkFormat format) {
    switch (format) {
        case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
        case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
        case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
        case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
        case VK_FORMAT_BC3_UNORM_BLOCK:
        case VK_FORMAT_BC3_SRGB_BLOCK:
        case VK_FORMAT_BC5_UNORM_BLOCK:
        case VK_FORMAT_BC5_SNORM_BLOCK: return 4;
        default: return 1;
    }
}

VkCompareOp vk_compare_op_from_depth_test(EDepthTest test) {
    return uint32_t(test) <= 7 ? VkCompareOp(test) : unknown<VkCompareOp>("Vulkan API: Unknown Depth test.");
}

VkCompareOp vk_compare_op_from_stencil_test(EStencilTest test) {
    return uint32_t(test) <= 7 ? VkCompareOp(test) : unknown<VkCompareOp>("Vulkan API: Unknown Stencil test.");
}

VkStencilOp vk_stencil_op_from_stencil_operation(EStencilOperation operation) {
    return uint32_t(operation) <= 7 ? VkStencilOp(operation) : unknown<VkStencilOp>("Vulkan API: Unknown Stencil operation.");
}

VkBlendFactor vk_blend_factor_from_blend_factor(EBlendFactor factor) {
    // The engine lists the alpha factors before the destination-colour ones.
    constexpr VkBlendFactor kFactors[] = {
        VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    };
    return uint32_t(factor) <= 9 ? kFactors[uint32_t(factor)] : unknown<VkBlendFactor>("Vulkan API: Unknown Blend Factor.");
}

VkBlendOp vk_blend_op_from_blend_operation(EBlendOperation operation) {
    return uint32_t(operation) <= 4 ? VkBlendOp(operation) : unknown<VkBlendOp>("Vulkan API: Unknown Blend Operation.");
}

VkSampleCountFlagBits vk_sample_count_from_sample_count(ESampleCount samples) {
    return uint32_t(samples) <= 3 ? VkSampleCountFlagBits(1u << uint32_t(samples))
                                  : unknown<VkSampleCountFlagBits>("Vulkan API: Unknown sample count.");
}

VkResolveModeFlagBits vk_resolve_mode_from_resolve_mode(EResolveMode mode) {
    return uint32_t(mode) <= 3 ? VkResolveModeFlagBits(1u << uint32_t(mode))
                               : unknown<VkResolveModeFlagBits>("Vulkan API: Unknown resolve mode.");
}

}  // namespace vorn
