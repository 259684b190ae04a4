#pragma once
// The BridgeUpdateDesc objects Python holds. While a renderer is started
// their references live on its process allocator; a descriptor may well
// outlive the renderer, though (kept by a script to its end, or by the
// traceback of an exception), and is freed later by Python. So when the
// engine shuts down, the references of live descriptors move to an
// allocator of their own, where they stay readable and are freed whenever
// Python frees the descriptor: the engine's leak check then counts only the
// engine's memory. Descriptors never freed by the interpreter's end are
// reported as a leak then.
//
// A shutdown runs without the interpreter lock, so the descriptors' list
// and every descriptor's references are guarded by a lock of their own.

#include <mutex>

#include "python/renderer/bindings.h"

namespace vorn::renderer_module {

// Held by whatever reads or changes a descriptor's references, and by the
// shutdown from before it parks them until the engine's memory is gone.
std::mutex& descriptors_mutex();

// Each takes the lock.
void register_descriptor(PyBridgeUpdateDesc& desc);
// Also gives the references back to their allocator.
void unregister_descriptor(PyBridgeUpdateDesc& desc);

// Moves the references of every live descriptor that holds them on engine
// to the descriptors' own allocator. The caller holds the lock.
void park_descriptors(Allocator* engine);
// Logs "VornRendererImplPy: Memory leak detected." when moved references are
// still held: for the interpreter's end, when every descriptor should be gone.
void report_parked_leaks();

}  // namespace vorn::renderer_module
