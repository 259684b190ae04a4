#pragma once
// Textures and render textures: one record kind, which also wraps swap-chain
// images and video pictures. A texture owns its image, a dedicated device-local
// allocation, a view of the whole image and one view per mip, and carries the
// layout bookkeeping of the command buffers' barrier logic.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

inline constexpr uint32_t kVkMaxMipCount = 16;
inline constexpr uint32_t kVkNoPendingBarrier = 0xFFFFFFFF;

struct Texture {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkImage mImage;
    VkImageView mView;                       // every mip and layer
    VkImageView mMipViews[kVkMaxMipCount];   // mip i alone; null beyond the mip count
    VkDeviceMemory mMemory;
    uint64_t mMemorySize;
    uint32_t mMemoryType;
    // The layout the texture is in once everything recorded so far has run.
    VkImageLayout mLayout;
    // Index of the texture's barrier in its command buffer's pending list.
    uint32_t mPendingBarrier;
    // The recording that last noted this texture's layout before changing it
    // (its command buffer's layout journal), 0 for none.
    uint64_t mJournalRecording = 0;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mDepthOrLayers;  // depth of 3D textures, layer count of layered types
    uint32_t mMipCount;
    VkFormat mFormat;
    uint16_t mType;  // ETextureType
    uint8_t mRenderTarget;
    ESampleCount mSamples;
    float4 mClearValue;
};

Texture* vk_create_texture(GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height,
                           uint32_t depthOrLayers, uint32_t mipCount, bool unorderedAccess, EFormat format,
                           const float4* clearValue, const char* debugName);
void vk_destroy_texture(Texture* texture);
void vk_get_texture_size(Texture* texture, uint32_t* outWidth, uint32_t* outHeight, uint32_t* outDepthOrLayers);

RenderTexture* vk_create_render_texture(GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height,
                                        uint32_t layers, uint32_t mipCount, ESampleCount samples, bool unorderedAccess,
                                        EFormat format, const float4* clearValue, const char* debugName);
void vk_destroy_render_texture(RenderTexture* texture);
void vk_get_render_texture_size(RenderTexture* texture, uint32_t* outWidth, uint32_t* outHeight, uint32_t* outLayers);

// Image usage of a texture or render texture of this format.
VkImageUsageFlags vk_texture_usage(VkFormat format, bool renderTarget, bool unorderedAccess);

}  // namespace vorn
