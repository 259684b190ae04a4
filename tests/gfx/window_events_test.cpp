#include <gtest/gtest.h>

#include <cstring>

#include "core/memory_globals.h"
#include "gfx/window_events.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

WindowEvent key_event(uint32_t key) {
    WindowEvent event = {};
    event.type = EWindowEventType::KeyPressed;
    event.key = key;
    return event;
}

bool same(const WindowEvent& a, const WindowEvent& b) { return std::memcmp(&a, &b, sizeof(WindowEvent)) == 0; }

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override { memory_globals::initialize(ESystemAllocatorType::Track); }
    void TearDown() override {
        clear_window_events();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }
    test::CaptureLogger mLog;
};

TEST_F(WindowEvents, PopsOnANeverCreatedQueueReturnFalse) {
    // Runs first in its own process under ctest; in a shared run the previous
    // test's tear-down freed the queue.
    ASSERT_EQ(window_event_queue(), nullptr);
    WindowEvent event = key_event(99);
    EXPECT_FALSE(pop_window_event(&event));
    EXPECT_TRUE(same(event, key_event(99)));  // untouched
    EXPECT_EQ(mLog.assertion_count(), 0u);
}

TEST_F(WindowEvents, EventsComeOutInOrderAndTheLastPopEmptiesTheQueue) {
    WindowEvent pushed[3] = {key_event(65), {}, {}};
    pushed[1].type = EWindowEventType::CursorPosition;
    pushed[1].cursor[0] = 110.5f;
    pushed[1].cursor[1] = 70.25f;
    pushed[2].type = EWindowEventType::MouseButton;
    pushed[2].mouse = {EMouseButton::Right, 1};
    for (const WindowEvent& event : pushed) push_window_event(&event);

    const Vector<WindowEvent>* queue = window_event_queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity(), kWindowEventQueueCapacity);
    for (const WindowEvent& expected : pushed) {
        WindowEvent popped = {};
        ASSERT_TRUE(pop_window_event(&popped));
        EXPECT_TRUE(same(popped, expected));
    }
    // Fully read: emptied, storage kept for the next frame's input.
    EXPECT_EQ(window_event_queue(), queue);
    EXPECT_EQ(queue->size(), 0u);
    WindowEvent none = {};
    EXPECT_FALSE(pop_window_event(&none));

    // Reading starts at the front again.
    WindowEvent next = key_event(66);
    push_window_event(&next);
    WindowEvent popped = {};
    ASSERT_TRUE(pop_window_event(&popped));
    EXPECT_TRUE(same(popped, next));
}

TEST_F(WindowEvents, PushesInterleavedWithPopsKeepTheirOrder) {
    for (uint32_t key = 1; key <= 2; ++key) {
        WindowEvent event = key_event(key);
        push_window_event(&event);
    }
    WindowEvent popped = {};
    ASSERT_TRUE(pop_window_event(&popped));
    EXPECT_EQ(popped.key, 1u);
    WindowEvent third = key_event(3);
    push_window_event(&third);
    for (uint32_t key = 2; key <= 3; ++key) {
        ASSERT_TRUE(pop_window_event(&popped));
        EXPECT_EQ(popped.key, key);
    }
    EXPECT_FALSE(pop_window_event(&popped));
}

TEST_F(WindowEvents, AFullQueueGrowsToTwiceItsCapacityPlusTen) {
    for (uint32_t key = 0; key < 31; ++key) {
        WindowEvent event = key_event(key);
        push_window_event(&event);
        uint32_t expected = key < 10 ? 10u : key < 30 ? 30u : 70u;
        ASSERT_EQ(window_event_queue()->capacity(), expected) << "after push " << key;
    }
    for (uint32_t key = 0; key < 31; ++key) {
        WindowEvent popped = {};
        ASSERT_TRUE(pop_window_event(&popped));
        EXPECT_EQ(popped.key, key);
    }
}

TEST_F(WindowEvents, ClearingFreesTheQueueAndThePolledFlag) {
    mark_window_events_polled();
    EXPECT_TRUE(window_events_polled());
    WindowEvent event = key_event(7);
    push_window_event(&event);
    push_window_event(&event);
    WindowEvent popped = {};
    ASSERT_TRUE(pop_window_event(&popped));  // the read position is past the first

    clear_window_events();
    EXPECT_FALSE(window_events_polled());
    EXPECT_EQ(window_event_queue(), nullptr);
    EXPECT_TRUE(memory_globals::is_leak_free());
    EXPECT_FALSE(pop_window_event(&popped));

    // A new queue reads from its first event.
    WindowEvent after = key_event(8);
    push_window_event(&after);
    ASSERT_TRUE(pop_window_event(&popped));
    EXPECT_EQ(popped.key, 8u);
    clear_window_events();  // a second clear of an absent queue is harmless
    clear_window_events();
}

TEST_F(WindowEvents, ThePolledFlagIsSetAndResetOnItsOwn) {
    EXPECT_FALSE(window_events_polled());
    mark_window_events_polled();
    EXPECT_TRUE(window_events_polled());
    reset_window_events_polled();
    EXPECT_FALSE(window_events_polled());
}

}  // namespace
}  // namespace vorn
