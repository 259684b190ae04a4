#include "tests/gfx/window_test.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

// Engine headers before Xlib's, whose macros (None, Always) would rewrite them.
#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_window.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vorn::test {

namespace {

// An X server for this process alone, on the display it picks itself.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        mPid = fork();
        ASSERT_GE(mPid, 0);
        if (mPid == 0) {
            // The server goes with this process, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
    }
    void TearDown() override {
        // No X connection may outlive the server.
        glfwTerminate();
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }

private:
    pid_t mPid = -1;
};

[[maybe_unused]] ::testing::Environment* const gXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

Display* display() { return glfwGetX11Display(); }

using Clock = std::chrono::steady_clock;

}  // namespace

namespace x11 {

void move_pointer(int screenX, int screenY) { XTestFakeMotionEvent(display(), 0, screenX, screenY, CurrentTime); }

void press_button(unsigned button, bool down) { XTestFakeButtonEvent(display(), button, down ? True : False, CurrentTime); }

void press_key(unsigned long keysym, bool down) {
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), KeySym(keysym)), down ? True : False, CurrentTime);
}

void sync() { XSync(display(), False); }

uint32_t pixel(Window* window, int x, int y) {
    ::Window handle = glfwGetX11Window(window->mWindow);
    XImage* image = XGetImage(display(), handle, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    uint32_t value = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

}  // namespace x11

std::string describe(const WindowEvent& event) {
    char text[96];
    switch (event.type) {
        case EWindowEventType::CursorPosition:
            std::snprintf(text, sizeof(text), "cursor(%g, %g)", event.cursor[0], event.cursor[1]);
            break;
        case EWindowEventType::Scroll: std::snprintf(text, sizeof(text), "scroll(%g)", event.scroll); break;
        case EWindowEventType::MouseButton:
            std::snprintf(text, sizeof(text), "button(%u, %u)", uint32_t(event.mouse.button), event.mouse.pressed);
            break;
        case EWindowEventType::KeyPressed: std::snprintf(text, sizeof(text), "press(%u)", event.key); break;
        case EWindowEventType::KeyReleased: std::snprintf(text, sizeof(text), "release(%u)", event.key); break;
        default:
            std::snprintf(text, sizeof(text), "type %u (%08x %08x)", uint32_t(event.type), event.words[0], event.words[1]);
            break;
    }
    return text;
}

std::string describe(const std::vector<WindowEvent>& events) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < events.size(); ++i) out << (i ? ", " : "") << describe(events[i]);
    out << "]";
    return out.str();
}

bool same_events(const std::vector<WindowEvent>& a, const std::vector<WindowEvent>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const WindowEvent& x, const WindowEvent& y) {
               return std::memcmp(&x, &y, sizeof(WindowEvent)) == 0;
           });
}

WindowEvent key_event(EWindowEventType type, uint32_t key) {
    WindowEvent event = {};
    event.type = type;
    event.key = key;
    return event;
}

WindowEvent button_event(EMouseButton button, bool pressed) {
    WindowEvent event = {};
    event.type = EWindowEventType::MouseButton;
    event.mouse = {button, pressed ? 1u : 0u};
    return event;
}

WindowEvent scroll_event(float offset) {
    WindowEvent event = {};
    event.type = EWindowEventType::Scroll;
    event.scroll = offset;
    return event;
}

WindowEvent cursor_event(float x, float y) {
    WindowEvent event = {};
    event.type = EWindowEventType::CursorPosition;
    event.cursor[0] = x;
    event.cursor[1] = y;
    return event;
}

void WindowTest::SetUp() {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    GpuTest::SetUp();
}

void WindowTest::TearDown() {
    for (Window* window : mWindows) destroy_window(window);
    mWindows.clear();
    clear_window_events();
    GpuTest::TearDown();
}

Window* WindowTest::open_window(uint32_t width, uint32_t height) {
    Window* window = create_window(mDevice, width, height, "vorn test");
    EXPECT_NE(window, nullptr) << mLog->dump();
    if (window != nullptr) mWindows.push_back(window);
    return window;
}

void WindowTest::close_window(Window* window) {
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), window), mWindows.end());
    destroy_window(window);
}

std::vector<WindowEvent> WindowTest::collect_events(Window* window, size_t count) {
    std::vector<WindowEvent> events;
    auto pump = [&] {
        x11::sync();
        poll_window_events(window);
        WindowEvent event;
        while (pop_window_event(&event)) events.push_back(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(2); events.size() < count && Clock::now() < end;) pump();
    for (Clock::time_point end = Clock::now() + std::chrono::milliseconds(150); Clock::now() < end;) pump();
    return events;
}

bool WindowTest::wait_for_pixel(Window* window, int x, int y, uint32_t rgb) {
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
        if (x11::pixel(window, x, y) == rgb) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return x11::pixel(window, x, y) == rgb;
}

float4 colour_of(uint32_t rgb) {
    return {float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 1.0f};
}

void PresentTest::SetUp() {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    mWindow = open_window(kSize, kSize);
    ASSERT_NE(mWindow, nullptr);
    mSwapChain = create_swap_chain(mDevice, mWindow, mQueue, EFormat::BGRA8_SRGB);
    ASSERT_NE(mSwapChain, nullptr) << mLog->dump();
    mCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    ASSERT_NE(mCommands, nullptr);
    mColour = create_render_texture(mDevice, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count1, false,
                                    EFormat::BGRA8_SRGB, nullptr, "frame colour");
    ASSERT_NE(mColour, nullptr);
}

void PresentTest::TearDown() {
    if (mColour != nullptr) destroy_render_texture(mColour);
    if (mCommands != nullptr) destroy_command_buffer(mCommands);
    if (mSwapChain != nullptr) destroy_swap_chain(mSwapChain);
    WindowTest::TearDown();
}

Texture* PresentTest::present_frame(uint32_t rgb, const std::function<void(Texture*)>& draw) {
    return present_frame_on(mSwapChain, rgb, draw);
}

Texture* PresentTest::present_frame_on(SwapChain* swapChain, uint32_t rgb, const std::function<void(Texture*)>& draw) {
    cmdb_reset(mCommands);
    float4 colour = colour_of(rgb);
    cmdb_clear_render_texture(mCommands, mColour, &colour);
    Texture* image = acquire_swap_chain_image(swapChain);
    if (image != nullptr) {
        cmdb_copy_texture(mCommands, mColour, image);
        cmdb_set_viewport(mCommands, 0, 0, image->mWidth, image->mHeight);
        if (draw) draw(image);
        cmdb_present(mCommands, image, swapChain);
    }
    cmdb_close(mCommands);
    submit_command_buffer(mQueue, mCommands);
    wait_for_queue(mQueue);
    return image;
}

}  // namespace vorn::test
