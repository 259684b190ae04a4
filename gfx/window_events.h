#pragma once
// The process-wide queue of window input events. The window layer's input
// callbacks push while the window is polled; the engine pops them at its next
// update. Everything runs on the thread that polls the window, so the queue
// has no lock.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

enum class EWindowEventType : uint32_t {
    WindowClose = 0,
    // Never pushed; readers treat it as a close request like WindowClose.
    WindowClosed = 1,
    CursorPosition = 2,
    Scroll = 3,
    MouseButton = 4,
    KeyPressed = 5,
    KeyReleased = 6,
};

// Engine mouse buttons (the window system's right and middle buttons swap).
enum class EMouseButton : uint32_t {
    Left = 0,
    Middle = 1,
    Right = 2,
};

struct WindowMouseButton {
    EMouseButton button;
    // 1 pressed, 0 released; a full word keeps the record's unused bytes zero.
    uint32_t pressed;
};

// One input event, 12 bytes: the type and two payload words read as the type says.
struct WindowEvent {
    EWindowEventType type;
    union {
        uint32_t words[2];
        float cursor[2];          // CursorPosition: screen-space x, y
        float scroll;             // Scroll: vertical offset
        WindowMouseButton mouse;  // MouseButton
        uint32_t key;             // KeyPressed, KeyReleased: the window system's key code
    };
};
static_assert(sizeof(WindowEvent) == 12);

inline constexpr uint32_t kWindowEventQueueCapacity = 10;

// Appends a copy. The first push creates the queue from the memory-globals
// system allocator with room for 10 events; a full queue grows by the Vector rule.
void push_window_event(const WindowEvent* event);
// Copies the next unread event out; false when there is none. Reading the
// last one empties the queue (its storage stays for the next pushes).
bool pop_window_event(WindowEvent* outEvent);
// Clears the polled flag and frees the queue; the next push starts a new one.
void clear_window_events();

// Set by the window poll once the window system's input was processed.
void mark_window_events_polled();
bool window_events_polled();
void reset_window_events_polled();

// The queue itself, null until the first push; for inspection only.
const Vector<WindowEvent>* window_event_queue();

}  // namespace vorn
