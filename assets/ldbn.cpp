// The GPU half of the blue-noise sampler: one device-local storage buffer per
// table, filled once through a single upload.

#include "assets/ldbn.h"

#include <algorithm>

#include "gfx/graphics_api.h"

namespace vorn {

namespace {

// A buffer that could not be created stays null. upload then skips the copy into it, and
// has_gpu_buffers reports false.
GraphicsBuffer* create_table_buffer(GraphicsDevice* device, uint32_t bytes, const char* name) {
    return create_buffer(device, bytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, name);
}

}  // namespace

// The CPU tables load even when there is no device, so sample still works. Without a device the
// buffers stay null, and upload returns true at once.
void LDBN::init(GraphicsDevice* device, const char* resourcesDirectory) {
    mDevice = device;
    load_tables(resourcesDirectory);
    if (device == nullptr) return;
    mRank1Buffer = create_table_buffer(device, kLdbnRank1Bytes, "LDBN Rank1GPU");
    mOffsetsBuffer = create_table_buffer(device, kLdbnOffsetBytes, "LDBN OffsetsGPU");
    for (GraphicsBuffer*& buffer : mKeyBuffers) buffer = create_table_buffer(device, kLdbnKeyTableBytes, "LDBN ScrambleGPU");
}

bool LDBN::upload(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // Nothing to upload counts as success: with no device, queue or command buffer, nothing is
    // recorded.
    if (mDevice == nullptr || queue == nullptr || commandBuffer == nullptr) return true;
    // Tables the allocator refused to size have nothing to give.
    if (mRank1.size() != gpu::kLdbnRank1Count || mOffsets.size() != gpu::kLdbnOffsetCount ||
        mScramblingKeys.size() != gpu::kLdbnKeysPerTable * gpu::kLdbnTableCount)
        return true;
    // The staging layout puts rank-1 at 0 and the offsets at 163840. The key tables follow from
    // 164352, table t at 164352 + t * 131072, for 1344000 bytes in all.
    constexpr uint32_t kKeysOffset = kLdbnRank1Bytes + kLdbnOffsetBytes;
    GraphicsBuffer* staging = create_buffer(mDevice, kKeysOffset + kLdbnKeyBytes, 4, EBufferUsage::Upload, EBufferFlags::None,
                                            "LDBN Upload Buffer");
    if (staging == nullptr) return false;

    // Tables that did not reach the device would sample from whatever the
    // buffers held: the upload fails whole.
    bool written = set_buffer_data(staging, mRank1.data(), kLdbnRank1Bytes, 0);
    written = written && set_buffer_data(staging, mOffsets.data(), kLdbnOffsetBytes, kLdbnRank1Bytes);
    // The written check in the condition stops the loop at the first failed write. The staging
    // buffer is then destroyed before anything is recorded.
    for (uint32_t t = 0; t < gpu::kLdbnTableCount && written; ++t) {
        const uint64_t offset = kKeysOffset + uint64_t(t) * kLdbnKeyTableBytes;
        written = set_buffer_data(staging, mScramblingKeys.data() + t * gpu::kLdbnKeysPerTable, kLdbnKeyTableBytes, offset);
    }
    if (!written) {
        destroy_buffer(staging);
        return false;
    }
    // Each copy into a null buffer is skipped, so whichever buffers were created still receive
    // their tables.
    cmdb_reset(commandBuffer);
    if (mRank1Buffer != nullptr) cmdb_copy_buffer(commandBuffer, staging, 0, mRank1Buffer, 0, kLdbnRank1Bytes);
    if (mOffsetsBuffer != nullptr) cmdb_copy_buffer(commandBuffer, staging, kLdbnRank1Bytes, mOffsetsBuffer, 0, kLdbnOffsetBytes);
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t) {
        const uint64_t offset = kKeysOffset + uint64_t(t) * kLdbnKeyTableBytes;
        if (mKeyBuffers[t] != nullptr) cmdb_copy_buffer(commandBuffer, staging, offset, mKeyBuffers[t], 0, kLdbnKeyTableBytes);
    }
    cmdb_close(commandBuffer);
    // The copies read from staging until the queue finishes, so staging is destroyed only after
    // the wait, whether or not the submit succeeded.
    const bool submitted = submit_and_wait(queue, commandBuffer);
    destroy_buffer(staging);
    return submitted;
}

// Each pointer is nulled after it is destroyed, so a second release does nothing, and
// has_gpu_buffers then reports false.
void LDBN::release_gpu_buffers() {
    auto release = [](GraphicsBuffer*& buffer) {
        if (buffer != nullptr) destroy_buffer(buffer);
        buffer = nullptr;
    };
    release(mRank1Buffer);
    release(mOffsetsBuffer);
    for (GraphicsBuffer*& buffer : mKeyBuffers) release(buffer);
}

bool LDBN::has_gpu_buffers() const {
    if (mRank1Buffer == nullptr || mOffsetsBuffer == nullptr) return false;
    for (GraphicsBuffer* buffer : mKeyBuffers)
        if (buffer == nullptr) return false;
    return true;
}

// The clamp keeps counts above INT32_MAX from turning negative, which spp_to_table_index would
// send to table 0. For example, 3000000000 clamps and picks table 8, the 256-sample table.
GraphicsBuffer* LDBN::get_scrambling_key_buffer(uint32_t samplesPerPixel) const {
    const int32_t count = int32_t(std::min<uint32_t>(samplesPerPixel, INT32_MAX));
    return mKeyBuffers[spp_to_table_index(count)];
}

}  // namespace vorn
