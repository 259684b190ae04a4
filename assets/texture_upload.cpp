// A texture asset onto the GPU, through a staging buffer the caller owns.

#include "assets/texture_processor.h"
#include "assets/texture_size.h"
#include "core/log.h"
#include "gfx/graphics_api.h"

namespace vorn {

namespace {
constexpr const char* kTag = "TextureProcessor";
}

Texture* upload_texture_to_gpu(GraphicsDevice* device, CommandQueue* queue, CommandBuffer* commandBuffer,
                               GraphicsBuffer* staging, const TextureAsset* texture, bool allLevels) {
    if (device == nullptr || queue == nullptr || commandBuffer == nullptr || staging == nullptr || texture == nullptr) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: a device, queue, command buffer, staging buffer and texture are needed.");
        return nullptr;
    }
    const uint32_t mips = allLevels ? texture->mMips : 1;
    // What the copy reads: the whole record, or level 0 of layer 0.
    const uint64_t shape = texture_byte_size(texture->mFormat, texture->mType, texture->mWidth, texture->mHeight,
                                             texture->mDepth, texture->mMips);
    const uint64_t copied = allLevels ? shape : surface_byte_size(texture->mFormat, texture->mWidth, texture->mHeight);
    const uint64_t bytes = texture->mBytes.size();
    if (shape == 0 || bytes < copied) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the texture's %llu bytes do not hold its %ux%ux%u shape.",
                       (unsigned long long)bytes, texture->mWidth, texture->mHeight, texture->mDepth);
        return nullptr;
    }
    if (get_buffer_size(staging) < bytes) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the staging buffer's %llu bytes cannot hold the texture's %llu.",
                       (unsigned long long)get_buffer_size(staging), (unsigned long long)bytes);
        return nullptr;
    }

    const float4 clear = {1.0f, 1.0f, 1.0f, 1.0f};
    Texture* gpuTexture = create_texture(device, texture->mType, texture->mWidth, texture->mHeight, texture->mDepth, mips, false,
                                         texture->mFormat, &clear, "");
    if (gpuTexture == nullptr) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the texture could not be created.");
        return nullptr;
    }
    set_buffer_data(staging, texture->mBytes.data(), bytes, 0);
    cmdb_reset(commandBuffer);
    if (allLevels)
        cmdb_copy_buffer_to_texture_all_mips(commandBuffer, staging, 0, gpuTexture);
    else
        cmdb_copy_buffer_to_texture(commandBuffer, staging, 0, gpuTexture, 0, 0);
    cmdb_close(commandBuffer);
    if (!submit_and_wait(queue, commandBuffer)) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the copy could not be submitted.");
        destroy_texture(gpuTexture);
        return nullptr;
    }
    return gpuTexture;
}

}  // namespace vorn
