#pragma once
// The renderer module's process-wide engine state, what VornRenderer.startup
// sets up around the GPU bridge and shutdown takes down again: the memory
// globals with the calling thread's allocators, the string cache and the
// retained CUDA device with its ordinal. The module has one of each, so one
// renderer at a time holds them, and only on the thread that started it.
//
// Shutdown releases exactly what its startup acquired, then checks for
// leaks ("VornRendererImplPy: Memory leak detected.").

#include <cstdint>

#include "python/renderer/gpu_bridge.h"

namespace vorn::renderer_module {

enum class EStartup {
    Started,
    AlreadyStarted,  // this or another renderer holds the module's state
    Failed,          // the bridge did not start; everything was undone
};

EStartup startup(GPUBridge& bridge, const BridgeStartupParams& params);
// Does nothing but the bridge's own "not started" message for a bridge that
// does not hold the module's state.
void shutdown(GPUBridge& bridge);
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
