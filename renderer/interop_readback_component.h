#pragma once
// Packs every rendered frame into the buffer the caller shares with CUDA:
// the rendered camera's width x height pixels as tightly packed RGB8 rows
// at the start of the target. Armed by the caller before every frame; a
// disarmed component stops the PostRender point.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class Renderer;

class InteropReadbackComponent : public AllocatorAware {
public:
    explicit InteropReadbackComponent(Allocator* allocator) : AllocatorAware(allocator) {}
    InteropReadbackComponent(const InteropReadbackComponent&) = delete;
    InteropReadbackComponent& operator=(const InteropReadbackComponent&) = delete;

    // Startup, Shutdown, PostRender.
    void register_callbacks(Renderer& renderer, uint8_t priority);
    static bool on_startup(Renderer* renderer, void* startupEvent, void* component);
    static bool on_shutdown(Renderer* renderer, void* argument, void* component);
    static bool on_post_render(Renderer* renderer, void* frameEvent, void* component);

    void set_target(GraphicsBuffer* buffer, uint64_t size) {
        mTarget = buffer;
        mTargetSize = size;
    }
    void set_enabled(bool enabled) { mEnabled = enabled; }

    GraphicsBuffer* target() const { return mTarget; }
    uint64_t target_size() const { return mTargetSize; }
    bool enabled() const { return mEnabled; }
    ComputeShader* pipeline() const { return mPipeline; }

private:
    GraphicsBuffer* mTarget = nullptr;  // "Camera Color Buffer"
    uint64_t mTargetSize = 0;
    bool mEnabled = true;
    ComputeShader* mPipeline = nullptr;
};

}  // namespace vorn
