#pragma once
// The native window: after every frame "ColorRT" is copied into the next
// swap-chain image, the overlay is drawn on top and the image presented by
// the post-render submission; at every update the window event queue is
// drained into the event handlers and the window polled for new input.
// Closing the window only clears `open`: rendering and presenting go on
// until shut-down.

#include <cstdint>

#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/callback_system.h"

namespace vorn {

class Renderer;

class WindowComponent : public AllocatorAware {
public:
    explicit WindowComponent(Allocator* allocator);
    ~WindowComponent();
    WindowComponent(const WindowComponent&) = delete;
    WindowComponent& operator=(const WindowComponent&) = delete;

    // Startup, Shutdown, Update, Resize, PostRender.
    void register_callbacks(Renderer& renderer, uint8_t priority);
    static bool on_startup(Renderer* renderer, void* startupEvent, void* component);
    static bool on_shutdown(Renderer* renderer, void* argument, void* component);
    static bool on_update(Renderer* renderer, void* frameTime, void* component);
    static bool on_resize(Renderer* renderer, void* resizeEvent, void* component);
    static bool on_post_render(Renderer* renderer, void* frameEvent, void* component);

    // The window, its swap chain and the overlay (made or moved to the new
    // window); false after the first of them failed.
    bool create_window_resources(Renderer& renderer);
    // Hands every queued event to the handlers, then polls the window.
    void pump_events();

    // For hosts that extend the engine: called between the overlay's begin
    // and end with a FrameEvent {command buffer, swap-chain image, -1}, and
    // for every event with (no renderer, the WindowEvent). Results are ignored.
    Vector<CallbackEntry>& overlay_callbacks() { return mOverlayCallbacks; }
    Vector<CallbackEntry>& event_handlers() { return mEventHandlers; }

    bool open() const { return mOpen; }
    bool overlay_enabled() const { return mOverlayEnabled; }
    void set_overlay_enabled(bool enabled) { mOverlayEnabled = enabled; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    EFormat color_format() const { return mColorFormat; }
    Window* window() const { return mWindow; }
    SwapChain* swap_chain() const { return mSwapChain; }
    ImGuiInstance* overlay() const { return mOverlay; }
    Texture* current_image() const { return mCurrentImage; }

private:
    bool create_swap_chain(Renderer& renderer);

    String mTitle;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    EFormat mColorFormat = EFormat::Undefined;
    bool mOverlayEnabled = true;
    bool mOpen = false;
    Window* mWindow = nullptr;
    SwapChain* mSwapChain = nullptr;
    ImGuiInstance* mOverlay = nullptr;
    Texture* mCurrentImage = nullptr;
    Vector<CallbackEntry> mOverlayCallbacks;
    Vector<CallbackEntry> mEventHandlers;
};

}  // namespace vorn
