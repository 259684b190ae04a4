// What sorting meshlet instances into the four draw batches costs: the batch
// pass on this machine's Vulkan driver, timed by the rendering profiler's
// Batch scope around its four dispatches, against std::stable_sort of the
// instance indices by the same 2-bit batch key on one CPU core, in the same
// run. Both produce the same order (a stable partition), which is checked.
// Target: the GPU pass at most 2x the sort.
// Usage: vorn_bench_batch_pass [instances] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "renderer/batch_pass.h"
#include "renderer/global_render_resources.h"
#include "renderer/rendering_profiler.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/batch_shared.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

// Instance records with flags drawn at random over the four batches.
std::vector<gpu::GPUInstance> make_instances(uint32_t count) {
    // A fixed seed gives every run the same flags, so timings and the order check stay comparable
    // from run to run.
    std::mt19937 random(24);
    std::vector<gpu::GPUInstance> instances(count);
    // Only the low three bits of each draw become the flags, so they range 0 to 7. The first field
    // groups sixteen consecutive records: i = 35 gives 2.
    for (uint32_t i = 0; i < count; ++i) instances[i] = {i / 16, i, -1, uint32_t(random() & 7u), 0};
    return instances;
}

// Device-local buffers that this bench fills and reads only through copies, as upload and
// read_back do.
GraphicsBuffer* device_buffer(GraphicsDevice* device, uint64_t bytes, EBufferFlags flags, const char* name) {
    return create_buffer(device, bytes, 4, EBufferUsage::DeviceLocal, flags, name);
}

// The staging buffer is exactly the size of the data. It is destroyed only after submit_and_wait
// returns, because the GPU reads it during the copy.
void upload(GraphicsDevice* device, CommandQueue* queue, CommandBuffer* commands, GraphicsBuffer* target, const void* data,
            uint64_t bytes) {
    GraphicsBuffer* staging = create_buffer(device, bytes, 4, EBufferUsage::Upload, EBufferFlags::None, "staging");
    set_buffer_data(staging, data, bytes, 0);
    cmdb_reset(commands);
    cmdb_copy_buffer(commands, staging, 0, target, 0, bytes);
    cmdb_close(commands);
    submit_and_wait(queue, commands);
    destroy_buffer(staging);
}

// Reads the first count 32-bit words of source. For example, 1,000,000 instances copy 4,000,000
// bytes. The map happens after the wait, so the copy has finished.
std::vector<uint32_t> read_back(GraphicsDevice* device, CommandQueue* queue, CommandBuffer* commands, GraphicsBuffer* source,
                                uint32_t count) {
    const uint64_t bytes = uint64_t(count) * 4;
    GraphicsBuffer* readback = create_buffer(device, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_reset(commands);
    cmdb_copy_buffer(commands, source, 0, readback, 0, bytes);
    cmdb_close(commands);
    submit_and_wait(queue, commands);
    std::vector<uint32_t> values(count);
    std::memcpy(values.data(), map_buffer(readback), bytes);
    unmap_buffer(readback);
    destroy_buffer(readback);
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults are 1,000,000 instances and 7 rounds. With 0 rounds, median returns 0.0 and the
    // ratio guard below prints 0.
    const uint32_t count = argc > 1 ? uint32_t(std::atoi(argv[1])) : 1000000u;
    const uint32_t rounds = argc > 2 ? uint32_t(std::atoi(argv[2])) : 7u;
    // Memory globals come first, because the allocator is fetched from them. The backend is set
    // before create_device picks a device.
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    Allocator* allocator = memory_globals::get_system_allocator();
    GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
    CommandQueue* queue = get_queue(device, ECommandBufferType::Graphics, 0);
    CommandBuffer* commands = create_command_buffer(device, ECommandBufferType::Graphics);
    ShaderLibrary::create_instance(allocator);
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    ShaderLibrary::get_instance()->load();

    {
        // The block scope ends these objects' lifetimes before the shader library, command buffer
        // and device below are destroyed.
        GlobalRenderResources globals(allocator);
        globals.startup(device, VORN_BUILT_ASSETS_DIR, 64, 64);
        TransientPool pool(allocator);
        pool.init(device, 64, 64);
        BatchPass pass(allocator);
        pass.init(device);
        RenderingProfiler profiler(allocator);
        profiler.init(device);

        const std::vector<gpu::GPUInstance> instances = make_instances(count);
        GraphicsBuffer* instanceBuffer = device_buffer(device, uint64_t(count) * sizeof(gpu::GPUInstance), EBufferFlags::None, "instances");
        GraphicsBuffer* drawRecords = device_buffer(device, kBatchDrawRecordBufferBytes, EBufferFlags::IndirectArguments, "draw records");
        GraphicsBuffer* indirection = device_buffer(device, gpu::batch_indirection_bytes(count), EBufferFlags::None, "indirection");
        // The instances are uploaded once and never change, so every round classifies the same
        // input.
        upload(device, queue, commands, instanceBuffer, instances.data(), uint64_t(count) * sizeof(gpu::GPUInstance));
        gpu::GlobalConstants constants = {};
        // Apart from the instance count, the constants stay zeroed.
        constants.instanceCount = count;

        std::vector<double> gpuTimes, cpuTimes, submitTimes;
        for (uint32_t round = 0; round < rounds; ++round) {
            profiler.new_frame();
            const Clock::time_point start = Clock::now();
            cmdb_reset(commands);
            // The constants are uploaded before the Batch scope opens, so only classify falls
            // inside the GPU timing.
            globals.upload_global_constants(commands, constants);
            profiler.begin_gpu_scope(commands, EGPUScope::Batch);
            pass.classify(count, instanceBuffer, globals.global_constants(), pool, commands, drawRecords, indirection);
            profiler.end_gpu_scope(commands, EGPUScope::Batch);
            cmdb_close(commands);
            submit_and_wait(queue, commands);
            // This wall-clock time covers recording, submission and the wait, not the GPU pass
            // alone.
            submitTimes.push_back(milliseconds_since(start));
            // The frame ends after the wait, so the Batch scope's timing is read from a completed
            // submission. The duration is divided by 1000 for the milliseconds the report prints.
            profiler.end_frame();
            gpuTimes.push_back(double(profiler.get_gpu_timing(uint32_t(EGPUScope::Batch)).duration) / 1000.0);
        }

        // One core: indices sorted stably by the batch of their flags.
        std::vector<uint32_t> keys(count), sorted(count);
        // The keys are computed outside the timed loop, so only the sort itself is measured.
        for (uint32_t i = 0; i < count; ++i) keys[i] = gpu::batch_of_instance_flags(instances[i].flags);
        for (uint32_t round = 0; round < rounds; ++round) {
            // Refilling the index list with 0..count-1 makes every round sort the same unsorted
            // input, not the previous round's result.
            std::iota(sorted.begin(), sorted.end(), 0u);
            const Clock::time_point start = Clock::now();
            // A stable sort keeps ascending indices within equal keys. For example, keys [2,0,2,1]
            // give [1,3,0,2], which is the order the GPU partition is checked against.
            std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
            cpuTimes.push_back(milliseconds_since(start));
        }

        // This compares the indirection buffer left by the last GPU round with the last sort. Both
        // hold count values.
        const bool same = read_back(device, queue, commands, indirection, count) == sorted;
        const double gpu = median(gpuTimes), cpu = median(cpuTimes);
        std::printf("batch pass, %u meshlet instances, median of %u rounds\n", count, rounds);
        std::printf("  GPU batch pass (profiler scope): %9.2f ms  (submit and wait %.2f ms)\n", gpu, median(submitTimes));
        std::printf("  std::stable_sort, one core:      %9.2f ms\n", cpu);
        // Guards against dividing by a zero sort median.
        std::printf("  ratio GPU / sort:                %9.2f  (target <= 2)\n", cpu > 0.0 ? gpu / cpu : 0.0);
        std::printf("  same order as the sort:          %s\n", same ? "yes" : "NO");

        // The buffers are destroyed before the subsystems shut down, and the subsystems shut down
        // in reverse of their init order.
        destroy_buffer(instanceBuffer);
        destroy_buffer(drawRecords);
        destroy_buffer(indirection);
        profiler.shutdown();
        pass.shutdown();
        pool.shutdown();
        globals.shutdown();
    }

    // Teardown mirrors the setup above in reverse: library, command buffer, device, backend, then
    // memory globals.
    ShaderLibrary::destroy_instance();
    destroy_command_buffer(commands);
    destroy_device(device);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return 0;
}
