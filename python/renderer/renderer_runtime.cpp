#include "python/renderer/renderer_runtime.h"

#include <thread>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/startup_refusal.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "gfx/cuda/cuda_device.h"
#include "python/dropped_engine.h"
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
};
Runtime gRuntime;
DroppedEngine<GPUBridge> gDropped;

// Descriptors Python still holds keep their references, on an allocator of
// their own: they are no leak of the engine.
void park_live_descriptors() {
    Allocator* engine = memory_globals::get_system_allocator();
    // With the lock released (a shutdown call) it is taken for the walk;
    // during and after the interpreter's end this thread is the only one.
    if (Py_IsInitialized() && !PyGILState_Check()) {
        const PyGILState_STATE state = PyGILState_Ensure();
        park_descriptors(engine);
        PyGILState_Release(state);
    } else {
        park_descriptors(engine);
    }
}

void release_services() {
    park_live_descriptors();
    destroy_cuda_device(gRuntime.cuda);
    gRuntime.cuda = nullptr;
    gRuntime.ordinal = 0;
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    if (!memory_globals::is_leak_free()) VORN_ASSERT_FAIL("%s", "VornRendererImplPy: Memory leak detected.");
    memory_globals::shutdown();
    gRuntime.holder = nullptr;
}

}  // namespace

EStartup startup(GPUBridge& bridge, const BridgeStartupParams& params) {
    release_dropped();
    if (gDropped.get() != nullptr) return EStartup::HeldByDropped;
    if (gRuntime.holder != nullptr) return EStartup::AlreadyStarted;
    startup_refusal::clear();
    gRuntime.holder = &bridge;
    gRuntime.thread = std::this_thread::get_id();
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
    if (dropped == nullptr || !on_startup_thread()) return;
    shutdown(*dropped);
    gDropped.clear();
}

void at_exit() {
    release_dropped();
    report_parked_leaks();
}

bool holds_runtime(const GPUBridge& bridge) { return gRuntime.holder == &bridge; }

bool on_startup_thread() { return gRuntime.holder == nullptr || gRuntime.thread == std::this_thread::get_id(); }

uint32_t cuda_ordinal() { return gRuntime.ordinal; }

Allocator* started_allocator() { return gRuntime.holder != nullptr ? memory_globals::get_system_allocator() : nullptr; }

uint64_t startup_generation() { return gRuntime.generation; }

}  // namespace vorn::renderer_module
