/*
 * Exercises the lifecycle of the memory globals: initialize builds a system allocator of the
 * chosen type, and register_thread builds the calling thread's stack, linear and bitmap allocators
 * from it. unregister_thread frees those, and shutdown reports leaks. Misuse such as a second
 * initialize, a second register, calls before initialize or an invalid type logs an assertion
 * line, which CaptureLogger captures and counts; the code then either replaces state or yields
 * null. A tracking allocator that still has blocks out at shutdown is retired rather than deleted,
 * and a later initialize deletes it once they are returned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/track_allocator.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Matched by exact text and counted in the captured log, so a reworded message breaks these tests.
constexpr const char* kNotInitialized = "Memory Globals: Memory globals not initialized.";
constexpr const char* kLeak = "Memory Globals: Leak detected at shutdown.";
constexpr const char* kStillInUse = "Linear Allocator: Linear allocator has memory flagged as still in use.";

// Bytes a tracked allocation of size bytes at alignment 8 or less accounts for.
uint64_t tracked(uint64_t size) { return size + 32; }

TEST(MemoryGlobals, RegisteredThreadLifecycleIsLeakFree) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::Track);
    EXPECT_EQ(memory_globals::get_system_allocator_type(), ESystemAllocatorType::Track);
    ASSERT_NE(memory_globals::get_system_allocator(), nullptr);
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);

    memory_globals::register_thread();
    StackAllocator* stack = memory_globals::get_thread_stack_allocator();
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    BitmapAllocator* bitmap = memory_globals::get_thread_bitmap_allocator();
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(linear, nullptr);
    ASSERT_NE(bitmap, nullptr);
    // 16 MiB of stack, 64 MiB of linear space, and 256 bitmap blocks of 4096 bytes, which make the
    // 1 MiB region counted below.
    EXPECT_EQ(stack->mMemory.mSize, 16777216u);
    EXPECT_EQ(linear->mMemory.mSize, 67108864u);
    EXPECT_EQ(bitmap->mBlockSize, 4096u);
    EXPECT_EQ(bitmap->mBlockCount, 256u);

    // The three objects, their blocks, the bitmap words (capacity 10) and the
    // 64-aligned 1 MiB region, each behind its tracking headers.
    uint64_t expected = tracked(sizeof(StackAllocator)) + tracked(16777216) + tracked(sizeof(LinearAllocator)) +
                        tracked(67108864) + tracked(sizeof(BitmapAllocator)) + tracked(10 * 8) + (1048576 + 128);
    EXPECT_EQ(memory_globals::get_allocated_bytes(), expected);

    {
        // The scope rewinds the linear allocator when it closes, so these 1000 bytes are not
        // flagged as still in use at unregister, unlike the unscoped allocation in a later test.
        LinearAllocatorScope scope(linear);
        EXPECT_NE(linear->allocate(1000, 8), nullptr);
    }
    void* s = stack->allocate(64, 16);
    void* b = bitmap->allocate(100, 8);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(b, nullptr);
    // Both blocks go back before unregister so the byte count can return to exactly zero.
    stack->deallocate(s);
    bitmap->deallocate(b);

    memory_globals::unregister_thread();
    EXPECT_EQ(memory_globals::get_thread_linear_allocator(), nullptr);
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(MemoryGlobals, LiveAllocationAtShutdownIsReported) {
    test::CaptureLogger log;
    // The retired count is global and may be nonzero from earlier tests, so only the change from
    // this value is checked.
    const uint32_t retired = memory_globals::get_retired_allocator_count();
    memory_globals::initialize(ESystemAllocatorType::Track);
    Allocator* system = memory_globals::get_system_allocator();
    // Taken straight from the system allocator and left out across shutdown; it accounts for
    // tracked(24) = 56 bytes.
    void* block = system->allocate(24, 8);
    EXPECT_FALSE(memory_globals::is_leak_free());
    EXPECT_EQ(memory_globals::get_allocated_bytes(), tracked(24));
    memory_globals::shutdown();
    EXPECT_EQ(log.count(kLeak), 1u);
    EXPECT_EQ(log.assertion_count(), 1u);

    // The allocator outlives shut-down, and a later cycle, while the block is out.
    EXPECT_EQ(memory_globals::get_retired_allocator_count(), retired + 1);
    memory_globals::initialize(ESystemAllocatorType::Track);
    // Shutting down a cycle that has nothing out leaves the retired allocator alone while its
    // block is still out.
    memory_globals::shutdown();
    EXPECT_EQ(memory_globals::get_retired_allocator_count(), retired + 1);

    // Freeing the block late goes back into it (a deleted allocator here is a
    // use after free), and the next cycle deletes it.
    system->deallocate(block);
    memory_globals::initialize(ESystemAllocatorType::Track);
    // With its block returned, the next initialize deletes the retired allocator, bringing the
    // count back.
    EXPECT_EQ(memory_globals::get_retired_allocator_count(), retired);
    memory_globals::shutdown();
    // Still only the first shutdown's leak assertion: the late free and the later cycles log
    // nothing.
    EXPECT_EQ(log.assertion_count(), 1u) << log.dump();
}

TEST(MemoryGlobals, RegisteringTwiceAssertsAndReplaces) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StackAllocator* oldStack = memory_globals::get_thread_stack_allocator();
    LinearAllocator* oldLinear = memory_globals::get_thread_linear_allocator();
    BitmapAllocator* oldBitmap = memory_globals::get_thread_bitmap_allocator();
    // Logs once and builds a fresh set, overwriting the thread's pointers without freeing the old
    // ones.
    memory_globals::register_thread();
    EXPECT_EQ(log.count("Memory Globals: Thread already registered."), 1u);
    EXPECT_NE(memory_globals::get_thread_linear_allocator(), nullptr);
    EXPECT_NE(memory_globals::get_thread_linear_allocator(), oldLinear);

    // The replaced allocators are left to their owner.
    Allocator* system = memory_globals::get_system_allocator();
    // Without these the old allocators stay drawn from the system allocator and is_leak_free below
    // fails.
    make_delete(system, oldStack);
    make_delete(system, oldLinear);
    make_delete(system, oldBitmap);
    memory_globals::unregister_thread();
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
    EXPECT_EQ(log.assertion_count(), 1u) << log.dump();
}

TEST(MemoryGlobals, UnregisterChecksTheLinearOffsetAndStillFrees) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::Track);
    // Unregistering a thread that never registered only logs; that line is one of the two
    // assertions counted at the end.
    memory_globals::unregister_thread();
    EXPECT_EQ(log.count("Memory Globals: Thread hasn't registered prior to the unregister call."), 1u);

    memory_globals::register_thread();
    // Moves the linear offset off zero outside any LinearAllocatorScope, which unregister reports
    // as memory still in use.
    memory_globals::get_thread_linear_allocator()->allocate(64, 8);  // outside any scope
    memory_globals::unregister_thread();
    EXPECT_EQ(log.count(kStillInUse), 1u);
    // The report does not stop the frees: every byte comes back.
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
    EXPECT_EQ(log.assertion_count(), 2u) << log.dump();
}

TEST(MemoryGlobals, AThreadThatNeverRegisteredGetsNull) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    LinearAllocator* mine = memory_globals::get_thread_linear_allocator();

    // Preset to a non-null pointer so each null seen afterwards is one the other thread wrote.
    const void* pointers[3] = {mine, mine, mine};
    LinearAllocator* registeredElsewhere = nullptr;
    // Thread allocators are per thread: this thread has not registered, so it sees null, and
    // registering builds its own set apart from the main thread's.
    std::thread other([&] {
        pointers[0] = memory_globals::get_thread_stack_allocator();
        pointers[1] = memory_globals::get_thread_linear_allocator();
        pointers[2] = memory_globals::get_thread_bitmap_allocator();
        memory_globals::register_thread();
        registeredElsewhere = memory_globals::get_thread_linear_allocator();
        memory_globals::unregister_thread();
    });
    other.join();
    for (const void* p : pointers) EXPECT_EQ(p, nullptr);
    EXPECT_NE(registeredElsewhere, nullptr);
    EXPECT_NE(registeredElsewhere, mine);
    EXPECT_EQ(memory_globals::get_thread_linear_allocator(), mine);

    memory_globals::unregister_thread();
    memory_globals::shutdown();
    // Asking for thread allocators from an unregistered thread after initialize logs nothing,
    // unlike the same calls made before initialize.
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(MemoryGlobals, UseBeforeInitializationAssertsAndGivesNull) {
    test::CaptureLogger log;
    EXPECT_EQ(memory_globals::get_system_allocator(), nullptr);
    EXPECT_EQ(memory_globals::get_thread_stack_allocator(), nullptr);
    EXPECT_EQ(memory_globals::get_thread_linear_allocator(), nullptr);
    EXPECT_EQ(memory_globals::get_thread_bitmap_allocator(), nullptr);
    memory_globals::register_thread();
    EXPECT_EQ(memory_globals::get_thread_linear_allocator(), nullptr);
    EXPECT_TRUE(memory_globals::is_leak_free());
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);
    memory_globals::shutdown();
    // Each of the nine calls since the logger was set up logs once: four getters, register_thread,
    // the linear getter again, is_leak_free, get_allocated_bytes and shutdown.
    EXPECT_EQ(log.count(kNotInitialized), 9u) << log.dump();
    EXPECT_EQ(log.assertion_count(), 9u);
}

TEST(MemoryGlobals, SecondInitializeAssertsAndReplaces) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::Track);
    Allocator* first = memory_globals::get_system_allocator();
    // Replaces the allocator and its type after logging; the first allocator is neither shut down
    // nor deleted.
    memory_globals::initialize(ESystemAllocatorType::System);
    EXPECT_EQ(log.count("Memory Globals: Memory globals already initialized."), 1u);
    EXPECT_EQ(memory_globals::get_system_allocator_type(), ESystemAllocatorType::System);
    EXPECT_NE(memory_globals::get_system_allocator(), first);
    memory_globals::shutdown();
    delete first;  // replaced, not destroyed, by the second call
}

TEST(MemoryGlobals, PlainSystemAllocatorHasNoCounters) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::System);
    Allocator* system = memory_globals::get_system_allocator();
    void* block = system->allocate(100, 8);
    // The plain allocator still reports a block's size, 116 for this 100-byte request, but keeps
    // no counters: a block out neither fails is_leak_free nor shows in the byte count.
    EXPECT_EQ(system->get_allocation_size(block), 116u);
    EXPECT_TRUE(memory_globals::is_leak_free());
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);
    system->deallocate(block);
    memory_globals::shutdown();
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(MemoryGlobals, InvalidTypeCreatesNothing) {
    test::CaptureLogger log;
    // A value initialize rejects: it logs and builds no allocator.
    memory_globals::initialize(ESystemAllocatorType(3));
    EXPECT_EQ(log.count("Memory Globals: Invalid system allocator type."), 1u) << log.dump();
    EXPECT_EQ(memory_globals::get_system_allocator(), nullptr);
    memory_globals::register_thread();  // nothing to build from: no crash, nothing made
    EXPECT_EQ(memory_globals::get_thread_linear_allocator(), nullptr);
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
    // After this failed initialize the later calls add no assertion; only the invalid type is
    // logged.
    EXPECT_EQ(log.assertion_count(), 1u) << log.dump();
}

TEST(MemoryGlobals, DebugTrackingTypeCountsAllocationsAgainstFrees) {
    test::CaptureLogger log;
    memory_globals::initialize(ESystemAllocatorType::TrackDebug);
    memory_globals::register_thread();
    EXPECT_GT(memory_globals::get_allocated_bytes(), 0u);
    Allocator* system = memory_globals::get_system_allocator();
    void* block = system->allocate(100, 8);
    // With one allocation not matched by a free, is_leak_free reports false.
    EXPECT_FALSE(memory_globals::is_leak_free());
    system->deallocate(block);
    memory_globals::unregister_thread();
    EXPECT_TRUE(memory_globals::is_leak_free());
    EXPECT_EQ(memory_globals::get_allocated_bytes(), 0u);
    // Left out across shutdown, which reports it once and retires the allocator.
    void* leaked = system->allocate(10, 8);
    memory_globals::shutdown();
    EXPECT_EQ(log.count(kLeak), 1u) << log.dump();
    system->deallocate(leaked);  // retired, not deleted: the late free is counted
    memory_globals::initialize(ESystemAllocatorType::TrackDebug);
    memory_globals::shutdown();
    // The next cycle finds the block returned, deletes the allocator and reports no second leak.
    EXPECT_EQ(log.count(kLeak), 1u) << log.dump();
}

}  // namespace
}  // namespace vorn
