#include "python/renderer/renderer_runtime.h"

#include <nanobind/nanobind.h>

#include <thread>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/startup_refusal.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "gfx/cuda/cuda_device.h"
#include "python/dropped_engine.h"
#include "python/fork_guard.h"
#include "python/renderer/update_descriptors.h"

namespace vorn::renderer_module {

namespace {

// What the holder's startup acquired, released by its shutdown.
struct Runtime {
    const GPUBridge* holder = nullptr;
    std::thread::id thread;
    CudaDevice* cuda = nullptr;
    uint32_t ordinal = 0;
    uint64_t generation = 0;
    ForkGuard process;
};
Runtime gRuntime;
DroppedEngine<GPUBridge> gDropped;
// A renderer a fork() child inherited: never shut down there (fork_guard.h).
DroppedEngine<GPUBridge> gLeftInParent;
EngineCalls gCalls;

// The thread records defer to (engine_belongs_elsewhere), changed only under
// the interpreter lock.
struct Owner {
    bool owned = false;
    std::thread::id thread;
};
Owner gOwner;

void release_services() {
    // Descriptors Python still holds keep their references, on an allocator
    // of their own: they are no leak of the engine. One freed meanwhile on
    // another thread waits until the engine's memory is checked and gone.
    std::lock_guard<std::mutex> descriptors(descriptors_mutex());
    park_descriptors(memory_globals::get_system_allocator());
    destroy_cuda_device(gRuntime.cuda);
    gRuntime.cuda = nullptr;
    gRuntime.ordinal = 0;
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    if (!memory_globals::is_leak_free()) VORN_ASSERT_FAIL("%s", "VornRendererImplPy: Memory leak detected.");
    memory_globals::shutdown();
    gRuntime.holder = nullptr;
    gRuntime.process.stopped();
}

// In a fork() child: the renderer keeps what the parent's engine holds, but
// nothing of it is ever shut down here.
void leave_to_parent(GPUBridge& bridge) {
    if (gLeftInParent.get() == nullptr) gLeftInParent.adopt(bridge);
}

}  // namespace

EStartup startup(GPUBridge& bridge, const BridgeStartupParams& params) {
    release_dropped();
    if (gDropped.get() != nullptr) return EStartup::HeldByDropped;
    if (gRuntime.holder != nullptr) return EStartup::AlreadyStarted;
    startup_refusal::clear();
    gRuntime.holder = &bridge;
    gRuntime.thread = std::this_thread::get_id();
    gRuntime.process.started();
    ++gRuntime.generation;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator);

    // The ordinal is a u32 as Python sets it; a larger one names no device.
    gRuntime.ordinal = uint32_t(params.cudaDevice);
    if (params.cudaDevice <= 0x7FFFFFFFu && init_cuda()) gRuntime.cuda = create_cuda_device(gRuntime.ordinal);
    if (gRuntime.cuda == nullptr) {
        startup_refusal::refuse(kGPUBridgeTag, "startup: Failed to retain CUDA device %llu.", (unsigned long long)params.cudaDevice);
        release_services();
        return EStartup::Failed;
    }
    BridgeStartupParams engineParams = params;
    engineParams.cudaContext = gRuntime.cuda;

    bool started = false;
    {
        String resources(allocator);
        get_module_directory(resources);
        resources.append("/assets");
        started = bridge.startup(engineParams, resources.c_str());
    }
    if (!started) {
        release_services();
        return EStartup::Failed;
    }
    return EStartup::Started;
}

void shutdown(GPUBridge& bridge) {
    if (gRuntime.holder != &bridge) {
        if (gDropped.get() != nullptr && on_startup_thread()) {
            release_dropped();
            return;
        }
        // Logs that the bridge is not started; the services belong to no one
        // or to another renderer.
        bridge.shutdown();
        return;
    }
    bridge.shutdown();
    release_services();
}

void drop(GPUBridge& bridge) {
    if (gRuntime.holder != &bridge) return;
    if (started_in_another_process()) {
        leave_to_parent(bridge);
        return;
    }
    if (on_startup_thread()) {
        shutdown(bridge);
        return;
    }
    gRuntime.holder = &gDropped.adopt(bridge);
    VORN_LOG_WARNING(kGPUBridgeTag,
                     "VornRenderer destroyed without shutdown on a thread other than the one that called startup: its "
                     "engine stays up until that thread calls startup or shutdown, or the interpreter exits there.");
}

void release_dropped() {
    GPUBridge* dropped = gDropped.get();
    if (dropped == nullptr || !on_startup_thread() || started_in_another_process()) return;
    shutdown(*dropped);
    gDropped.clear();
}

void reserve_engine() {
    if (gOwner.owned) return;
    gOwner.owned = true;
    gOwner.thread = std::this_thread::get_id();
}

void settle_engine() {
    gOwner.owned = gRuntime.holder != nullptr;
    if (gOwner.owned) gOwner.thread = gRuntime.thread;
}

bool engine_belongs_elsewhere() { return gOwner.owned && gOwner.thread != std::this_thread::get_id(); }

void at_exit() {
    // A daemon thread may still be inside a call: it parks once out of the
    // engine, and what follows must not run beside it.
    gCalls.wait_for_calls_in_flight();
    if (gCalls.parked_any()) nanobind::set_leak_warnings(false);
    if (started_in_another_process()) return;
    release_dropped();
    report_parked_leaks();
}

bool started_in_another_process() { return gRuntime.process.crossed_fork(); }

EngineCalls& engine_calls() { return gCalls; }

bool holds_runtime(const GPUBridge& bridge) { return gRuntime.holder == &bridge; }

bool on_startup_thread() { return gRuntime.holder == nullptr || gRuntime.thread == std::this_thread::get_id(); }

uint32_t cuda_ordinal() { return gRuntime.ordinal; }

Allocator* started_allocator() { return gRuntime.holder != nullptr ? memory_globals::get_system_allocator() : nullptr; }

uint64_t startup_generation() { return gRuntime.generation; }

}  // namespace vorn::renderer_module
