#include "renderer/scene_update_component.h"

#include "loading/scene_instance.h"
#include "renderer/renderer.h"

namespace vorn {

void SceneUpdateComponent::register_callbacks(Renderer& renderer, uint8_t priority) {
    renderer.add_callback(uint8_t(EInjectionPoint::Update), on_update, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::PreRender), on_pre_render, priority, this);
}

bool SceneUpdateComponent::on_update(Renderer* renderer, void* frameTime, void* component) {
    SceneUpdateComponent& self = *static_cast<SceneUpdateComponent*>(component);
    SceneInstance* scene = renderer->scene();
    if (scene == nullptr) return true;
    if (self.animate) {
        self.time += *static_cast<const float*>(frameTime);
        scene->animate(self.time);
    }
    if (scene->instances.size() > 0) renderer->rendering_scene().update(*scene, self.updateScene);
    return true;
}

bool SceneUpdateComponent::on_pre_render(Renderer* renderer, void* frameEvent, void* component) {
    const SceneUpdateComponent& self = *static_cast<const SceneUpdateComponent*>(component);
    CommandBuffer* commandBuffer = static_cast<const FrameEvent*>(frameEvent)->commandBuffer;
    RenderingScene& scene = renderer->rendering_scene();
    if (self.updateScene) scene.upload_entities(commandBuffer);
    scene.upload_lights_and_materials(commandBuffer);
    return true;
}

}  // namespace vorn
