#include "renderer/interop_readback_component.h"

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/color_pack.h"
#include "renderer/pass_pipelines.h"
#include "renderer/renderer.h"

namespace vorn {

void InteropReadbackComponent::register_callbacks(Renderer& renderer, uint8_t priority) {
    renderer.add_callback(uint8_t(EInjectionPoint::Startup), on_startup, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Shutdown), on_shutdown, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::PostRender), on_post_render, priority, this);
}

bool InteropReadbackComponent::on_startup(Renderer* renderer, void*, void* component) {
    InteropReadbackComponent& self = *static_cast<InteropReadbackComponent*>(component);
    release_compute_shader(&self.mPipeline);
    self.mPipeline = create_pass_compute_shader(renderer->device(), pass_shader_library(), kShaderColorPack);
    return true;
}

bool InteropReadbackComponent::on_shutdown(Renderer*, void*, void* component) {
    release_compute_shader(&static_cast<InteropReadbackComponent*>(component)->mPipeline);
    return true;
}

bool InteropReadbackComponent::on_post_render(Renderer* renderer, void* frameEvent, void* component) {
    InteropReadbackComponent& self = *static_cast<InteropReadbackComponent*>(component);
    if (!self.mEnabled) return false;
    const FrameEvent& event = *static_cast<const FrameEvent*>(frameEvent);
    if (!renderer->is_camera_index_valid(uint32_t(event.cameraIndex)) || self.mTarget == nullptr) return true;
    const GPUCamera& camera = renderer->rendering_scene().cameras().get_camera(event.cameraIndex);
    const uint32_t width = camera.width, height = camera.height;
    if (self.mTargetSize < uint64_t(width) * height * 3)
        VORN_ASSERT_FAIL("InteropReadbackComponent: Color buffer size is smaller than the required readback size.");
    record_color_pack(event.commandBuffer, self.mPipeline, renderer->color_target(), 0, 0, width, height, self.mTarget,
                      self.mTargetSize);
    return true;
}

}  // namespace vorn
