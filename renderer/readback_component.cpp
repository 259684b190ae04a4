/*
 * Keeps a host-readable copy of the renderer's colour target each frame through four callbacks.
 * Startup makes both buffers and the packing shader, resize remakes the buffers at the new size,
 * post-render records the copy for the chosen mode, and shutdown frees everything. Every copy
 * lands in the host buffer. The device buffer is written only in RegionPack mode, by the packing
 * shader, and is then copied into the host buffer within the same command buffer. The callbacks
 * return false when the buffers or the packing are missing.
 */
#include "renderer/readback_component.h"

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/color_pack.h"
#include "renderer/pass_pipelines.h"
#include "renderer/renderer.h"

namespace vorn {

void ReadbackComponent::register_callbacks(Renderer& renderer, uint8_t priority) {
    renderer.add_callback(uint8_t(EInjectionPoint::Startup), on_startup, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Shutdown), on_shutdown, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Resize), on_resize, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::PostRender), on_post_render, priority, this);
}

// Sized at 4 bytes per texel and multiplied in 64 bits; for example, 1920 x 1080 gives 8294400
// bytes. The same size serves both buffers.
GraphicsBuffer* ReadbackComponent::create_buffer(GraphicsDevice* device, uint32_t width, uint32_t height, EBufferUsage usage) {
    return vorn::create_buffer(device, uint64_t(width) * height * 4, 4, usage, EBufferFlags::None,
                               usage == EBufferUsage::Readback ? "Readback" : "Readback Pack");
}

bool ReadbackComponent::create_buffers(GraphicsDevice* device, uint32_t width, uint32_t height) {
    hostBuffer = create_buffer(device, width, height, EBufferUsage::Readback);
    deviceBuffer = create_buffer(device, width, height, EBufferUsage::DeviceLocal);
    // Both or neither: a half-made pair is destroyed, so post-render only has to test hostBuffer.
    if (hostBuffer != nullptr && deviceBuffer != nullptr) return true;
    VORN_LOG_ERROR("Renderer", "the readback buffers of %u x %u frames could not be made", width, height);
    destroy_buffers();
    return false;
}

void ReadbackComponent::destroy_buffers() {
    if (hostBuffer != nullptr) destroy_buffer(hostBuffer);
    if (deviceBuffer != nullptr) destroy_buffer(deviceBuffer);
    // Both are reset so that a later destroy or the post-render null check never sees a destroyed
    // buffer.
    hostBuffer = deviceBuffer = nullptr;
}

bool ReadbackComponent::on_startup(Renderer* renderer, void* startupEvent, void* component) {
    ReadbackComponent& self = *static_cast<ReadbackComponent*>(component);
    const StartupEvent& event = *static_cast<const StartupEvent*>(startupEvent);
    // Only the two 8-bit sRGB four-channel formats are accepted, matching the 4 bytes per texel
    // the buffers are sized for.
    if (event.colorFormat != uint32_t(EFormat::RGBA8_SRGB) && event.colorFormat != uint32_t(EFormat::BGRA8_SRGB))
        VORN_ASSERT_FAIL("Readback component: Unsupported format");
    if (!self.create_buffers(renderer->device(), event.width, event.height)) return false;
    // Releasing first means a repeated startup replaces the packing shader rather than holding
    // two.
    release_compute_shader(&self.pipeline);
    self.pipeline = create_pass_compute_shader(renderer->device(), pass_shader_library(), kShaderColorPack);
    return true;
}

bool ReadbackComponent::on_resize(Renderer* renderer, void* resizeEvent, void* component) {
    ReadbackComponent& self = *static_cast<ReadbackComponent*>(component);
    const ResizeEvent& event = *static_cast<const ResizeEvent*>(resizeEvent);
    // The old buffers go first. If the new ones cannot be made, both stay null and post-render
    // returns false each frame until a resize succeeds.
    self.destroy_buffers();
    return self.create_buffers(renderer->device(), event.width, event.height);
}

bool ReadbackComponent::on_shutdown(Renderer*, void*, void* component) {
    ReadbackComponent& self = *static_cast<ReadbackComponent*>(component);
    self.destroy_buffers();
    release_compute_shader(&self.pipeline);
    return true;
}

bool ReadbackComponent::region_fits(const Renderer& renderer) const {
    // In 64 bits: a region near the top of the u32 range must not wrap into range.
    const bool fits = uint64_t(regionX) + regionWidth <= renderer.width() && uint64_t(regionY) + regionHeight <= renderer.height();
    if (!fits) VORN_ASSERT_FAIL("Readback component: Readback region exceeds viewport size.");
    // A region outside the viewport is reported; an empty region is skipped silently. For example,
    // on 1920 x 1080, x 1800 with width 200 reaches 2000 > 1920 and fails.
    return fits && regionWidth > 0 && regionHeight > 0;
}

bool ReadbackComponent::on_post_render(Renderer* renderer, void* frameEvent, void* component) {
    const ReadbackComponent& self = *static_cast<const ReadbackComponent*>(component);
    CommandBuffer* commandBuffer = static_cast<const FrameEvent*>(frameEvent)->commandBuffer;
    RenderTexture* color = renderer->color_target();
    // With no colour target there is nothing to copy, and this is not treated as a failure.
    if (color == nullptr) return true;
    // Buffers a resize could not make again: the frame is not handed on
    // without its copy.
    if (self.hostBuffer == nullptr) return false;
    switch (self.mode) {
        case EReadbackMode::Whole: cmdb_copy_texture_slice_to_buffer(commandBuffer, color, 0, self.hostBuffer, 0); break;
        case EReadbackMode::Region: {
            // A region that does not fit skips the copy, but the frame still succeeds.
            if (!self.region_fits(*renderer)) break;
            const int2 offset = {int32_t(self.regionX), int32_t(self.regionY)};
            const uint2 size = {self.regionWidth, self.regionHeight};
            // Writes from offset 0 of the host buffer, in rows of region width.
            cmdb_copy_texture_region_to_buffer(commandBuffer, color, 0, &offset, &size, self.hostBuffer, 0, 0);
            break;
        }
        case EReadbackMode::RegionPack: {
            if (!self.region_fits(*renderer)) break;
            // The packer is given the whole device buffer's size, and the later copy moves that
            // many bytes, not just the region's.
            const uint64_t bytes = get_buffer_size(self.deviceBuffer);
            // A packing the device could not make: no frame without its copy.
            if (!record_color_pack(commandBuffer, self.pipeline, color, self.regionX, self.regionY, self.regionWidth,
                                   self.regionHeight, self.deviceBuffer, bytes))
                return false;
            // Recorded after the pack in the same command buffer, this moves the packed rows into
            // the host-readable buffer.
            cmdb_copy_buffer(commandBuffer, self.deviceBuffer, 0, self.hostBuffer, 0, bytes);
            break;
        }
    }
    return true;
}

}  // namespace vorn
