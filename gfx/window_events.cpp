#include "gfx/window_events.h"

#include "core/memory_globals.h"

namespace vorn {

namespace {

Vector<WindowEvent>* gQueue = nullptr;
uint32_t gReadCursor = 0;
bool gPolled = false;

}  // namespace

void push_window_event(const WindowEvent* event) {
    if (gQueue == nullptr) {
        Allocator* allocator = memory_globals::get_system_allocator();
        gQueue = allocator != nullptr ? make_new<Vector<WindowEvent>>(allocator, allocator) : nullptr;
        // Input is dropped rather than written anywhere when there is no memory for it.
        if (!VORN_ASSERT_MSG(gQueue != nullptr, "Window events: no memory for the event queue; the event is dropped.")) return;
        gQueue->set_capacity(kWindowEventQueueCapacity);
    }
    gQueue->push_back(*event);
}

bool pop_window_event(WindowEvent* outEvent) {
    if (gQueue == nullptr || gReadCursor >= gQueue->size()) return false;
    *outEvent = (*gQueue)[gReadCursor++];
    if (gReadCursor == gQueue->size()) {
        gQueue->clear();
        gReadCursor = 0;
    }
    return true;
}

void clear_window_events() {
    gPolled = false;
    if (gQueue != nullptr) {
        make_delete(gQueue->allocator(), gQueue);
        gQueue = nullptr;
    }
    gReadCursor = 0;
}

void mark_window_events_polled() { gPolled = true; }

bool window_events_polled() { return gPolled; }

void reset_window_events_polled() { gPolled = false; }

const Vector<WindowEvent>* window_event_queue() { return gQueue; }

}  // namespace vorn
