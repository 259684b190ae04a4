// What the engine's frame loop and picking cost beyond the GPU round trips
// they are made of, on this machine's Vulkan driver: render_frame of a scene
// without instances (three submit-and-wait steps and the recording around
// them) against three bare submit-and-wait round trips of an empty command
// buffer, and pick_pixel (one round trip and a read-back) against one, all
// on the rendering server's queue in the same run.
// Targets: render_frame at most 1.5x the three round trips, pick_pixel at
// most 2x the one.
// Usage: vorn_bench_engine_frame [rounds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "renderer/rendering_server.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

std::string write_scene(const std::string& directory, const char* name, const char* instances) {
    const std::string path = directory + "/" + name;
    std::ofstream(path) << R"({"version": 1, "instance_array": [)" << instances
                        << R"(], "camera_array": [{"resolution": [64, 64], "near_plane": 0.5, "far_plane": 50}]})";
    return path;
}

// The medians of a step and of its baseline, timed alternately round by
// round so that the machine's load falls on both alike, and the median of
// their per-round ratios.
struct Comparison {
    double step = 0.0;      // microseconds
    double baseline = 0.0;  // microseconds
    double ratio = 0.0;
};

template <class Step, class Baseline>
Comparison compare(uint32_t rounds, Step&& step, Baseline&& baseline) {
    std::vector<double> steps, baselines, ratios;
    for (uint32_t i = 0; i < rounds; ++i) {
        Clock::time_point start = Clock::now();
        step();
        steps.push_back(milliseconds_since(start) * 1000.0);
        start = Clock::now();
        baseline();
        baselines.push_back(milliseconds_since(start) * 1000.0);
        ratios.push_back(steps.back() / baselines.back());
    }
    return {median(steps), median(baselines), median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t rounds = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 200;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator, 0u);

    char directory[] = "/tmp/vorn_bench_engine_XXXXXX";
    if (mkdtemp(directory) == nullptr) return 1;
    const std::string empty = write_scene(directory, "empty.json", "");
    const std::string boxed = write_scene(
        directory, "box.json", R"({"instance_type": "primitive", "primitive_type": "box", "position": [0, 0, -4], "scale": [2, 2, 2]})");

    RenderingServer* server = make_new<RenderingServer>(allocator, allocator);
    RenderingServerStartupDesc desc;
    desc.maxViewportWidth = desc.maxViewportHeight = 64;
    desc.resourcesDirectory = VORN_BUILT_ASSETS_DIR;
    desc.featureFlags = kFeatureInterop;
    int status = 0;
    if (!server->startup(desc) || !server->load_scene(empty.c_str())) {
        std::fprintf(stderr, "the rendering server did not start\n");
        status = 1;
    } else {
        Renderer& renderer = server->renderer();
        CommandBuffer* commands = create_command_buffer(server->device(), ECommandBufferType::Graphics);
        auto round_trip = [&] {
            cmdb_reset(commands);
            cmdb_close(commands);
            submit_and_wait(renderer.queue(), commands);
        };
        // The same three round trips carrying the GPU timestamp scopes such
        // a frame opens (three in pre-render, one each in render and
        // post-render), read back after: what the profiler costs the driver.
        TimestampQuery* queries[5] = {};
        for (TimestampQuery*& query : queries) query = create_timestamp_query(server->device());
        auto timed_trip = [&](uint32_t first, uint32_t count) {
            cmdb_reset(commands);
            for (uint32_t i = first; i < first + count; ++i) cmdb_begin_timestamp_query(commands, queries[i]);
            for (uint32_t i = first + count; i-- > first;) cmdb_end_timestamp_query(commands, queries[i]);
            cmdb_close(commands);
            submit_and_wait(renderer.queue(), commands);
        };
        auto timed_trips = [&] {
            timed_trip(0, 3);
            timed_trip(3, 1);
            timed_trip(4, 1);
            uint64_t begin, end, duration;
            for (TimestampQuery* query : queries) get_timestamp_query_results(query, &begin, &end, &duration);
        };
        // Warm both paths up (pipelines, first allocations) before timing.
        for (int i = 0; i < 5; ++i) {
            server->interop_readback_component().set_enabled(true);
            server->render_frame(0);
            round_trip();
        }
        const Comparison frame = compare(
            rounds,
            [&] {
                server->interop_readback_component().set_enabled(true);
                server->render_frame(0);
            },
            [&] {
                round_trip();
                round_trip();
                round_trip();
            });

        const Comparison profiled = compare(
            rounds,
            [&] {
                server->interop_readback_component().set_enabled(true);
                server->render_frame(0);
            },
            timed_trips);
        for (TimestampQuery* query : queries) destroy_timestamp_query(query);

        server->load_scene(boxed.c_str());
        // An empty reference list: the box answers to no slot.
        server->set_scene_buffers(SceneBufferSet{}, Vector<SceneReference>(allocator));
        float3 position;
        SceneReference reference;
        const bool hit = server->pick_pixel(0, {32, 32}, position, reference);
        const Comparison pick = compare(rounds, [&] { server->pick_pixel(0, {32, 32}, position, reference); }, round_trip);
        destroy_command_buffer(commands);

        std::printf("engine frame loop, 64 x 64, medians of %u alternating rounds\n", rounds);
        std::printf("  render_frame, scene without instances:  %8.1f us\n", frame.step);
        std::printf("  three bare submit-and-wait round trips: %8.1f us\n", frame.baseline);
        std::printf("  ratio:                                  %8.2f  (target <= 1.5)\n", frame.ratio);
        std::printf("  the same with the frame's five GPU timestamp scopes: %8.1f us, ratio %.2f\n", profiled.baseline,
                    profiled.ratio);
        std::printf("  pick_pixel on a box:                    %8.1f us  (%s)\n", pick.step, hit ? "hit" : "MISSED");
        std::printf("  one bare submit-and-wait round trip:    %8.1f us\n", pick.baseline);
        std::printf("  ratio:                                  %8.2f  (target <= 2)\n", pick.ratio);
    }
    server->shutdown();
    make_delete(allocator, server);
    std::remove(empty.c_str());
    std::remove(boxed.c_str());
    rmdir(directory);
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
