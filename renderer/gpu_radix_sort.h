#pragma once
// Sorts 32-bit keys ascending, as unsigned integers, and permutes a 32-bit
// payload with them, on the GPU: four passes of 8-bit digits over partitions
// of 3840 keys (shaders/shared/radix_sort_shared.h). Equal keys keep their
// order. Everything is recorded into the caller's command buffer and no
// count comes back to the CPU; the sorted keys and payload end in the
// caller's buffers, the passes' alternates and histograms come from the
// transient pool and go back to it.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "shaders/shared/radix_sort_shared.h"

namespace vorn {

class TransientPool;

inline constexpr uint32_t kShaderRadixClear = 70;
inline constexpr uint32_t kShaderRadixUpsweep = 71;
inline constexpr uint32_t kShaderRadixScan = 72;
inline constexpr uint32_t kShaderRadixDownsweep = 73;
// Keys of as many partitions as one dispatch takes groups (well within the
// buffers' 32-bit byte sizes).
inline constexpr uint32_t kRadixSortMaxKeys = gpu::kRadixMaxPartitions * gpu::kRadixPartitionKeys;

class GPURadixSort : public AllocatorAware {
public:
    explicit GPURadixSort(Allocator* allocator) : AllocatorAware(allocator) {}
    GPURadixSort(const GPURadixSort&) = delete;
    GPURadixSort& operator=(const GPURadixSort&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    void shutdown() { release_pipelines(); }

    // Sorts the first count keys of keys with as many payload words. Records
    // nothing for no keys, for more than kRadixSortMaxKeys or on a device
    // that refused one of its pipelines (reported), or when the pool has no
    // buffers to give.
    void sort(TransientPool& pool, uint32_t count, CommandBuffer* commandBuffer, GraphicsBuffer* keys, GraphicsBuffer* payload);

    GraphicsDevice* device() const { return mDevice; }
    ComputeShader* clear_pipeline() const { return mClear; }
    ComputeShader* upsweep_pipeline() const { return mUpsweep; }
    ComputeShader* scan_pipeline() const { return mScan; }
    ComputeShader* downsweep_pipeline() const { return mDownsweep; }

private:
    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mClear = nullptr;
    ComputeShader* mUpsweep = nullptr;
    ComputeShader* mScan = nullptr;
    ComputeShader* mDownsweep = nullptr;
};

}  // namespace vorn
