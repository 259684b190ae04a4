#include "renderer/batch_pass.h"

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/batch_shared.h"

namespace vorn {

bool BatchPass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void BatchPass::release_pipelines() {
    for (ComputeShader** pipeline : {&mClear, &mCount, &mArguments, &mScatter}) release_compute_shader(pipeline);
}

void BatchPass::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    mClear = create_pass_compute_shader(mDevice, library, kShaderBatchClear);
    mCount = create_pass_compute_shader(mDevice, library, kShaderBatchCount);
    mArguments = create_pass_compute_shader(mDevice, library, kShaderBatchArguments);
    mScatter = create_pass_compute_shader(mDevice, library, kShaderBatchScatter);
}

bool BatchPass::execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool, CommandBuffer* commandBuffer,
                        GraphicsBuffer* drawRecords, GraphicsBuffer* indirection) {
    return classify(scene.instances().size(), scene.instance_buffer(), globals.global_constants(), pool, commandBuffer, drawRecords,
                    indirection);
}

bool BatchPass::classify(uint32_t count, GraphicsBuffer* instances, ConstantBuffer* constants, TransientPool& pool,
                         CommandBuffer* commandBuffer, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection) {
    if (count == 0) return true;
    TransientResource classification =
        pool.acquire_buffer(gpu::batch_classification_bytes(count), 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    GraphicsBuffer* counters = classification.buffer();
    // Without it the draw records stay as they were: the indirect draws
    // after it would read counts nothing wrote.
    if (counters == nullptr) {
        VORN_LOG_ERROR("BatchPass", "The batch classification buffer could not be made; nothing is drawn from the batches.");
        pool.release(classification);
        return false;
    }

    cmdb_set_compute_shader_buffer(commandBuffer, mClear, "_ClassificationBufferRW", counters);
    cmdb_dispatch(commandBuffer, mClear, 1, 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, counters);

    cmdb_set_compute_shader_cbuffer(commandBuffer, mCount, "_GlobalCB", constants);
    cmdb_set_compute_shader_buffer(commandBuffer, mCount, "_InstanceBuffer", instances);
    cmdb_set_compute_shader_buffer(commandBuffer, mCount, "_ClassificationBufferRW", counters);
    cmdb_dispatch(commandBuffer, mCount, dispatch_groups(mCount, count, gpu::kBatchGroupSize), 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, counters);

    cmdb_set_compute_shader_buffer(commandBuffer, mArguments, "_ClassificationBufferRW", counters);
    cmdb_set_compute_shader_buffer(commandBuffer, mArguments, "_IndDrawBuffRW", drawRecords);
    cmdb_set_compute_shader_buffer(commandBuffer, mArguments, "_IndirectionBufferRW", indirection);
    cmdb_dispatch(commandBuffer, mArguments, 1, 1, 1, true);
    // The step writes all three buffers, and a buffer barrier covers only
    // the buffer it names.
    cmdb_buffer_barrier(commandBuffer, drawRecords);
    cmdb_buffer_barrier(commandBuffer, counters);
    cmdb_buffer_barrier(commandBuffer, indirection);

    cmdb_set_compute_shader_cbuffer(commandBuffer, mScatter, "_GlobalCB", constants);
    cmdb_set_compute_shader_buffer(commandBuffer, mScatter, "_InstanceBuffer", instances);
    cmdb_set_compute_shader_buffer(commandBuffer, mScatter, "_ClassificationBufferRW", counters);
    cmdb_set_compute_shader_buffer(commandBuffer, mScatter, "_IndirectionBufferRW", indirection);
    cmdb_set_compute_shader_buffer(commandBuffer, mScatter, "_IndDrawBuffRW", drawRecords);
    cmdb_dispatch(commandBuffer, mScatter, dispatch_groups(mScatter, count, gpu::kBatchGroupSize), 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, indirection);
    // The pool may hand the counters to a later step of the same recording.
    cmdb_buffer_barrier(commandBuffer, counters);

    pool.release(classification);
    return true;
}

const char* BatchPass::refusal() const { return first_refusal(mClear, mCount, mArguments, mScatter); }

}  // namespace vorn
