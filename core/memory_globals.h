#pragma once
// The process allocator and each registered thread's scratch allocators.
//
// A module starts with initialize(ESystemAllocatorType::Track) and
// register_thread() on the thread that will use the engine, and ends with
// unregister_thread(), a look at is_leak_free() and shutdown(), which checks
// for leaks itself. Everything allocated from get_system_allocator() should be
// freed before shutdown; a block freed later still goes back safely, because
// an allocator shut down with live blocks is kept until they are all back.
//
//   Allocator* system = memory_globals::get_system_allocator();    // long-lived objects
//   LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator());  // temporaries
//
// Only registered threads have the stack, linear and bitmap allocators; on any
// other thread the thread getters return null.

#include <cstdint>

#include "core/allocator.h"
#include "core/bitmap_allocator.h"
#include "core/linear_allocator.h"
#include "core/stack_allocator.h"

namespace vorn {

enum class ESystemAllocatorType : uint32_t {
    System = 0,      // SystemAllocator: no counters, never reports a leak
    Track = 1,       // TrackAllocator<SystemAllocator>: what the modules use
    TrackDebug = 2,  // TrackDebugAllocator<SystemAllocator>: counters and call stacks
};

namespace memory_globals {

inline constexpr uint32_t kThreadStackAllocatorSize = 16u * 1024u * 1024u;
inline constexpr uint32_t kThreadLinearAllocatorSize = 64u * 1024u * 1024u;
inline constexpr uint32_t kThreadBitmapBlockSize = 4096u;
inline constexpr uint32_t kThreadBitmapBlockCount = 256u;

// Creates the process allocator with the global heap. A second call asserts
// and replaces the allocator without destroying the first.
void initialize(ESystemAllocatorType type);
// Checks for leaks ("Memory Globals: Leak detected at shutdown."), then
// destroys the process allocator. A leak never stops shut-down: the allocator
// is retired instead, and deleted by a later initialize or shutdown once its
// last block has been freed.
void shutdown();

// True between initialize and shutdown. Unlike the getters it never asserts,
// for helpers that also run without the engine's memory.
bool is_initialized();

Allocator* get_system_allocator();
ESystemAllocatorType get_system_allocator_type();

// The calling thread's allocators; null until it registers.
StackAllocator* get_thread_stack_allocator();
LinearAllocator* get_thread_linear_allocator();
BitmapAllocator* get_thread_bitmap_allocator();

// Gives the calling thread a 16 MiB stack, a 64 MiB linear and a 256 × 4096
// bitmap allocator, all from the process allocator.
void register_thread();
// Returns the calling thread's allocators to the process allocator. The linear
// allocator must have been rewound to 0 by then.
void unregister_thread();

// False while the process allocator still has live blocks (always true for
// an allocator without counters).
bool is_leak_free();
// Allocators retired by a leaking shutdown that still wait for blocks.
uint32_t get_retired_allocator_count();

// Live bytes of a counting process allocator, headers and padding included;
// 0 for one without counters.
uint64_t get_allocated_bytes();

}  // namespace memory_globals
}  // namespace vorn
