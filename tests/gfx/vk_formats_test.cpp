#include <gtest/gtest.h>

#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

TEST(Formats, EngineFormatsMapToTheirVulkanFormats) {
    struct Case {
        EFormat format;
        VkFormat expected;
    };
    const Case cases[] = {
        {EFormat::R8_SNORM, VK_FORMAT_R8_SNORM},
        {EFormat::RG8_UNORM, VK_FORMAT_R8G8_UNORM},
        {EFormat::RGB8_UINT, VK_FORMAT_R8G8B8_UINT},
        {EFormat::RGBA8_SRGB, VK_FORMAT_R8G8B8A8_SRGB},
        {EFormat::BGRA8_SRGB, VK_FORMAT_B8G8R8A8_SRGB},
        {EFormat::R16_Float, VK_FORMAT_R16_SFLOAT},
        {EFormat::RGBA16_Float, VK_FORMAT_R16G16B16A16_SFLOAT},
        {EFormat::RGBA16_UINT, VK_FORMAT_R16G16B16A16_UINT},
        {EFormat::R32_Float, VK_FORMAT_R32_SFLOAT},
        {EFormat::RG32_UINT, VK_FORMAT_R32G32_UINT},
        {EFormat::RGB32_Float, VK_FORMAT_R32G32B32_SFLOAT},
        {EFormat::RGBA32_UINT, VK_FORMAT_R32G32B32A32_UINT},
        {EFormat::R64_UINT, VK_FORMAT_R64_UINT},
        {EFormat::D32_Float, VK_FORMAT_D32_SFLOAT},
        {EFormat::D32_Float_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {EFormat::D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT},
        {EFormat::BC1_RGB_UNORM, VK_FORMAT_BC1_RGB_UNORM_BLOCK},
        {EFormat::BC1_RGB_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},  // shares its Vulkan format with 55
        {EFormat::BC1_RGBA_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {EFormat::BC3_SRGB, VK_FORMAT_BC3_SRGB_BLOCK},
        {EFormat::BC5_SNORM, VK_FORMAT_BC5_SNORM_BLOCK},
        {EFormat::RG11B10_Float, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
        {EFormat::NV12, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM},
    };
    test::CaptureLogger log;
    for (const Case& c : cases) EXPECT_EQ(vk_format_from_engine_format(c.format), c.expected) << uint32_t(c.format);
    EXPECT_EQ(log.assertion_count(), 0u);
    EXPECT_EQ(vk_format_from_engine_format(EFormat::Undefined), VK_FORMAT_R8G8B8A8_SNORM);
    EXPECT_EQ(log.count("Vulkan API: Unknown VK Format"), 1u);
}

TEST(Formats, ClassesAndByteSizes) {
    EXPECT_TRUE(vk_is_depth_format(VK_FORMAT_D32_SFLOAT));
    EXPECT_TRUE(vk_is_depth_format(VK_FORMAT_D24_UNORM_S8_UINT));
    EXPECT_FALSE(vk_is_depth_format(VK_FORMAT_R32_SFLOAT));
    EXPECT_FALSE(vk_has_stencil(VK_FORMAT_D32_SFLOAT));
    EXPECT_TRUE(vk_has_stencil(VK_FORMAT_D32_SFLOAT_S8_UINT));
    EXPECT_TRUE(vk_is_video_format(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
    EXPECT_EQ(vk_format_aspect(VK_FORMAT_D32_SFLOAT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(vk_format_aspect(VK_FORMAT_D24_UNORM_S8_UINT), VkImageAspectFlags(0x6));
    EXPECT_EQ(vk_format_aspect(VK_FORMAT_R8_UNORM), VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));

    test::CaptureLogger log;
    EXPECT_EQ(vk_format_byte_size(1000, 1000, VK_FORMAT_BC1_RGB_UNORM_BLOCK), 500000u);
    EXPECT_EQ(vk_format_byte_size(5, 3, VK_FORMAT_BC3_UNORM_BLOCK), 2u * 16u);
    EXPECT_EQ(vk_format_byte_size(1920, 1080, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM), 3110400u);
    EXPECT_EQ(vk_format_byte_size(7, 3, VK_FORMAT_R8_SINT), 21u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_R16_SFLOAT), 32u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_R8G8B8A8_SRGB), 64u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_R32G32_UINT), 128u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_R32G32B32_SFLOAT), 192u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_R32G32B32A32_SINT), 256u);
    // Levels of 4 GiB and more, which the multi-mip copies step over.
    EXPECT_EQ(vk_format_byte_size(16384, 16384, VK_FORMAT_R32G32B32A32_SFLOAT), uint64_t(1) << 32);
    EXPECT_EQ(vk_format_byte_size(32768, 32768, VK_FORMAT_R8G8B8A8_UNORM), uint64_t(1) << 32);
    EXPECT_EQ(vk_format_byte_size(65536, 65536, VK_FORMAT_BC3_UNORM_BLOCK), uint64_t(1) << 32);
    EXPECT_EQ(log.assertion_count(), 0u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_B8G8R8A8_UNORM), 0u);
    EXPECT_EQ(vk_format_byte_size(4, 4, VK_FORMAT_D32_SFLOAT), 0u);
    EXPECT_EQ(log.count("Vulkan API: Missing required format, support it."), 2u);
}

TEST(Formats, TextureTypesGiveMatchingImagesAndViews) {
    struct Case {
        ETextureType type;
        VkImageType image;
        VkImageViewType view;
        VkImageViewType renderView;
        bool layered;
        bool cube;
    };
    const Case cases[] = {
        {ETextureType::Texture1D, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, false, false},
        {ETextureType::Texture1DArray, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_VIEW_TYPE_1D, true, false},
        {ETextureType::Texture2D, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, false, false},
        {ETextureType::Texture2DArray, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_2D, true, false},
        {ETextureType::Texture3D, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, false, false},
        {ETextureType::TextureCube, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_2D, true, true},
        {ETextureType::TextureCubeArray, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_2D, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vk_image_type_from_texture_type(c.type), c.image) << uint32_t(c.type);
        EXPECT_EQ(vk_view_type_from_texture_type(c.type), c.view) << uint32_t(c.type);
        EXPECT_EQ(vk_render_texture_view_type(c.type), c.renderView) << uint32_t(c.type);
        EXPECT_EQ(vk_is_layered_texture_type(c.type), c.layered) << uint32_t(c.type);
        EXPECT_EQ(vk_is_cube_texture_type(c.type), c.cube) << uint32_t(c.type);
    }
    EXPECT_EQ(uint32_t(vk_image_type_from_texture_type(ETextureType::Unknown)), 0x7FFFFFFFu);
    EXPECT_EQ(uint32_t(vk_view_type_from_texture_type(ETextureType::Unknown)), 0x7FFFFFFFu);

    Texture volume = {};
    volume.mType = uint16_t(ETextureType::Texture3D);
    volume.mDepthOrLayers = 32;
    volume.mMipCount = 6;
    volume.mFormat = VK_FORMAT_R8_UNORM;
    EXPECT_EQ(vk_texture_layer_count(&volume), 1u);
    Texture cube = volume;
    cube.mType = uint16_t(ETextureType::TextureCube);
    cube.mDepthOrLayers = 6;
    cube.mFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    VkImageSubresourceRange range = vk_texture_subresource_range(&cube);
    EXPECT_EQ(range.aspectMask, VkImageAspectFlags(0x6));
    EXPECT_EQ(range.levelCount, 6u);
    EXPECT_EQ(range.layerCount, 6u);
    EXPECT_EQ(range.baseMipLevel + range.baseArrayLayer, 0u);
}

TEST(Formats, PipelineStateConversions) {
    test::CaptureLogger log;
    EXPECT_EQ(vk_compare_op_from_depth_test(EDepthTest::LessOrEqual), VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(vk_compare_op_from_stencil_test(EStencilTest::NotEqual), VK_COMPARE_OP_NOT_EQUAL);
    EXPECT_EQ(vk_stencil_op_from_stencil_operation(EStencilOperation::DecrementAndWrap), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(vk_blend_factor_from_blend_factor(EBlendFactor::SrcAlpha), VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(vk_blend_factor_from_blend_factor(EBlendFactor::OneMinusSrcAlpha), VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(vk_blend_factor_from_blend_factor(EBlendFactor::DstAlpha), VK_BLEND_FACTOR_DST_ALPHA);
    EXPECT_EQ(vk_blend_factor_from_blend_factor(EBlendFactor::DstColor), VK_BLEND_FACTOR_DST_COLOR);
    EXPECT_EQ(vk_blend_factor_from_blend_factor(EBlendFactor::OneMinusDstColor), VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR);
    EXPECT_EQ(vk_blend_op_from_blend_operation(EBlendOperation::Max), VK_BLEND_OP_MAX);
    EXPECT_EQ(vk_sample_count_from_sample_count(ESampleCount::Count4), VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(vk_sample_count_from_sample_count(ESampleCount::Count8), VK_SAMPLE_COUNT_8_BIT);
    EXPECT_EQ(vk_resolve_mode_from_resolve_mode(EResolveMode::Average), VK_RESOLVE_MODE_AVERAGE_BIT);
    EXPECT_EQ(vk_resolve_mode_from_resolve_mode(EResolveMode::Max), VK_RESOLVE_MODE_MAX_BIT);
    EXPECT_EQ(log.assertion_count(), 0u);

    struct Unknown {
        uint32_t value;
        const char* message;
    };
    const Unknown unknowns[] = {
        {uint32_t(vk_compare_op_from_depth_test(EDepthTest(8))), "Vulkan API: Unknown Depth test."},
        {uint32_t(vk_compare_op_from_stencil_test(EStencilTest(8))), "Vulkan API: Unknown Stencil test."},
        {uint32_t(vk_stencil_op_from_stencil_operation(EStencilOperation(8))), "Vulkan API: Unknown Stencil operation."},
        {uint32_t(vk_blend_factor_from_blend_factor(EBlendFactor(10))), "Vulkan API: Unknown Blend Factor."},
        {uint32_t(vk_blend_op_from_blend_operation(EBlendOperation(5))), "Vulkan API: Unknown Blend Operation."},
        {uint32_t(vk_sample_count_from_sample_count(ESampleCount(4))), "Vulkan API: Unknown sample count."},
        {uint32_t(vk_resolve_mode_from_resolve_mode(EResolveMode(4))), "Vulkan API: Unknown resolve mode."},
    };
    for (const Unknown& u : unknowns) {
        EXPECT_EQ(u.value, 0x7FFFFFFFu) << u.message;
        EXPECT_EQ(log.count(u.message), 1u) << u.message;
    }
}

}  // namespace
}  // namespace vorn
