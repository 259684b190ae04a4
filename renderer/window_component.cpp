#include "renderer/window_component.h"

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "gfx/window_events.h"
#include "renderer/renderer.h"

namespace vorn {

namespace {

constexpr const char* kTag = "WindowComponent";

}  // namespace

WindowComponent::WindowComponent(Allocator* allocator)
    : AllocatorAware(allocator), mTitle(allocator), mOverlayCallbacks(allocator), mEventHandlers(allocator) {}

WindowComponent::~WindowComponent() {
    mOverlayCallbacks.deallocate();
    mEventHandlers.deallocate();
}

void WindowComponent::register_callbacks(Renderer& renderer, uint8_t priority) {
    renderer.add_callback(uint8_t(EInjectionPoint::Startup), on_startup, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Shutdown), on_shutdown, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Update), on_update, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Resize), on_resize, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::PostRender), on_post_render, priority, this);
}

bool WindowComponent::create_swap_chain(Renderer& renderer) {
    mSwapChain = vorn::create_swap_chain(renderer.device(), mWindow, renderer.queue(), mColorFormat);
    return mSwapChain != nullptr;
}

bool WindowComponent::create_window_resources(Renderer& renderer) {
    if (mOverlay != nullptr) imgui_release_window(mOverlay);
    if (mSwapChain != nullptr) destroy_swap_chain(mSwapChain);
    if (mWindow != nullptr) destroy_window(mWindow);
    mSwapChain = nullptr;
    mWindow = nullptr;
    mCurrentImage = nullptr;

    mWindow = create_window(renderer.device(), mWidth, mHeight, mTitle.c_str());
    if (mWindow == nullptr) {
        VORN_LOG_ERROR(kTag, "startup: Failed to create a window.");
        return false;
    }
    if (!create_swap_chain(renderer)) {
        VORN_LOG_ERROR(kTag, "startup: Failed to create a swap chain.");
        return false;
    }
    if (mOverlay != nullptr)
        imgui_set_window(mOverlay, mWindow);
    else
        mOverlay = imgui_create(renderer.device(), mWindow, mColorFormat);
    if (mOverlay == nullptr) {
        VORN_LOG_ERROR(kTag, "startup: Failed to create the imgui instance");
        return false;
    }
    return true;
}

bool WindowComponent::on_startup(Renderer* renderer, void* startupEvent, void* component) {
    WindowComponent& self = *static_cast<WindowComponent*>(component);
    const StartupEvent& event = *static_cast<const StartupEvent*>(startupEvent);
    self.mColorFormat = EFormat(event.colorFormat);
    self.mWidth = event.width;
    self.mHeight = event.height;
    self.create_window_resources(*renderer);
    self.mOpen = true;
    return true;
}

bool WindowComponent::on_resize(Renderer* renderer, void* resizeEvent, void* component) {
    WindowComponent& self = *static_cast<WindowComponent*>(component);
    const ResizeEvent& event = *static_cast<const ResizeEvent*>(resizeEvent);
    self.mWidth = event.width;
    self.mHeight = event.height;
    self.create_window_resources(*renderer);
    renderer->edit_main_camera().set_resolution(event.width, event.height);
    return true;
}

bool WindowComponent::on_shutdown(Renderer*, void*, void* component) {
    WindowComponent& self = *static_cast<WindowComponent*>(component);
    if (self.mOverlay != nullptr) imgui_destroy(self.mOverlay);
    if (self.mSwapChain != nullptr) destroy_swap_chain(self.mSwapChain);
    if (self.mWindow != nullptr) destroy_window(self.mWindow);
    self.mOverlay = nullptr;
    self.mSwapChain = nullptr;
    self.mWindow = nullptr;
    self.mCurrentImage = nullptr;
    return true;
}

bool WindowComponent::on_update(Renderer*, void*, void* component) {
    static_cast<WindowComponent*>(component)->pump_events();
    return true;
}

void WindowComponent::pump_events() {
    WindowEvent event;
    while (pop_window_event(&event)) {
        for (const CallbackEntry& handler : mEventHandlers) handler.function(nullptr, &event, handler.userData);
        if (event.type == EWindowEventType::WindowClose || event.type == EWindowEventType::WindowClosed) mOpen = false;
    }
    if (mWindow != nullptr) poll_window_events(mWindow);
}

bool WindowComponent::on_post_render(Renderer* renderer, void* frameEvent, void* component) {
    WindowComponent& self = *static_cast<WindowComponent*>(component);
    CommandBuffer* commandBuffer = static_cast<const FrameEvent*>(frameEvent)->commandBuffer;
    if (self.mWindow == nullptr) return true;
    if (self.mSwapChain == nullptr && !self.create_swap_chain(*renderer)) return true;
    Texture* image = acquire_swap_chain_image(self.mSwapChain);
    if (image == nullptr) {
        // Made again for the next frame, at the window's new size.
        destroy_swap_chain(self.mSwapChain);
        self.mSwapChain = nullptr;
        self.mCurrentImage = nullptr;
        return true;
    }
    self.mCurrentImage = image;
    if (renderer->color_target() != nullptr) cmdb_copy_texture(commandBuffer, renderer->color_target(), image);
    cmdb_set_viewport(commandBuffer, 0, 0, self.mWidth, self.mHeight);
    if (self.mOverlayEnabled && self.mOverlay != nullptr) {
        imgui_new_frame();
        FrameEvent overlayEvent = {commandBuffer, image, -1};
        for (const CallbackEntry& callback : self.mOverlayCallbacks) callback.function(renderer, &overlayEvent, callback.userData);
        imgui_end_frame();
        cmdb_set_render_targets_1(commandBuffer, image);
        cmdb_draw_imgui(commandBuffer, self.mOverlay, image);
    }
    cmdb_present(commandBuffer, image, self.mSwapChain);
    return true;
}

}  // namespace vorn
