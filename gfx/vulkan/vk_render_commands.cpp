/*
 * Records the render-target, clear, draw and resolve commands of a command buffer. Setting targets
 * stores up to four of them and queues their layout transitions. Each draw goes through
 * begin_draw: it picks the pipeline variant for the first target's sample count, prepares
 * descriptor sets, opens a dynamic-rendering instance over the stored targets, records the
 * viewport once per recording and binds state. end_draw then closes the instance, adds an
 * attachment barrier and advances the descriptor ring. Clears and resolves run outside any draw,
 * transitioning their textures and flushing pending barriers before the Vulkan command.
 */
#include "gfx/vulkan/vk_render_commands.h"

#include <bit>

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// Stores the targets and moves each into its attachment layout. Only the last target goes to the
// depth-stencil layout, and only when its format is depth, so {colour, colour, depth} gives two
// colour attachments and one depth attachment. The transitions are only queued here; the flush in
// vk_cmdb_begin_rendering records them before the instance opens.
void set_render_targets(CommandBuffer* commandBuffer, RenderTexture* const* targets, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (vk_cmdb_resource_missing(commandBuffer, targets[i], "cmdb_set_render_targets")) break;
    // Slots past the count are set to null, so a smaller set following a larger one leaves no
    // stale pointer in the four slots.
    for (uint32_t i = 0; i < 4; ++i) commandBuffer->mRenderTargets[i] = i < count ? targets[i] : nullptr;
    commandBuffer->mRenderTargetCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        RenderTexture* target = targets[i];
        // A null target gets no transition here; vk_cmdb_begin_rendering refuses the draw when it
        // finds the gap.
        if (target == nullptr) continue;
        bool depth = i + 1 == count && vk_is_depth_format(target->mFormat);
        vk_cmdb_transition_texture(commandBuffer, target,
                                   depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
}

// Records the stored rectangle as both viewport and scissor, with depth range 0 to 1. It stamps
// mViewportEpoch with the current epoch, so later draws of the same recording skip it.
void record_viewport(CommandBuffer* commandBuffer) {
    const CommandBufferViewport& v = commandBuffer->mViewport;
    VkViewport viewport = {float(v.x), float(v.y), float(v.width), float(v.height), 0.0f, 1.0f};
    VkRect2D scissor = {{v.x, v.y}, {v.width, v.height}};
    vkCmdSetViewport(commandBuffer->mCommandBuffer, 0, 1, &viewport);
    vkCmdSetScissor(commandBuffer->mCommandBuffer, 0, 1, &scissor);
    commandBuffer->mViewportEpoch = commandBuffer->mEpoch;
}

// The viewport and scissor are state of one recording: a draw in a recording
// that has not recorded them yet records the kept rectangle. A rectangle never
// set covers the first target.
void ensure_viewport(CommandBuffer* commandBuffer) {
    if (commandBuffer->mViewportEpoch == commandBuffer->mEpoch) return;
    CommandBufferViewport& v = commandBuffer->mViewport;
    // A zero width or height means no rectangle was ever set. The stored rectangle is then
    // replaced, through the reference, by the first target's full size (for example 1920 by 1080
    // at 0,0). That size is kept for later recordings too.
    if (v.width == 0 || v.height == 0) {
        const Texture* target = commandBuffer->mRenderTargets[0];
        VORN_ASSERT_FAIL("Vulkan API: No viewport was set; the draw covers its first render target.");
        v = {0, 0, target->mWidth, target->mHeight};
    }
    record_viewport(commandBuffer);
}

// Gives the vertices one primitive of each list topology takes. 0 marks a topology this backend
// does not map, and callers use that to tell known topologies from unknown ones.
uint32_t vertices_per_primitive(EPrimitiveTopology topology) {
    switch (topology) {
        case EPrimitiveTopology::Points: return 1;
        case EPrimitiveTopology::Lines: return 2;
        case EPrimitiveTopology::Triangles: return 3;
        default: return 0;
    }
}

// Only meaningful for topologies that vertices_per_primitive knows; anything else maps to a
// triangle list.
VkPrimitiveTopology vk_topology(EPrimitiveTopology topology) {
    switch (topology) {
        case EPrimitiveTopology::Points: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case EPrimitiveTopology::Lines: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// Everything a draw records before its draw command; false when the draw
// cannot happen (logged), with nothing recorded.
bool begin_draw(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, uint8_t polygonMode) {
    // A command buffer already marked as skipping commands records no draw, and nothing is logged
    // for it here.
    if (commandBuffer->mSkippedCommands) return false;
    // A pipeline object that was not created is reported at its first
    // command only (its creation said why).
    if (pipeline == nullptr || pipeline->mPipeline == VK_NULL_HANDLE) {
        // A null pipeline has no refusal record to consult, so every draw with one asserts.
        if (pipeline == nullptr || vk_first_command_on_refused(pipeline->mRefusal))
            VORN_ASSERT_FAIL("Vulkan API: The graphics pipeline was not created; the draw is skipped.");
        return false;
    }
    GraphicsDevice* device = commandBuffer->mDevice;
    // The first target's sample count stands for every bound target. With no first target the
    // count is one, and vk_cmdb_begin_rendering refuses the draw later.
    const VkSampleCountFlagBits samples =
        commandBuffer->mRenderTargets[0] != nullptr ? vk_sample_count_from_sample_count(commandBuffer->mRenderTargets[0]->mSamples)
                                                    : VK_SAMPLE_COUNT_1_BIT;
    // Made before the rendering begins, where a device without dynamic
    // sample counts first needs this count's variant.
    const VkPipeline bound = vk_graphics_pipeline_for_samples(pipeline, samples);
    // No variant for this count means no draw. Nothing has been recorded yet, so returning is
    // enough.
    if (bound == VK_NULL_HANDLE) {
        VORN_ASSERT_FAIL("Vulkan API: The graphics pipeline could not be made for %u samples; the draw is skipped.", uint32_t(samples));
        return false;
    }
    // A draw whose sets could not be made is not recorded.
    if (!vk_prepare_descriptor_ring(pipeline->mRing, pipeline->mLayout, commandBuffer)) return false;
    // From here on a rendering instance is open, so every caller that gets true must call end_draw
    // to close it.
    if (!vk_cmdb_begin_rendering(commandBuffer, pipeline)) return false;
    VkCommandBuffer cb = commandBuffer->mCommandBuffer;
    // Placed inside the instance and before the bind. Thanks to the epoch check it costs one
    // record per recording, not one per draw.
    ensure_viewport(commandBuffer);
    // Only devices with dynamic sample counts set it per draw; elsewhere the variant chosen above
    // already carries the count.
    if (device->mDynamicRasterizationSamples) device->mCmdSetRasterizationSamples(cb, samples);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, bound);
    vk_bind_ring_descriptor_sets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->mRing, pipeline->mLayout);
    if (device->mDynamicPolygonMode) {
        // The mode byte is passed straight through as a VkPolygonMode value.
        device->mCmdSetPolygonMode(cb, VkPolygonMode(polygonMode));
    } else if (polygonMode != VK_POLYGON_MODE_FILL && !device->mReportedStaticPolygonMode) {
        // Pipelines then fill their polygons whatever the draw asks.
        VORN_LOG_WARNING("Vulkan API", "The device sets no polygon mode per draw: polygons are filled.");
        // Set once per device, so the warning appears at most once however many draws ask for a
        // non-fill mode.
        device->mReportedStaticPolygonMode = true;
    }
    return true;
}

// Closes what begin_draw opened. It ends the instance, orders its attachment writes before the
// next instance's, and moves the pipeline's descriptor ring on for the next draw.
void end_draw(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline) {
    vkCmdEndRendering(commandBuffer->mCommandBuffer);
    vk_cmdb_add_attachment_barrier(commandBuffer);
    vk_advance_descriptor_ring(pipeline->mRing, commandBuffer);
}

// The resolve mode a format can be resolved with. A colour format has exactly
// one (the average, or sample zero for integer formats); depth has the modes
// the device lists, sample zero always among them. Another request gets the
// usable mode and is reported, once per device for each kind of format
// (float colour, integer colour, depth, depth and stencil) and mode.
VkResolveModeFlagBits usable_resolve_mode(GraphicsDevice* device, VkFormat format, EResolveMode mode) {
    // The requested mode is converted once and compared with the usable mode below; a mismatch
    // means the request was not honoured.
    VkResolveModeFlagBits requested = vk_resolve_mode_from_resolve_mode(mode);
    VkResolveModeFlagBits usable = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    uint32_t kind = 0;
    if (!vk_is_depth_format(format)) {
        kind = vk_is_integer_format(format) ? 1 : 0;
        // For colour the request plays no part: float formats average, integer formats take sample
        // zero.
        usable = kind == 1 ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_AVERAGE_BIT;
    } else {
        kind = vk_has_stencil(format) ? 3 : 2;
        // Depth takes the requested mode only when every bit of it is in the device's list;
        // otherwise it stays at sample zero.
        if ((device->mDepthResolveModes & requested) == VkResolveModeFlags(requested)) usable = requested;
    }
    // One bit per format kind and mode: four bits per kind, chosen by the mode's low two bits. A
    // depth-and-stencil format (kind 3) asked for a mode of value 1 uses bit 3*4+1, so bit 13 of
    // mReportedResolves.
    const uint32_t reported = 1u << (kind * 4 + (uint32_t(mode) & 3u));
    if (usable != requested && (device->mReportedResolves & reported) == 0) {
        device->mReportedResolves |= reported;
        // The mode used is printed as the index of its single set bit, found with countr_zero.
        VORN_LOG_WARNING("Vulkan API", "Format %u cannot be resolved with resolve mode %u; resolve mode %u is used.", uint32_t(format),
                         uint32_t(mode), uint32_t(std::countr_zero(uint32_t(usable))));
    }
    return usable;
}

}  // namespace

// Colour output plus both fragment-test stages: every stage where attachments are read or written
// during rendering.
constexpr VkPipelineStageFlags2 kAttachmentStages = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
                                                    VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;

// One global memory barrier rather than one per image, so it covers every attachment of the
// instance that just ended, colour and depth alike. Writes at any attachment stage become visible
// to reads and writes at the same stages.
void vk_cmdb_add_attachment_barrier(CommandBuffer* commandBuffer) {
    VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = kAttachmentStages;
    barrier.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barrier.dstStageMask = kAttachmentStages;
    barrier.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    vk_cmdb_add_memory_barrier(commandBuffer, barrier);
}

void vk_cmdb_clear_render_texture(CommandBuffer* commandBuffer, RenderTexture* target, const float4* color) {
    // The layout is GENERAL, and the barrier is flushed at once so the clear sees the image in
    // that layout. color is read without a check, so it must not be null.
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, target, "cmdb_clear_render_texture")) return;
    vk_cmdb_transition_texture(commandBuffer, target, VK_IMAGE_LAYOUT_GENERAL);
    vk_cmdb_flush_barriers(commandBuffer);
    VkClearColorValue value = {};
    value.float32[0] = color->x;
    value.float32[1] = color->y;
    value.float32[2] = color->z;
    value.float32[3] = color->w;
    VkImageSubresourceRange range = vk_texture_subresource_range(target);
    // The aspect is forced to colour whatever the range helper returned; the levels and layers it
    // gave are all cleared.
    range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    vkCmdClearColorImage(commandBuffer->mCommandBuffer, target->mImage, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
    // The clear is followed by the texture's transfer barrier, so later commands see the cleared
    // values.
    vk_cmdb_add_texture_transfer_barrier(commandBuffer, target);
}

void vk_cmdb_clear_render_texture_depth_stencil(CommandBuffer* commandBuffer, RenderTexture* target, float depth,
                                                uint8_t stencil) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, target, "cmdb_clear_render_texture_depth_stencil")) return;
    // Depth clears go through TRANSFER_DST_OPTIMAL rather than GENERAL, with the same flush before
    // recording.
    vk_cmdb_transition_texture(commandBuffer, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vk_cmdb_flush_barriers(commandBuffer);
    VkClearDepthStencilValue value = {depth, stencil};
    VkImageAspectFlags aspect =
        vk_has_stencil(target->mFormat) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    // Only mip 0 of layer 0 is cleared here, unlike the colour clear, which takes the texture's
    // whole range.
    VkImageSubresourceRange range = {aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(commandBuffer->mCommandBuffer, target->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1,
                                &range);
    vk_cmdb_add_texture_transfer_barrier(commandBuffer, target);
}

// A depth-only format ignores the stencil argument. A format with stencil also has its stencil
// cleared to 0.
void vk_cmdb_clear_render_texture_depth(CommandBuffer* commandBuffer, RenderTexture* target, float depth) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    vk_cmdb_clear_render_texture_depth_stencil(commandBuffer, target, depth, 0);
}

// Each fixed-count entry point packs its arguments into a local array. set_render_targets copies
// the pointers into the command buffer before returning, so the array need not outlive the call.
void vk_cmdb_set_render_targets_1(CommandBuffer* commandBuffer, RenderTexture* t0) {
    RenderTexture* targets[] = {t0};
    set_render_targets(commandBuffer, targets, 1);
}

void vk_cmdb_set_render_targets_2(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1) {
    RenderTexture* targets[] = {t0, t1};
    set_render_targets(commandBuffer, targets, 2);
}

void vk_cmdb_set_render_targets_3(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1, RenderTexture* t2) {
    RenderTexture* targets[] = {t0, t1, t2};
    set_render_targets(commandBuffer, targets, 3);
}

void vk_cmdb_set_render_targets_4(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1, RenderTexture* t2,
                                  RenderTexture* t3) {
    RenderTexture* targets[] = {t0, t1, t2, t3};
    set_render_targets(commandBuffer, targets, 4);
}

void vk_cmdb_set_viewport(CommandBuffer* commandBuffer, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    // A zero width or height is stored as given; the first draw then replaces it with the first
    // target's size.
    commandBuffer->mViewport = {x, y, width, height};
    // Outside a recording there is nothing to record into; the next draw does it.
    if (commandBuffer->mRecording) record_viewport(commandBuffer);
}

bool vk_cmdb_begin_rendering(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline) {
    uint32_t count = commandBuffer->mRenderTargetCount;
    // Count 0 happens before any targets are set, and no instance can open without attachments.
    if (count == 0) {
        VORN_ASSERT_FAIL("Vulkan API: The API expects at least one render target.");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Every slot below the count must hold a target. set_render_targets stores nulls as given,
        // so a null argument is only caught here, at draw time.
        if (commandBuffer->mRenderTargets[i] == nullptr) {
            VORN_ASSERT_FAIL("Vulkan API: Incoherence detected in the render target count.");
            return false;
        }
    }

    const GraphicsPipelineDesc& desc = pipeline->mDesc;
    RenderTexture* last = commandBuffer->mRenderTargets[count - 1];
    bool depthFormat = vk_is_depth_format(last->mFormat);
    // The depth target is attached for depth only when the pipeline tests depth, and for stencil
    // only when it tests stencil and the format has stencil. Both uses point at the same
    // attachment record.
    bool useDepth = depthFormat && desc.depthTest;
    bool useStencil = vk_has_stencil(last->mFormat) && desc.stencilTest;
    // A depth target is never a colour attachment: with both tests off it
    // takes no part in the draw.
    uint32_t colorCount = depthFormat ? count - 1 : count;

    // Every colour target is loaded and stored. Each draw is its own instance, so a clear or
    // discard here would lose what earlier draws wrote.
    VkRenderingAttachmentInfo colors[4] = {};
    for (uint32_t i = 0; i < colorCount; ++i) {
        colors[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colors[i].imageView = commandBuffer->mRenderTargets[i]->mView;
        colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colors[i].resolveMode = VK_RESOLVE_MODE_NONE;
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    VkRenderingAttachmentInfo depth = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = last->mView;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.resolveMode = VK_RESOLVE_MODE_NONE;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;

    const CommandBufferViewport& v = commandBuffer->mViewport;
    VkRenderingInfo info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{v.x, v.y}, {v.width, v.height}};
    // The render area follows the viewport. With a zero rectangle it spans the whole first target,
    // for example 1280 by 720 from 0,0, which matches what ensure_viewport then stores.
    if (v.width == 0 || v.height == 0) info.renderArea = {{0, 0}, {commandBuffer->mRenderTargets[0]->mWidth,
                                                                    commandBuffer->mRenderTargets[0]->mHeight}};
    info.layerCount = 1;
    info.colorAttachmentCount = colorCount;
    info.pColorAttachments = colorCount != 0 ? colors : nullptr;
    info.pDepthAttachment = useDepth ? &depth : nullptr;
    info.pStencilAttachment = useStencil ? &depth : nullptr;
    // Queued transitions and barriers are recorded before the instance opens, because they cannot
    // be recorded inside it.
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdBeginRendering(commandBuffer->mCommandBuffer, &info);
    return true;
}

void vk_cmdb_draw(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, uint32_t primitiveCount, uint32_t instanceCount,
                  EPrimitiveTopology topology, uint8_t polygonMode) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (!begin_draw(commandBuffer, pipeline, polygonMode)) return;
    // For example, 10 triangles with 2 instances draw 30 vertices twice.
    uint32_t perPrimitive = vertices_per_primitive(topology);
    // An unknown topology records no draw command, but the instance is still opened and closed.
    if (perPrimitive != 0) {
        // The topology is set per draw through the device's entry point, so one pipeline serves
        // every list topology.
        commandBuffer->mDevice->mCmdSetPrimitiveTopology(commandBuffer->mCommandBuffer, vk_topology(topology));
        vkCmdDraw(commandBuffer->mCommandBuffer, primitiveCount * perPrimitive, instanceCount, 0, 0);
    }
    end_draw(commandBuffer, pipeline);
}

void vk_cmdb_draw_indirect(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, GraphicsBuffer* arguments, uint64_t offset,
                           EPrimitiveTopology topology, uint8_t polygonMode) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    // The arguments buffer is checked only for a pipeline that exists. A missing pipeline is then
    // reported by begin_draw, not as a missing buffer.
    if (pipeline != nullptr && pipeline->mPipeline != VK_NULL_HANDLE &&
        vk_cmdb_resource_missing(commandBuffer, arguments, "cmdb_draw_indirect"))
        return;
    if (!begin_draw(commandBuffer, pipeline, polygonMode)) return;
    // The topology is state every draw needs: an unknown value keeps the pipeline's own.
    VkPrimitiveTopology vkTopology = vertices_per_primitive(topology) != 0 ? vk_topology(topology)
                                     : pipeline->mDesc.topology == EPrimitiveTopology::Triangles
                                         ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                         : VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    // An unknown topology gives a triangle list only when the pipeline was described with
    // triangles; any other described topology gives a line list.
    commandBuffer->mDevice->mCmdSetPrimitiveTopology(commandBuffer->mCommandBuffer, vkTopology);
    // One indirect draw is read at offset from the arguments buffer; the stride is 0 because the
    // count is one.
    vkCmdDrawIndirect(commandBuffer->mCommandBuffer, arguments->mBuffer, offset, 1, 0);
    end_draw(commandBuffer, pipeline);
}

void vk_cmdb_resolve_render_texture(CommandBuffer* commandBuffer, RenderTexture* source, RenderTexture* destination,
                                    EResolveMode mode) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, source, "cmdb_resolve_render_texture") ||
        vk_cmdb_resource_missing(commandBuffer, destination, "cmdb_resolve_render_texture"))
        return;
    // The resolve is an empty rendering instance: the source is loaded and stored, and the resolve
    // into the destination happens as the instance ends, with no draw in between. The area is the
    // full source size.
    VkRenderingInfo info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {source->mWidth, source->mHeight}};
    info.layerCount = 1;
    VkRenderingAttachmentInfo attachment = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = source->mView;
    attachment.resolveImageView = destination->mView;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Zeroed and only filled and attached for depth-stencil formats.
    VkRenderingAttachmentInfo stencil = {};

    if (!vk_is_depth_format(source->mFormat)) {
        vk_cmdb_transition_texture(commandBuffer, source, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        vk_cmdb_transition_texture(commandBuffer, destination, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // The same helper as for depth, so a colour request it cannot honour is reported and
        // replaced rather than passed to the driver.
        attachment.resolveMode = usable_resolve_mode(commandBuffer->mDevice, source->mFormat, mode);
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &attachment;
    } else {
        // Depth has no average: the first sample stands in for it.
        if (mode == EResolveMode::Average) {
            VORN_ASSERT_FAIL("Vulkan API::cmdb_resolve_render_texture EResolveMode::Average unsupported for depth.");
            // The request is rewritten before usable_resolve_mode sees it, so no second report is
            // made for this case.
            mode = EResolveMode::SampleZero;
        }
        vk_cmdb_transition_texture(commandBuffer, source, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        vk_cmdb_transition_texture(commandBuffer, destination, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.resolveMode = usable_resolve_mode(commandBuffer->mDevice, source->mFormat, mode);
        info.pDepthAttachment = &attachment;
        if (vk_has_stencil(source->mFormat)) {
            // Stencil resolves from sample zero; a device that cannot resolve
            // the two aspects apart does the same for depth.
            if (!commandBuffer->mDevice->mIndependentResolve && attachment.resolveMode != VK_RESOLVE_MODE_SAMPLE_ZERO_BIT) {
                VORN_LOG_WARNING("Vulkan API", "This device resolves depth and stencil together: depth is resolved from sample zero.");
                attachment.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
            }
            // The stencil record keeps the depth record's views, layouts and ops, and differs only
            // in its mode.
            stencil = attachment;
            stencil.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
            info.pStencilAttachment = &stencil;
        }
    }
    // Flushes the four queued transitions before the instance opens.
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdBeginRendering(commandBuffer->mCommandBuffer, &info);
    vkCmdEndRendering(commandBuffer->mCommandBuffer);
    // The resolve's writes are ordered before the next instance that uses these targets.
    vk_cmdb_add_attachment_barrier(commandBuffer);
}

}  // namespace vorn
