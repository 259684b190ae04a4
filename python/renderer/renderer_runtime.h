#pragma once
// The renderer module's process-wide engine state, what VornRenderer.startup
// sets up around the GPU bridge and shutdown takes down again: the memory
// globals with the calling thread's allocators, the string cache and the
// retained CUDA device with its ordinal. The module has one of each, so one
// renderer at a time holds them, and only on the thread that started it.
//
// Shutdown releases exactly what its startup acquired, then checks for
// leaks ("VornRendererImplPy: Memory leak detected."). Descriptors Python
// still holds are no leak: their references move off the engine's memory
// first (update_descriptors.h).

#include <cstdint>

#include "python/engine_call.h"
#include "python/renderer/gpu_bridge.h"

namespace vorn::renderer_module {

enum class EStartup {
    Started,
    AlreadyStarted,  // this or another renderer holds the module's state
    HeldByDropped,   // a renderer destroyed on another thread holds it (see drop)
    Failed,          // the bridge did not start; everything was undone
};

// Shuts down first what a renderer destroyed on another thread left, when the
// calling thread started it (release_dropped).
EStartup startup(GPUBridge& bridge, const BridgeStartupParams& params);
// Under the interpreter lock, around a startup or shutdown that runs without
// it: before, the calling thread takes the engine for itself if no one holds
// it; after, the engine is the holder's thread's again, or no one's.
void reserve_engine();
void settle_engine();
// Both around a startup or shutdown, whatever it ends with.
struct EngineHandover {
    EngineHandover() { reserve_engine(); }
    ~EngineHandover() { settle_engine(); }
    EngineHandover(const EngineHandover&) = delete;
    EngineHandover& operator=(const EngineHandover&) = delete;
};
// Under the interpreter lock: whether the engine belongs to another thread,
// or is being started or shut down by one. Records whose members use the
// engine's string cache or memory then refuse (a thread holding the lock
// never meets the engine half made or half gone).
bool engine_belongs_elsewhere();
// For a bridge that does not hold the module's state: shuts down what a
// renderer destroyed elsewhere left when this thread started it, and
// otherwise does nothing but the bridge's own "not started" message.
void shutdown(GPUBridge& bridge);
// A renderer going away without a shutdown (dropped, or alive at exit). On
// the thread that started it, this is its shutdown; on any other the bridge
// moves aside with one warning, still started, for release_dropped.
void drop(GPUBridge& bridge);
// Shuts down the bridge a renderer destroyed on another thread left, when
// the calling thread is the one that started it.
void release_dropped();
// For the interpreter's end, on the thread that ends it: waits for engine
// calls in flight on other threads, release_dropped, then the leak report of
// descriptors Python never freed.
void at_exit();
// Whether the module's state was started by another process: this one is a
// fork() child of it, where every call refuses (fork_guard.h).
bool started_in_another_process();
// Engine work without the interpreter lock (engine_call.h).
EngineCalls& engine_calls();
// True while the bridge holds the module's state (startup succeeded, no
// shutdown yet).
bool holds_runtime(const GPUBridge& bridge);
// Whether the calling thread is the one that started the holder (true when
// nothing is started).
bool on_startup_thread();
// The ordinal of the started CUDA device (0 when none).
uint32_t cuda_ordinal();
// The process allocator of the current start-up, null while none holds the
// module's state, and a number that changes with every start-up: memory
// from an earlier start-up's allocator must not be grown in a later one.
Allocator* started_allocator();
uint64_t startup_generation();

}  // namespace vorn::renderer_module
