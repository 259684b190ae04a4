#pragma once
// The smallest renderer component: plays the runtime scene's animation on
// the renderer's clock and refreshes the rendering scene from it, then
// records the upload of what changed before each frame's passes.

#include <cstdint>

namespace vorn {

class Renderer;

struct SceneUpdateComponent {
    bool animate = false;
    float time = 0.0f;  // accumulated animation time, seconds
    // Entities moved: their transforms and top-level instances are rebuilt
    // and uploaded every frame.
    bool updateScene = true;

    // Update and PreRender.
    void register_callbacks(Renderer& renderer, uint8_t priority);

    static bool on_update(Renderer* renderer, void* frameTime, void* component);
    static bool on_pre_render(Renderer* renderer, void* frameEvent, void* component);
};

}  // namespace vorn
