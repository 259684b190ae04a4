#pragma once
// The SDK module's own engine state: memory globals, the calling thread's
// scratch allocators and the string cache, brought up by startup() and torn
// down by shutdown(). Bindings that need that state ask for it here and get a
// Python RuntimeError saying why when it is not there, instead of running on
// null allocators.

#include <cstdint>

namespace vorn {
class Allocator;
class EngineCalls;
class StringCache;
}  // namespace vorn

namespace vorn::sdk {

void startup();
// Without a matching startup (never started, or shut down already) it logs the
// string cache's "Singleton not initialized." and does nothing else. On any
// thread but the one that called startup it raises RuntimeError and leaves
// the SDK started.
void shutdown();
uint64_t generate_uuid();

// The process allocator; RuntimeError naming `use` before startup.
Allocator& started_allocator(const char* use);
// The string cache; RuntimeError naming `use` before startup.
StringCache& started_string_cache(const char* use);
// The process allocator for work that also parses or writes JSON in the
// calling thread's scratch memory, which only the thread that called startup
// has; RuntimeError naming `use` before startup or on any other thread.
Allocator& started_file_allocator(const char* use);
// File reads and writes without the interpreter lock (engine_call.h).
EngineCalls& file_calls();

}  // namespace vorn::sdk
