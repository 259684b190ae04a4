// The GPU bridge's frame without Python: GPUBridge::render_frame of a scene
// camera, and its two parts, the rendering server's frame (the render and
// the RGB8 pack) and the bridge's device-to-device copy of the packed frame
// into its CUDA output. Run it under the CUDA emulation where the machine
// has no driver, on the scene the Python module renders, to set the
// module's render_frame beside it.
//
//   vorn_bench_gpu_bridge SCENE WIDTH HEIGHT MODE [ROUNDS]
//
// Prints "name milliseconds" lines of medians over the rounds; the bridge's
// frame also in CPU time of the whole process (the driver's threads
// included), which other work on a shared machine disturbs less than the
// wall-clock time, and "gpu_scope_ms NAME milliseconds" lines of the
// profiler's GPU scopes of that frame (where the time goes).

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "python/renderer/gpu_bridge.h"
#include "renderer/profiler_scopes.h"
#include "renderer/rendering_server.h"

using namespace vorn;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SCENE WIDTH HEIGHT MODE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const uint32_t width = uint32_t(std::atoi(argv[2])), height = uint32_t(std::atoi(argv[3]));
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 30;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator());
    CudaDevice* cuda = init_cuda() ? create_cuda_device(0) : nullptr;
    int status = 1;
    {
        GPUBridge bridge;
        BridgeStartupParams params;
        params.maxViewportWidth = width;
        params.maxViewportHeight = height;
        params.renderMode = uint32_t(std::atoi(argv[4]));
        params.cudaContext = cuda;
        if (cuda != nullptr && bridge.startup(params, VORN_BUILT_ASSETS_DIR) && bridge.load_scene_from_file(argv[1])) {
            const uint32_t bytes = width * height * 3;
            std::vector<double> frame, frameCpu, server, copy, scopes[kGPUScopeCount];
            const RenderingProfiler& profiler = bridge.server()->renderer().profiler();
            for (int i = 0; i < rounds + 3; ++i) {
                bridge.update();
                const std::clock_t cpuStart = std::clock();
                bench::Clock::time_point start = bench::Clock::now();
                const bool rendered = bridge.render_frame(0) != 0;
                const double frameMs = bench::milliseconds_since(start);
                const double frameCpuMs = 1e3 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
                double scopeMs[kGPUScopeCount];
                for (uint32_t s = 0; s < kGPUScopeCount; ++s) {
                    const ProfilerTiming timing = profiler.get_gpu_timing(s);
                    scopeMs[s] = timing.is_valid() ? double(timing.duration) / 1000.0 : -1.0;
                }
                start = bench::Clock::now();
                bridge.server()->render_frame(0);
                const double serverMs = bench::milliseconds_since(start);
                start = bench::Clock::now();
                copy_external_memory_to_device(bridge.color_import(), bridge.output(), bytes);
                synchronize_cuda_device(cuda);
                const double copyMs = bench::milliseconds_since(start);
                if (!rendered) break;
                // The first frames build pipelines and structures.
                if (i < 3) continue;
                frame.push_back(frameMs);
                frameCpu.push_back(frameCpuMs);
                for (uint32_t s = 0; s < kGPUScopeCount; ++s)
                    if (scopeMs[s] >= 0.0) scopes[s].push_back(scopeMs[s]);
                server.push_back(serverMs);
                copy.push_back(copyMs);
            }
            if (frame.size() == size_t(rounds)) {
                std::printf("bridge_render_frame_ms %.4f\n", bench::median(frame));
                std::printf("bridge_render_frame_cpu_ms %.4f\n", bench::median(frameCpu));
                std::printf("server_render_frame_ms %.4f\n", bench::median(server));
                std::printf("bridge_copy_ms %.4f\n", bench::median(copy));
                for (uint32_t s = 0; s < kGPUScopeCount; ++s)
                    if (!scopes[s].empty())
                        std::printf("gpu_scope_ms %s %.4f\n", gpu_scope_short_name(EGPUScope(s)), bench::median(scopes[s]));
                status = 0;
            }
        }
        bridge.shutdown();
    }
    destroy_cuda_device(cuda);
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
