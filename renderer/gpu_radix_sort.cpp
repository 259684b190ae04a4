#include "renderer/gpu_radix_sort.h"

#include <cstring>
#include <utility>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "gfx/pipeline_refusal.h"
#include "renderer/pass_pipelines.h"
#include "renderer/transient_pool.h"

namespace vorn {

bool GPURadixSort::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void GPURadixSort::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    mClear = create_pass_compute_shader(mDevice, library, kShaderRadixClear);
    mUpsweep = create_pass_compute_shader(mDevice, library, kShaderRadixUpsweep);
    mScan = create_pass_compute_shader(mDevice, library, kShaderRadixScan);
    mDownsweep = create_pass_compute_shader(mDevice, library, kShaderRadixDownsweep);
}

void GPURadixSort::release_pipelines() {
    release_compute_shader(&mClear);
    release_compute_shader(&mUpsweep);
    release_compute_shader(&mScan);
    release_compute_shader(&mDownsweep);
}

void GPURadixSort::sort(TransientPool& pool, uint32_t count, CommandBuffer* commandBuffer, GraphicsBuffer* keys,
                        GraphicsBuffer* payload) {
    if (count == 0) return;
    // More partitions than one dispatch's groups.
    if (count > kRadixSortMaxKeys) {
        VORN_LOG_ERROR("GPURadixSort", "%u keys are more than the sort takes (%u); nothing is sorted.", count, kRadixSortMaxKeys);
        return;
    }
    // Half the passes would leave the keys in no order at all. (Without a
    // shader library the passes record on with null pipelines, each use
    // reported by the graphics layer.)
    for (const ComputeShader* pipeline : {mClear, mUpsweep, mScan, mDownsweep}) {
        if (pipeline == nullptr || is_compute_shader_usable(pipeline)) continue;
        VORN_LOG_ERROR("GPURadixSort", "The sort cannot run on this device; nothing is sorted. %s.", get_pipeline_refusal(pipeline));
        return;
    }
    const uint32_t partitions = gpu::radix_partitions(count);
    TransientResource buffers[4] = {
        pool.acquire_buffer(count * 4, 4, EBufferFlags::None, EBufferUsage::DeviceLocal),
        pool.acquire_buffer(count * 4, 4, EBufferFlags::None, EBufferUsage::DeviceLocal),
        pool.acquire_buffer(gpu::radix_pass_histogram_bytes(count), 4, EBufferFlags::None, EBufferUsage::DeviceLocal),
        pool.acquire_buffer(gpu::kRadixGlobalHistogramBytes, 4, EBufferFlags::None, EBufferUsage::DeviceLocal),
    };
    const bool acquired = !buffers[0].empty() && !buffers[1].empty() && !buffers[2].empty() && !buffers[3].empty();
    // Unsorted keys would draw the splats out of order.
    if (!acquired) cmdb_report_missing(commandBuffer, "the radix sort's buffers");
    if (acquired) {
        GraphicsBuffer* passHist = buffers[2].buffer();
        GraphicsBuffer* globalHist = buffers[3].buffer();
        cmdb_set_compute_shader_buffer(commandBuffer, mClear, "b_globalHist", globalHist);
        cmdb_dispatch(commandBuffer, mClear, 1, 1, 1, true);
        cmdb_buffer_barrier(commandBuffer, globalHist);

        GraphicsBuffer* currentKeys = keys;
        GraphicsBuffer* currentPayload = payload;
        GraphicsBuffer* alternateKeys = buffers[0].buffer();
        GraphicsBuffer* alternatePayload = buffers[1].buffer();
        uint8_t push[kPassPushConstantBytes] = {};
        for (uint32_t shift = 0; shift < 32; shift += gpu::kRadixDigitBits) {
            const gpu::RadixSortConstants constants = {count, partitions, shift, 0};
            std::memcpy(push, &constants, sizeof(constants));

            cmdb_set_compute_shader_push_constants(commandBuffer, mUpsweep, push, sizeof push);
            cmdb_set_compute_shader_buffer(commandBuffer, mUpsweep, "b_sort", currentKeys);
            cmdb_set_compute_shader_buffer(commandBuffer, mUpsweep, "b_passHist", passHist);
            cmdb_set_compute_shader_buffer(commandBuffer, mUpsweep, "b_globalHist", globalHist);
            cmdb_dispatch(commandBuffer, mUpsweep, partitions, 1, 1, true);
            // The upsweep also adds into the global histogram, which the
            // downsweep reads: both need the barrier.
            cmdb_buffer_barrier(commandBuffer, passHist);
            cmdb_buffer_barrier(commandBuffer, globalHist);

            cmdb_set_compute_shader_push_constants(commandBuffer, mScan, push, sizeof push);
            cmdb_set_compute_shader_buffer(commandBuffer, mScan, "b_passHist", passHist);
            cmdb_dispatch(commandBuffer, mScan, gpu::kRadixBins, 1, 1, true);
            cmdb_buffer_barrier(commandBuffer, passHist);

            cmdb_set_compute_shader_push_constants(commandBuffer, mDownsweep, push, sizeof push);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_passHist", passHist);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_globalHist", globalHist);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_sort", currentKeys);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_sortPayload", currentPayload);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_alt", alternateKeys);
            cmdb_set_compute_shader_buffer(commandBuffer, mDownsweep, "b_altPayload", alternatePayload);
            cmdb_dispatch(commandBuffer, mDownsweep, partitions, 1, 1, true);
            // Both outputs are read next: the keys by the next upsweep (or
            // the caller), the payload by the next downsweep. Everything it
            // read is written next (the histograms by the next upsweep, the
            // current pair as the next downsweep's output), and a barrier
            // orders only the accesses to its own buffer.
            cmdb_buffer_barrier(commandBuffer, alternatePayload);
            cmdb_buffer_barrier(commandBuffer, alternateKeys);
            cmdb_buffer_barrier(commandBuffer, currentKeys);
            cmdb_buffer_barrier(commandBuffer, currentPayload);
            cmdb_buffer_barrier(commandBuffer, passHist);
            cmdb_buffer_barrier(commandBuffer, globalHist);

            std::swap(currentKeys, alternateKeys);
            std::swap(currentPayload, alternatePayload);
        }
    }
    for (TransientResource& buffer : buffers) pool.release(buffer);
}

const char* GPURadixSort::refusal() const { return first_refusal(mClear, mUpsweep, mScan, mDownsweep); }

}  // namespace vorn
