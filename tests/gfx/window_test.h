#pragma once
// Window tests run on an X server of their own: the suite starts Xvfb on a
// free display, and input is injected with XTest on GLFW's own connection.
// With no window manager, windows sit where they are put and keyboard focus
// follows the pointer.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/window_events.h"
#include "tests/gfx/gpu_test.h"

namespace vorn {
inline void PrintTo(const int2& value, std::ostream* out) { *out << "(" << value.x << ", " << value.y << ")"; }
}  // namespace vorn

namespace vorn::test {

// The X side, behind functions: Xlib's macros clash with engine names.
namespace x11 {
void move_pointer(int screenX, int screenY);
// X buttons: 1 left, 2 middle, 3 right, 4 and 5 the wheel, 8 and up extra buttons.
void press_button(unsigned button, bool down);
void press_key(unsigned long keysym, bool down);
// Returns once the server has handled everything sent so far.
void sync();
// The pixel at (x, y) inside the window as 0xRRGGBB.
uint32_t pixel(Window* window, int x, int y);
}  // namespace x11

// Readable form of an event, for failure messages.
std::string describe(const WindowEvent& event);
std::string describe(const std::vector<WindowEvent>& events);
bool same_events(const std::vector<WindowEvent>& a, const std::vector<WindowEvent>& b);

WindowEvent key_event(EWindowEventType type, uint32_t key);
WindowEvent button_event(EMouseButton button, bool pressed);
WindowEvent scroll_event(float offset);
WindowEvent cursor_event(float x, float y);

class WindowTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window the fixture destroys at tear-down unless the test does.
    Window* open_window(uint32_t width, uint32_t height);
    void close_window(Window* window);
    // Polls until count events came (two seconds at most), then a little
    // longer so that any extra event shows too; returns every event popped.
    std::vector<WindowEvent> collect_events(Window* window, size_t count);
    // Waits until the window shows the colour at (x, y); false after two seconds.
    bool wait_for_pixel(Window* window, int x, int y, uint32_t rgb);

    std::vector<Window*> mWindows;
};

// Colours as the X server reports them, all channels 0 or 255 so that the
// sRGB encoding leaves them exact.
inline constexpr uint32_t kRed = 0xFF0000;
inline constexpr uint32_t kGreen = 0x00FF00;
inline constexpr uint32_t kBlue = 0x0000FF;
float4 colour_of(uint32_t rgb);

// A 64 x 64 window with a swap chain, a command buffer and a render texture
// whose colour each frame copies into the acquired image.
class PresentTest : public WindowTest {
protected:
    static constexpr uint32_t kSize = 64;

    void SetUp() override;
    void TearDown() override;

    // One frame: clear the render texture to the colour, acquire, copy it in,
    // set the viewport to the window, let draw record more (the overlay),
    // present, submit and wait. The acquired image, or null (nothing presented).
    Texture* present_frame(uint32_t rgb, const std::function<void(Texture*)>& draw = {});
    Texture* present_frame_on(SwapChain* swapChain, uint32_t rgb, const std::function<void(Texture*)>& draw = {});

    Window* mWindow = nullptr;
    SwapChain* mSwapChain = nullptr;
    CommandBuffer* mCommands = nullptr;
    RenderTexture* mColour = nullptr;
};

}  // namespace vorn::test
