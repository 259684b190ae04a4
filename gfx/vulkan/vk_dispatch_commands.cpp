#include "gfx/vulkan/vk_dispatch_commands.h"

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device_limits.h"
#include "gfx/vulkan/vk_pipelines.h"

namespace vorn {

namespace {

// Binds the pipeline and the sets at its ring index, positioned for this
// recording first: a pipeline without bindings, or dispatched before any
// binding command of the recording, still has a valid group (or needs none).
// A pipeline object that was not created is reported at its first command
// only (its creation said why).
template <class Pipeline>
bool bind(CommandBuffer* commandBuffer, Pipeline* pipeline, VkPipelineBindPoint bindPoint, const char* what) {
    if (commandBuffer->mSkippedCommands) return false;
    if (pipeline == nullptr || pipeline->mPipeline == VK_NULL_HANDLE) {
        if (pipeline == nullptr || vk_first_command_on_refused(pipeline->mRefusal))
            VORN_ASSERT_FAIL("Vulkan API: The %s was not created; the command is skipped.", what);
        return false;
    }
    // A dispatch whose sets could not be made is not recorded.
    if (!vk_prepare_descriptor_ring(pipeline->mRing, pipeline->mLayout, commandBuffer)) return false;
    vkCmdBindPipeline(commandBuffer->mCommandBuffer, bindPoint, pipeline->mPipeline);
    vk_bind_ring_descriptor_sets(commandBuffer, bindPoint, pipeline->mRing, pipeline->mLayout);
    vk_cmdb_flush_barriers(commandBuffer);
    return true;
}

}  // namespace

void vk_cmdb_dispatch(CommandBuffer* commandBuffer, ComputeShader* shader, uint32_t x, uint32_t y, uint32_t z, bool advance) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (x == 0 || y == 0 || z == 0) return;
    if (!vk_dispatch_fits_device(commandBuffer->mDevice, x, y, z)) {
        const uint32_t* count = commandBuffer->mDevice->mLimits.maxComputeWorkGroupCount;
        VORN_ASSERT_FAIL("Vulkan API: A dispatch of %u x %u x %u groups is more than the device takes (%u x %u x %u); it is skipped.",
                         x, y, z, count[0], count[1], count[2]);
        return;
    }
    if (!bind(commandBuffer, shader, VK_PIPELINE_BIND_POINT_COMPUTE, "compute pipeline")) return;
    vkCmdDispatch(commandBuffer->mCommandBuffer, x, y, z);
    if (advance) vk_advance_descriptor_ring(shader->mRing, commandBuffer);
}

void vk_cmdb_dispatch_indirect(CommandBuffer* commandBuffer, ComputeShader* shader, GraphicsBuffer* arguments, uint64_t offset,
                               bool advance) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (shader != nullptr && shader->mPipeline != VK_NULL_HANDLE &&
        vk_cmdb_resource_missing(commandBuffer, arguments, "cmdb_dispatch_indirect"))
        return;
    if (!bind(commandBuffer, shader, VK_PIPELINE_BIND_POINT_COMPUTE, "compute pipeline")) return;
    vkCmdDispatchIndirect(commandBuffer->mCommandBuffer, arguments->mBuffer, offset);
    if (advance) vk_advance_descriptor_ring(shader->mRing, commandBuffer);
}

void vk_cmdb_trace_rays(CommandBuffer* commandBuffer, RtPipeline* pipeline, uint32_t width, uint32_t height, uint32_t depth) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (!bind(commandBuffer, pipeline, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, "ray tracing pipeline")) return;
    commandBuffer->mDevice->mCmdTraceRays(commandBuffer->mCommandBuffer, &pipeline->mRayGenerationRegion, &pipeline->mMissRegion,
                                          &pipeline->mHitRegion, &pipeline->mCallableRegion, width, height, depth);
    vk_advance_descriptor_ring(pipeline->mRing, commandBuffer);
}

void vk_cmdb_begin_marker(CommandBuffer*, const char*, const float4*) {}

void vk_cmdb_end_marker(CommandBuffer*) {}

}  // namespace vorn
