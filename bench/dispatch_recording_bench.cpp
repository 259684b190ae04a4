// What 1,000 compute dispatches cost on this machine: recording them (each
// with its constant buffer and storage buffer bound by name, so every
// dispatch writes a fresh descriptor-set group), and submitting the recording
// and waiting for it. Usage: vorn_bench_dispatch_recording [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/shader_library.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "tests/gfx/shaders/test_records.h"
#include "tests/gfx/shaders/test_shader_ids.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

// The printed times are per this many dispatches.
constexpr uint32_t kDispatches = 1000;

double microseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// main keeps rounds at least 1, so the vectors passed here are never empty. For an even count this
// takes the upper middle element.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(uint32_t rounds) {
    Allocator* system = memory_globals::get_system_allocator();
    ShaderLibrary* library = make_new<ShaderLibrary>(system, system);
    library->set_directory(VORN_TEST_SHADER_LIBRARY_DIR);
    // The device is created only if the library loads. Otherwise the short-circuit leaves device
    // null.
    GraphicsDevice* device = library->load() ? create_device(EDeviceSelection::BestDevice, 0) : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "no shader library or no device\n");
        make_delete(system, library);
        return 1;
    }
    CommandQueue* queue = get_queue(device, ECommandBufferType::Graphics, 0);
    CommandBuffer* commands = create_command_buffer(device, ECommandBufferType::Graphics);
    ComputeShader* shader = create_compute_shader(device, library->get_shader(test::kTestShaderFillBuffer));
    ConstantBuffer* params = create_constant_buffer(device, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
    gpu::FillParams fill = {64, 1, 1, 0};
    set_constant_buffer_data(params, &fill, sizeof(fill));
    // 64 * 4 bytes: room for 64 four-byte values.
    GraphicsBuffer* output = create_buffer(device, 64 * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "output");

    std::vector<double> recording, submitting;
    // Round 0 grows the descriptor-set ring to its working size; it is not counted.
    for (uint32_t round = 0; round <= rounds; ++round) {
        // Start is taken before cmdb_reset, so the reset counts as recording.
        Clock::time_point start = Clock::now();
        cmdb_reset(commands);
        for (uint32_t i = 0; i < kDispatches; ++i) {
            cmdb_set_compute_shader_cbuffer(commands, shader, "_FillCB", params);
            cmdb_set_compute_shader_buffer(commands, shader, "_OutputBuffer", output);
            cmdb_dispatch(commands, shader, 1, 1, 1, true);
        }
        cmdb_close(commands);
        // Taken after cmdb_close, so closing counts as recording.
        Clock::time_point recorded = Clock::now();
        submit_command_buffer(queue, commands);
        // Submission and the wait are timed together, from the end of recording to the queue going
        // idle.
        wait_for_queue(queue);
        Clock::time_point done = Clock::now();
        // Round 0 is still recorded and submitted in full, so it warms up before its times are
        // dropped.
        if (round == 0) continue;
        recording.push_back(microseconds(start, recorded));
        submitting.push_back(microseconds(recorded, done));
    }

    uint32_t nameLength = 0;
    std::printf("device: %s\n", get_device_name(device, &nameLength));
    std::printf("per %u dispatches (median of %u rounds):\n", kDispatches, rounds);
    std::printf("  recording (two bindings + dispatch each): %10.1f us\n", median(recording));
    std::printf("  submit and wait:                          %10.1f us\n", median(submitting));

    // Resources are destroyed before the device that created them, and the library only after the
    // device.
    destroy_buffer(output);
    destroy_constant_buffer(params);
    destroy_compute_shader(shader);
    destroy_command_buffer(commands);
    destroy_device(device);
    make_delete(system, library);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Non-numeric or negative arguments clamp to 1 round. Without an argument the default is 20.
    uint32_t rounds = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 20;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    // The backend must be set before run creates the device.
    if (!GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan))) return 1;
    int result = run(rounds);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return result;
}
