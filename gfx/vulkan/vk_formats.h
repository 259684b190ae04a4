#pragma once
// Conversions from the engine's small enumerations to Vulkan values: pixel
// formats, texture dimensions, fixed-function pipeline state, sample counts and
// resolve modes, plus the format classes and sizes the copies need. A value
// outside an enumeration logs its "Unknown" assertion and yields 0x7FFFFFFF
// (formats yield R8G8B8A8_SNORM).

#include "gfx/vulkan/vk_common.h"
#include "gfx/graphics_types.h"

namespace vorn {

struct Texture;

VkFormat vk_format_from_engine_format(EFormat format);

// The dimension tables: image type, view type of the whole texture, layered
// (fourth size = layer count) and cube.
VkImageType vk_image_type_from_texture_type(ETextureType type);
VkImageViewType vk_view_type_from_texture_type(ETextureType type);
// A render texture's view shows one layer: the single-layer view type.
VkImageViewType vk_render_texture_view_type(ETextureType type);
bool vk_is_layered_texture_type(ETextureType type);
bool vk_is_cube_texture_type(ETextureType type);

bool vk_is_depth_format(VkFormat format);
bool vk_has_stencil(VkFormat format);
bool vk_is_video_format(VkFormat format);
// The signed and unsigned integer formats among the engine's.
bool vk_is_integer_format(VkFormat format);
// DEPTH for D32_SFLOAT, DEPTH|STENCIL for the stencil formats, COLOR otherwise.
VkImageAspectFlags vk_format_aspect(VkFormat format);

// 1 for Texture3D, else the depth-or-layer count.
uint32_t vk_texture_layer_count(const Texture* texture);
// The full range: every mip and every layer, with the format's aspect.
VkImageSubresourceRange vk_texture_subresource_range(const Texture* texture);

// Bytes of one width × height image, for the formats the multi-mip copies
// handle; any other format logs "Vulkan API: Missing required format, support it."
// and gives 0.
uint64_t vk_format_byte_size(uint32_t width, uint32_t height, VkFormat format);

// Texels along each side of a block of the format: 4 for the block-
// compressed formats, 1 for every other.
uint32_t vk_format_block_extent(VkFormat format);

VkCompareOp vk_compare_op_from_depth_test(EDepthTest test);
VkCompareOp vk_compare_op_from_stencil_test(EStencilTest test);
VkStencilOp vk_stencil_op_from_stencil_operation(EStencilOperation operation);
VkBlendFactor vk_blend_factor_from_blend_factor(EBlendFactor factor);
VkBlendOp vk_blend_op_from_blend_operation(EBlendOperation operation);
VkSampleCountFlagBits vk_sample_count_from_sample_count(ESampleCount samples);
VkResolveModeFlagBits vk_resolve_mode_from_resolve_mode(EResolveMode mode);

}  // namespace vorn
