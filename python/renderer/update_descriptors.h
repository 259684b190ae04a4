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
// Every function runs with the interpreter lock held, or after the
// interpreter has finished (when no other thread runs Python).

#include "python/renderer/bindings.h"

namespace vorn::renderer_module {

void register_descriptor(PyBridgeUpdateDesc& desc);
void unregister_descriptor(PyBridgeUpdateDesc& desc);

// Moves the references of every live descriptor that holds them on engine
// to the descriptors' own allocator.
void park_descriptors(Allocator* engine);
// Logs "VornRendererImplPy: Memory leak detected." when moved references are
// still held: for the interpreter's end, when every descriptor should be gone.
void report_parked_leaks();

}  // namespace vorn::renderer_module
