#include <gtest/gtest.h>
#include <unistd.h>

#include <GLFW/glfw3.h>
#include <X11/keysym.h>

#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_window.h"
#include "gfx/vulkan/vk_window_input.h"
#include "tests/gfx/window_test.h"

namespace vorn {
namespace {

using test::WindowTest;

TEST_F(WindowTest, SizePositionAndCentre) {
    struct Case {
        uint32_t width, height;
        int x, y;
        int2 centre;
    } cases[] = {
        {1280, 720, 0, 0, {640, 360}},
        {1281, 721, 0, 0, {640, 360}},
        {64, 48, 100, 50, {132, 74}},
    };
    for (const Case& c : cases) {
        Window* window = open_window(c.width, c.height);
        ASSERT_NE(window, nullptr);
        glfwSetWindowPos(window->mWindow, c.x, c.y);
        test::x11::sync();
        EXPECT_EQ(window->mWidth, c.width);
        EXPECT_EQ(window->mHeight, c.height);
        EXPECT_EQ(get_window_size(window), (int2{int32_t(c.width), int32_t(c.height)}));
        EXPECT_EQ(get_window_center(window), c.centre) << c.width << "x" << c.height;
        EXPECT_FALSE(is_window_minimized(window));
        close_window(window);
    }
    EXPECT_EQ(mLog->count_containing("GLFW Error"), 0u) << mLog->dump();
}

// Window at (100, 50); the cursor's screen position is the window's plus its own.
TEST_F(WindowTest, FractionalCursorPositionsAddUpInDouble) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    glfwSetWindowPos(window->mWindow, 100, 50);
    test::x11::sync();

    vk_window_cursor_position_callback(window->mWindow, 10.5, 20.25);
    WindowEvent event = {};
    ASSERT_TRUE(pop_window_event(&event));
    EXPECT_TRUE(test::same_events({event}, {test::cursor_event(110.5f, 70.25f)})) << test::describe(event);

    // Setting takes screen space; the cursor lands inside the window.
    set_window_cursor_position(window, {110, 70});
    test::x11::sync();
    double x = 0, y = 0;
    glfwGetCursorPos(window->mWindow, &x, &y);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 20.0);
    int2 position = {};
    get_window_cursor_position(window, &position);
    EXPECT_EQ(position, (int2{110, 70}));

    // Left of and above the window the sum is negative, and truncation goes toward zero.
    set_window_cursor_position(window, {90, 45});
    test::x11::sync();
    get_window_cursor_position(window, &position);
    EXPECT_EQ(position, (int2{90, 45}));
}

TEST_F(WindowTest, CallbacksTranslateGlfwInput) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    GLFWwindow* glfw = window->mWindow;
    using T = EWindowEventType;
    struct Case {
        const char* name;
        void (*send)(GLFWwindow*);
        std::vector<WindowEvent> expected;
    } cases[] = {
        {"key press", [](GLFWwindow* w) { vk_window_key_callback(w, GLFW_KEY_A, 38, GLFW_PRESS, 0); }, {test::key_event(T::KeyPressed, GLFW_KEY_A)}},
        {"key release", [](GLFWwindow* w) { vk_window_key_callback(w, GLFW_KEY_ESCAPE, 9, GLFW_RELEASE, 0); },
         {test::key_event(T::KeyReleased, GLFW_KEY_ESCAPE)}},
        {"key repeat", [](GLFWwindow* w) { vk_window_key_callback(w, GLFW_KEY_A, 38, GLFW_REPEAT, 0); }, {}},
        {"left", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0); },
         {test::button_event(EMouseButton::Left, true)}},
        {"right", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0); },
         {test::button_event(EMouseButton::Right, true)}},
        {"middle release", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, 0); },
         {test::button_event(EMouseButton::Middle, false)}},
        {"button 3", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, 3, GLFW_PRESS, 0); }, {}},
        {"button -1", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, -1, GLFW_PRESS, 0); }, {}},
        {"button repeat", [](GLFWwindow* w) { vk_window_mouse_button_callback(w, 0, GLFW_REPEAT, 0); }, {}},
        {"scroll", [](GLFWwindow* w) { vk_window_scroll_callback(w, 3.0, -2.5); }, {test::scroll_event(-2.5f)}},
    };
    for (const Case& c : cases) {
        c.send(glfw);
        std::vector<WindowEvent> events;
        WindowEvent event;
        while (pop_window_event(&event)) events.push_back(event);
        EXPECT_TRUE(test::same_events(events, c.expected)) << c.name << ": " << test::describe(events);
    }
}

// Real X input through the server: GLFW's own translation and ours together.
TEST_F(WindowTest, InjectedInputBecomesExactlyTheExpectedEvents) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    glfwSetWindowPos(window->mWindow, 100, 50);
    test::x11::move_pointer(120, 60);  // into the window, which gets the keyboard
    collect_events(window, 1);

    using T = EWindowEventType;
    enum Kind { Key, Button, Motion };
    struct Step {
        Kind kind;
        unsigned long code;  // keysym, X button or screen x
        int down;            // pressed, or screen y
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<WindowEvent> expected;
    } cases[] = {
        {"key a", {{Key, XK_a, 1}, {Key, XK_a, 0}}, {test::key_event(T::KeyPressed, GLFW_KEY_A), test::key_event(T::KeyReleased, GLFW_KEY_A)}},
        {"escape", {{Key, XK_Escape, 1}, {Key, XK_Escape, 0}},
         {test::key_event(T::KeyPressed, GLFW_KEY_ESCAPE), test::key_event(T::KeyReleased, GLFW_KEY_ESCAPE)}},
        {"X button 1", {{Button, 1, 1}, {Button, 1, 0}},
         {test::button_event(EMouseButton::Left, true), test::button_event(EMouseButton::Left, false)}},
        {"X button 2", {{Button, 2, 1}, {Button, 2, 0}},
         {test::button_event(EMouseButton::Middle, true), test::button_event(EMouseButton::Middle, false)}},
        {"X button 3", {{Button, 3, 1}, {Button, 3, 0}},
         {test::button_event(EMouseButton::Right, true), test::button_event(EMouseButton::Right, false)}},
        {"X button 8", {{Button, 8, 1}, {Button, 8, 0}}, {}},
        {"wheel up", {{Button, 4, 1}, {Button, 4, 0}}, {test::scroll_event(1.0f)}},
        {"wheel down", {{Button, 5, 1}, {Button, 5, 0}}, {test::scroll_event(-1.0f)}},
        {"motion", {{Motion, 130, 80}}, {test::cursor_event(130.0f, 80.0f)}},
    };
    for (const Case& c : cases) {
        for (const Step& step : c.steps) {
            if (step.kind == Key) test::x11::press_key(step.code, step.down != 0);
            if (step.kind == Button) test::x11::press_button(unsigned(step.code), step.down != 0);
            if (step.kind == Motion) test::x11::move_pointer(int(step.code), step.down);
        }
        std::vector<WindowEvent> events = collect_events(window, c.expected.size());
        EXPECT_TRUE(test::same_events(events, c.expected)) << c.name << ": " << test::describe(events);
    }
}

TEST_F(WindowTest, AHeldKeyGivesOnePressAndOneRelease) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    test::x11::move_pointer(10, 10);
    collect_events(window, 1);

    test::x11::press_key(XK_b, true);
    // Longer than the server's auto-repeat delay, so repeats come while it is held.
    std::vector<WindowEvent> events = collect_events(window, 2);
    test::x11::press_key(XK_b, false);
    std::vector<WindowEvent> released = collect_events(window, 1);
    events.insert(events.end(), released.begin(), released.end());
    EXPECT_TRUE(test::same_events(events, {test::key_event(EWindowEventType::KeyPressed, GLFW_KEY_B),
                                           test::key_event(EWindowEventType::KeyReleased, GLFW_KEY_B)}))
        << test::describe(events);
}

TEST_F(WindowTest, AWindowThatShouldCloseQueuesOneCloseEventPerPollAndIsNotPolled) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    test::x11::move_pointer(10, 10);
    collect_events(window, 1);

    // Input waits in the server while the window wants to close.
    test::x11::press_key(XK_c, true);
    test::x11::press_key(XK_c, false);
    test::x11::sync();
    glfwSetWindowShouldClose(window->mWindow, GLFW_TRUE);
    reset_window_events_polled();
    poll_window_events(window);
    poll_window_events(window);
    std::vector<WindowEvent> events;
    WindowEvent event;
    while (pop_window_event(&event)) events.push_back(event);
    WindowEvent close = {};
    close.type = EWindowEventType::WindowClose;
    EXPECT_TRUE(test::same_events(events, {close, close})) << test::describe(events);
    EXPECT_FALSE(window_events_polled());

    // Once it no longer should close, polling picks the waiting input up.
    glfwSetWindowShouldClose(window->mWindow, GLFW_FALSE);
    events = collect_events(window, 2);
    EXPECT_TRUE(test::same_events(events, {test::key_event(EWindowEventType::KeyPressed, GLFW_KEY_C),
                                           test::key_event(EWindowEventType::KeyReleased, GLFW_KEY_C)}))
        << test::describe(events);
    EXPECT_TRUE(window_events_polled());
}

TEST_F(WindowTest, CursorVisibilityAndDestructionClearingTheQueue) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    set_window_cursor_visible(window, false);
    EXPECT_EQ(glfwGetInputMode(window->mWindow, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    set_window_cursor_visible(window, true);
    EXPECT_EQ(glfwGetInputMode(window->mWindow, GLFW_CURSOR), GLFW_CURSOR_NORMAL);

    WindowEvent event = test::scroll_event(1.0f);
    push_window_event(&event);
    mark_window_events_polled();
    close_window(window);
    EXPECT_EQ(window_event_queue(), nullptr);
    EXPECT_FALSE(window_events_polled());
}

TEST_F(WindowTest, AnEmptyWindowIsRefusedWithGlfwsReason) {
    EXPECT_EQ(create_window(mDevice, 0, 0, "empty"), nullptr);
    bool reported = false;
    for (const test::LogLine& line : mLog->lines)
        reported = reported || (line.tag == "Vulkan API" && (line.level & 0xFF) == uint32_t(ELogLevel::Error) &&
                                line.message == "GLFW Error: Invalid window size 0x0");
    EXPECT_TRUE(reported) << mLog->dump();
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create window."), 1u);
}

// GLFW is the process's: a second device, as the encoder module makes one
// beside the renderer's, must not take the renderer's window down with it.
TEST_F(WindowTest, ADeviceWithoutAWindowLeavesAnotherDevicesWindowOpen) {
    Window* window = open_window(64, 64);
    ASSERT_NE(window, nullptr);
    GraphicsDevice* other = create_device(EDeviceSelection::BestDevice, 0);
    ASSERT_NE(other, nullptr);
    destroy_device(other);

    EXPECT_EQ(get_window_size(window), (int2{64, 64}));
    test::x11::move_pointer(10, 10);
    collect_events(window, 1);
    test::x11::press_key(XK_d, true);
    test::x11::press_key(XK_d, false);
    std::vector<WindowEvent> events = collect_events(window, 2);
    EXPECT_EQ(events.size(), 2u) << test::describe(events);
    SwapChain* swapChain = create_swap_chain(mDevice, window, mQueue, EFormat::BGRA8_SRGB);
    EXPECT_NE(swapChain, nullptr);
    if (swapChain != nullptr) destroy_swap_chain(swapChain);
    EXPECT_EQ(mLog->count_containing("GLFW Error"), 0u) << mLog->dump();
}

// Without a display GLFW cannot start, and the device comes up without
// windowing. Runs in a child process whose GLFW is shut down first, so the
// connection to this suite's server is gone too. The exit code says whether
// everything was refused as it should be.
int create_without_display() {
    glfwTerminate();
    unsetenv("DISPLAY");
    test::CaptureLogger log;
    GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
    if (device == nullptr) return 2;
    bool ok = !device->mWindowingAvailable && create_window(device, 64, 64, "no display") == nullptr;
    // A record standing in for a window: only the missing windowing may refuse it.
    Window standIn = {nullptr, device, nullptr, VK_NULL_HANDLE, 64, 64};
    CommandQueue* queue = get_queue(device, ECommandBufferType::Graphics, 0);
    ok = ok && create_swap_chain(device, &standIn, queue, EFormat::BGRA8_SRGB) == nullptr;
    destroy_device(device);
    ok = ok && test::validation_errors(log).empty() && log.count(test::kLeakReport) == 0;
    return ok ? 0 : 1;
}

TEST(WindowWithoutDisplay, WindowAndSwapChainCreationGiveNull) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(_exit(create_without_display()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn
