#include "python/sdk/sdk_lifecycle.h"

#include <nanobind/nanobind.h>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "core/uuid.h"
#include "python/engine_call.h"
#include "python/sdk/binding_support.h"

namespace vorn::sdk {

namespace {
EngineCalls gFileCalls;
}  // namespace

EngineCalls& file_calls() { return gFileCalls; }

void startup() {
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    // A second startup logs "Singleton already initialized." here and
    // replaces the cache; ids stay valid because they are hashes.
    StringCache::create_instance(memory_globals::get_system_allocator());
}

void shutdown() {
    // Only the thread that called startup has allocators to give back.
    if (memory_globals::is_initialized() && memory_globals::get_thread_linear_allocator() == nullptr)
        raise(PyExc_RuntimeError, "vorn_py_sdk.shutdown must be called on the thread that called vorn_py_sdk.startup().");
    StringCache::destroy_instance();
    if (!memory_globals::is_initialized()) return;
    memory_globals::unregister_thread();
    if (!memory_globals::is_leak_free()) VORN_ASSERT_FAIL("%s", "Vorn Python SDK: Memory leak detected.");
    // Scenes still alive keep working memory: shutdown retires the allocator
    // until they free into it.
    memory_globals::shutdown();
}

uint64_t generate_uuid() { return uuid_next(); }

Allocator& started_allocator(const char* use) {
    if (!memory_globals::is_initialized() || !StringCache::has_instance())
        raise(PyExc_RuntimeError, "%s needs the SDK started: call vorn_py_sdk.startup() first.", use);
    return *memory_globals::get_system_allocator();
}

StringCache& started_string_cache(const char* use) {
    started_allocator(use);
    return *StringCache::get_instance();
}

Allocator& started_file_allocator(const char* use) {
    Allocator& allocator = started_allocator(use);
    if (memory_globals::get_thread_linear_allocator() == nullptr)
        raise(PyExc_RuntimeError,
              "%s must be called on the thread that called vorn_py_sdk.startup(): no other thread has the scratch "
              "memory it works in.",
              use);
    return allocator;
}

}  // namespace vorn::sdk
