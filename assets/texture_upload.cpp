// A texture asset onto the GPU, through a staging buffer the caller owns,
// in as many parts as the staging buffer needs: a texture larger than it
// arrives a run of whole rows at a time, so uploading never holds a second
// copy of the whole texture beside the record and the image.

#include <algorithm>

#include "assets/texture_processor.h"
#include "assets/texture_size.h"
#include "core/log.h"
#include "gfx/graphics_api.h"

namespace vorn {

namespace {

constexpr const char* kTag = "TextureProcessor";

// Fills the staging buffer from the front and records the copies out of it;
// once it is full, submits what is recorded and waits, then starts again
// from the front.
class StagedUpload {
public:
    StagedUpload(CommandQueue* queue, CommandBuffer* commands, GraphicsBuffer* staging, Texture* target)
        : mQueue(queue), mCommands(commands), mStaging(staging), mTarget(target), mCapacity(get_buffer_size(staging)) {
        cmdb_reset(mCommands);
    }

    // Copies rows 0 to height of one level of one layer (or volume slice),
    // tightly packed at bytes, in runs of whole rows of blocks (rowBytes each,
    // no more than the staging buffer holds). False when a submission failed.
    bool level(const uint8_t* bytes, uint32_t layer, uint32_t mip, uint32_t height, uint32_t blockRows, uint64_t rowBytes) {
        const uint32_t rows = (height + blockRows - 1) / blockRows;
        for (uint32_t row = 0; row < rows;) {
            if (mCapacity - mUsed < rowBytes && !submit()) return false;
            const uint32_t count = uint32_t(std::min<uint64_t>(rows - row, (mCapacity - mUsed) / rowBytes));
            const uint64_t size = uint64_t(count) * rowBytes;
            if (!set_buffer_data(mStaging, bytes + uint64_t(row) * rowBytes, size, mUsed)) return false;
            const uint32_t first = row * blockRows;
            cmdb_copy_buffer_to_texture_rows(mCommands, mStaging, mUsed, mTarget, layer, mip, first,
                                             std::min(count * blockRows, height - first));
            mUsed += size;
            row += count;
        }
        return true;
    }

    bool submit() {
        cmdb_close(mCommands);
        const bool submitted = submit_and_wait(mQueue, mCommands);
        cmdb_reset(mCommands);
        mUsed = 0;
        return submitted;
    }

private:
    CommandQueue* mQueue;
    CommandBuffer* mCommands;
    GraphicsBuffer* mStaging;
    Texture* mTarget;
    uint64_t mCapacity;
    uint64_t mUsed = 0;
};

}  // namespace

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
    // The widest row of blocks, level 0's, is the least one part holds.
    const uint32_t blockRows = format_block_extent(texture->mFormat);
    const uint64_t widestRow = surface_byte_size(texture->mFormat, texture->mWidth, blockRows);
    if (get_buffer_size(staging) < widestRow) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the staging buffer's %llu bytes cannot hold a row of the texture's %llu.",
                       (unsigned long long)get_buffer_size(staging), (unsigned long long)widestRow);
        return nullptr;
    }

    const float4 clear = {1.0f, 1.0f, 1.0f, 1.0f};
    Texture* gpuTexture = create_texture(device, texture->mType, texture->mWidth, texture->mHeight, texture->mDepth, mips, false,
                                         texture->mFormat, &clear, "");
    if (gpuTexture == nullptr) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the texture could not be created.");
        return nullptr;
    }

    // The record holds each layer whole, level 0 upward; a volume holds each
    // level whole, slice after slice. Only level 0 of the first layer (or
    // slice) goes up without allLevels.
    const bool volume = texture->mType == ETextureType::Texture3D;
    const uint32_t layers = allLevels && !volume ? texture->mDepth : 1;
    StagedUpload upload(queue, commandBuffer, staging, gpuTexture);
    const uint8_t* cursor = texture->mBytes.data();
    bool submitted = true;
    for (uint32_t layer = 0; layer < layers && submitted; ++layer) {
        for (uint32_t mip = 0; mip < texture->mMips && submitted; ++mip) {
            const uint32_t width = std::max(1u, texture->mWidth >> mip);
            const uint32_t height = std::max(1u, texture->mHeight >> mip);
            const uint32_t slices = volume ? std::max(1u, texture->mDepth >> mip) : 1;
            const uint64_t surface = surface_byte_size(texture->mFormat, width, height);
            const uint64_t rowBytes = surface_byte_size(texture->mFormat, width, blockRows);
            for (uint32_t slice = 0; slice < slices && submitted; ++slice, cursor += surface) {
                if (mip >= mips || (!allLevels && slice > 0)) continue;
                submitted = upload.level(cursor, volume ? slice : layer, mip, height, blockRows, rowBytes);
            }
        }
    }
    if (!submitted || !upload.submit()) {
        VORN_LOG_ERROR(kTag, "upload_texture_to_gpu: the copy could not be submitted.");
        destroy_texture(gpuTexture);
        return nullptr;
    }
    return gpuTexture;
}

bool copy_base_levels_to_gpu(CommandQueue* queue, CommandBuffer* commandBuffer, GraphicsBuffer* staging,
                             const TextureAsset& texture, Texture* target) {
    const uint32_t blockRows = format_block_extent(texture.mFormat);
    const uint64_t rowBytes = surface_byte_size(texture.mFormat, texture.mWidth, blockRows);
    const uint64_t layerBytes =
        texture_byte_size(texture.mFormat, ETextureType::Texture2D, texture.mWidth, texture.mHeight, 1, texture.mMips);
    if (layerBytes == 0 || texture.mBytes.size() < layerBytes * texture.mDepth || get_buffer_size(staging) < rowBytes) {
        VORN_LOG_ERROR(kTag, "copy_base_levels_to_gpu: the texture's %ux%u levels do not fit its bytes, or a row the staging buffer.",
                       texture.mWidth, texture.mHeight);
        return false;
    }
    StagedUpload upload(queue, commandBuffer, staging, target);
    for (uint32_t layer = 0; layer < texture.mDepth; ++layer) {
        if (!upload.level(texture.mBytes.data() + layer * layerBytes, layer, 0, texture.mHeight, blockRows, rowBytes)) return false;
    }
    return upload.submit();
}

}  // namespace vorn
