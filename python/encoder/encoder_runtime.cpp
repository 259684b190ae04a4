#include "python/encoder/encoder_runtime.h"

#include <nanobind/nanobind.h>

#include <climits>
#include <thread>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "gfx/cuda/cuda_device.h"
#include "python/dropped_engine.h"
#include "python/fork_guard.h"

namespace vorn::encoder {

namespace {

constexpr const char* kTag = kVideoEncoderTag;

// What the holder's startup acquired, released by its shutdown.
struct Runtime {
    const GPUVideoEncoder* holder = nullptr;
    std::thread::id thread;
    CudaDevice* cuda = nullptr;
    ForkGuard process;
};
Runtime gRuntime;
DroppedEngine<GPUVideoEncoder> gDropped;
// An encoder a fork() child inherited: never shut down there (fork_guard.h).
DroppedEngine<GPUVideoEncoder> gLeftInParent;
EngineCalls gCalls;

CudaDevice* retain_cuda_device(uint64_t ordinal) {
    if (ordinal > uint64_t(INT_MAX) || !init_cuda()) return nullptr;
    return create_cuda_device(uint32_t(ordinal));
}

}  // namespace

void startup(GPUVideoEncoder& encoder, const VideoEncoderStartupParams& params) {
    release_dropped();
    if (gRuntime.holder != nullptr) {
        VORN_LOG_ERROR(kTag, gRuntime.holder == &encoder ? "startup: startup was already called; call shutdown first."
                             : gRuntime.holder == gDropped.get()
                                 ? "startup: a GPUVideoEncoder destroyed on another thread without shutdown still holds "
                                   "the module; only the thread that started it can shut it down."
                                 : "startup: another GPUVideoEncoder is started; shut it down first.");
        return;
    }
    gRuntime.holder = &encoder;
    gRuntime.thread = std::this_thread::get_id();
    gRuntime.process.started();
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator);

    gRuntime.cuda = retain_cuda_device(params.cudaDevice);
    if (gRuntime.cuda == nullptr) {
        VORN_LOG_ERROR(kTag, "startup: Failed to retain CUDA device %llu.", (unsigned long long)params.cudaDevice);
        return;
    }
    VideoEncoderStartupParams engineParams = params;
    engineParams.cudaContext = gRuntime.cuda;

    String resources(allocator);
    get_module_directory(resources);
    resources.append("/assets");
    encoder.startup(engineParams, resources.c_str());
}

void shutdown(GPUVideoEncoder& encoder) {
    if (gRuntime.holder != &encoder) {
        if (gDropped.get() != nullptr && on_startup_thread())
            release_dropped();
        else
            VORN_LOG_ERROR(kTag, "shutdown: Video Encoder not started.");
        return;
    }
    // Logs when the engine never started and carries on.
    encoder.shutdown();
    destroy_cuda_device(gRuntime.cuda);
    gRuntime.cuda = nullptr;
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    if (!memory_globals::is_leak_free()) VORN_ASSERT_FAIL("%s", "GPUVideoEncoder: Memory leak detected.");
    memory_globals::shutdown();
    gRuntime.holder = nullptr;
    gRuntime.process.stopped();
}

void drop(GPUVideoEncoder& encoder) {
    if (gRuntime.holder != &encoder) return;
    if (started_in_another_process()) {
        // The parent's engine: nothing of it is shut down here.
        if (gLeftInParent.get() == nullptr) gLeftInParent.adopt(encoder);
        return;
    }
    if (on_startup_thread()) {
        shutdown(encoder);
        return;
    }
    gRuntime.holder = &gDropped.adopt(encoder);
    VORN_LOG_WARNING(kTag,
                     "GPUVideoEncoder destroyed without shutdown on a thread other than the one that called startup: its "
                     "engine stays up until that thread calls startup or shutdown, or the interpreter exits there.");
}

void release_dropped() {
    GPUVideoEncoder* dropped = gDropped.get();
    if (dropped == nullptr || !on_startup_thread() || started_in_another_process()) return;
    shutdown(*dropped);
    gDropped.clear();
}

void at_exit() {
    // A daemon thread may still be inside a call: it parks once out of the
    // engine, and what follows must not run beside it.
    gCalls.wait_for_calls_in_flight();
    if (gCalls.parked_any()) nanobind::set_leak_warnings(false);
    release_dropped();
}

bool started_in_another_process() { return gRuntime.process.crossed_fork(); }

EngineCalls& engine_calls() { return gCalls; }

bool holds_runtime(const GPUVideoEncoder& encoder) { return gRuntime.holder == &encoder; }

bool on_startup_thread() { return gRuntime.holder == nullptr || gRuntime.thread == std::this_thread::get_id(); }

}  // namespace vorn::encoder
