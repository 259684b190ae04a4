// Where an encoded frame's time goes: the engine object behind the encoder
// module encodes raw frames already in CUDA memory, and each frame's wall
// time is split at the command-buffer resets of its three GPU steps:
//   copy-in     the CUDA copy into the shared input buffer and its sync
//   conversion  the sRGB to NV12 dispatch and the copy into the picture
//   encode      the encode submission, of which the platform layer's
//               emulated coder reports its own coding time
//   read-back   the bitstream copy to host memory
// Run by bench/video_encode_bench.py, under the emulations' environment.
// Usage: vorn_bench_video_encode_stages <frames.rgb> <width> <height> <bitrate> <gop>
// Prints one line: "stages_ms copy_in=... conversion=... encode=... coding=... read_back=... total=..."
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_timing.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/graphics_api.h"
#include "python/encoder/gpu_video_encoder.h"
#include "tests/support/video_emulation.h"

namespace {

using namespace vorn;
using bench::Clock;
using test::VideoEmulation;

// The moments of the current frame's command-buffer resets, taken through a
// wrapper in the graphics entry table.
std::vector<Clock::time_point> gResets;
void (*gReset)(CommandBuffer*) = nullptr;
void timed_reset(CommandBuffer* commandBuffer) {
    gResets.push_back(Clock::now());
    gReset(commandBuffer);
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int run(const char* path, uint32_t width, uint32_t height, uint32_t bitrate, uint32_t gop) {
    Allocator* allocator = memory_globals::get_system_allocator();
    Vector<uint8_t> frames(allocator);
    const uint32_t frameBytes = width * height * 3;
    if (read_binary_file(path, frames, UINT64_MAX) != 0 || frames.empty() || frames.size() % frameBytes != 0) {
        std::fprintf(stderr, "%s does not hold %ux%u RGB frames\n", path, width, height);
        return 1;
    }
    const uint32_t count = frames.size() / frameBytes;
    if (!init_cuda()) return 1;
    CudaDevice* cuda = create_cuda_device(0);
    const CUdeviceptr device = cuda != nullptr ? cuda_alloc(cuda, frames.size()) : 0;
    if (device == 0 || !copy_host_to_device(device, frames.data(), frames.size())) return 1;
    synchronize_cuda_device(cuda);

    VideoEncoderStartupParams params;
    params.frameWidth = width;
    params.frameHeight = height;
    params.bitrate = bitrate;
    params.gopSize = gop;
    params.cudaContext = cuda;
    GPUVideoEncoder encoder;
    if (!encoder.startup(params, VORN_BUILT_ASSETS_DIR)) return 1;
    gReset = GraphicsAPI::get_entry_table().cmdb_reset;
    detail::gGraphicsAPI.mSlots.cmdb_reset = timed_reset;

    VideoEmulation emulation(VORN_VULKAN_LAYER_LIBRARY);
    std::vector<uint8_t> output(encoder.max_buffer_size());
    double copyIn = 0, conversion = 0, encode = 0, readBack = 0, total = 0;
    // The first frame warms up the pipelines and the session.
    for (uint32_t i = 0; i <= count; ++i) {
        if (i == 1) emulation.clear_logs();
        gResets.clear();
        const Clock::time_point start = Clock::now();
        const CUdeviceptr frame = device + uint64_t(i % count) * frameBytes;
        const uint32_t bytes = encoder.encode_frame_srgb_to_cpu(frame, uint64_t(uintptr_t(output.data())));
        const Clock::time_point end = Clock::now();
        if (bytes == 0 || gResets.size() != 3) {
            std::fprintf(stderr, "frame %u was not encoded\n", i);
            return 1;
        }
        if (i == 0) continue;
        copyIn += ms(start, gResets[0]);
        conversion += ms(gResets[0], gResets[1]);
        encode += ms(gResets[1], gResets[2]);
        readBack += ms(gResets[2], end);
        total += ms(start, end);
    }
    double coding = 0;
    for (const VideoEmulationEncode& record : emulation.encodes()) coding += record.codingMicroseconds / 1000.0;

    detail::gGraphicsAPI.mSlots.cmdb_reset = gReset;
    encoder.shutdown();
    cuda_free(cuda, device);
    destroy_cuda_device(cuda);
    std::printf("stages_ms copy_in=%.3f conversion=%.3f encode=%.3f coding=%.3f read_back=%.3f total=%.3f\n", copyIn / count,
                conversion / count, encode / count, emulation.loaded() ? coding / count : 0.0, readBack / count, total / count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <frames.rgb> <width> <height> <bitrate> <gop>\n", argv[0]);
        return 2;
    }
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator());
    const int status = run(argv[1], uint32_t(std::atoi(argv[2])), uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])),
                           uint32_t(std::atoi(argv[5])));
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
