// A path tracer on this machine's device through the renderer's frame loop:
// one scene file's first camera rendered in RefPathTracer (the default) or
// FastPathTracer mode at each sample count given, after one warm-up frame
// (pipeline and first-touch costs). Each sample count renders [frames]
// consecutive frames (the camera's frame index advancing, so each samples
// anew), each timed from the call of render_frame to its return, in wall
// clock and in the process's CPU time (the driver's threads included, which
// a shared machine's load moves less); the printed times are their medians. The camera's sensor is made neutral (exposure 1, no
// noise, vignette or tone mapping) and the frame target holds floats, so the
// mean over the frames of what the frame loop delivers is the linear
// radiance: it is written as raw little-endian float RGB, row by row from the
// top, to <prefix>_<spp>.rgb. bench/reference_path_tracer_vs_mitsuba.py
// drives it.
// Usage: vorn_bench_reference_path_tracer <scene.json> <output prefix> [--fast] [--frames N] <spp>...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/renderer.h"
#include "shaders/shared/tone_mapping_shared.h"
#include "tests/renderer/neutral_camera.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;
using bench::process_cpu_milliseconds;

struct Options {
    const char* scenePath = nullptr;
    std::string prefix;
    ERenderMode mode = ERenderMode::RefPathTracer;
    uint32_t frames = 1;
    std::vector<uint32_t> samples;
};

// The camera's linear radiance (no tone mapping) at the sample count; the
// records go up whole.
void neutral_camera(Renderer& renderer, uint32_t spp) {
    CameraManager& cameras = renderer.rendering_scene().cameras();
    GPUCamera& camera = cameras.edit_camera(0);
    test::make_unit_exposure(camera);
    camera.toneMapping = gpu::kToneMapperOff;
    camera.spp = uint16_t(spp);
    CommandBuffer* commands = renderer.command_buffer();
    cmdb_reset(commands);
    cameras.upload_all(commands);
    cmdb_close(commands);
    submit_and_wait(renderer.queue(), commands);
}

// Adds the frame's linear radiance (RGBA floats of "ColorRT") to sum.
bool add_frame(Renderer& renderer, GraphicsBuffer* readback, uint32_t width, uint32_t height, std::vector<double>& sum) {
    CommandBuffer* commands = renderer.command_buffer();
    cmdb_reset(commands);
    cmdb_copy_texture_to_buffer(commands, renderer.color_target(), 0, 0, readback, 0);
    cmdb_close(commands);
    submit_and_wait(renderer.queue(), commands);
    const float* texels = static_cast<const float*>(map_buffer(readback));
    if (texels == nullptr) return false;
    // The target is the renderer's viewport, the camera's image its top-left corner.
    const uint32_t stride = renderer.width();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c) sum[(size_t(y) * width + x) * 3 + c] += texels[(size_t(y) * stride + x) * 4 + c];
    unmap_buffer(readback);
    return true;
}

int run(const Options& options) {
    Allocator* system = memory_globals::get_system_allocator();
    StringCache::create_instance(system, 0u);
    ShaderLibrary::create_instance(system);
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    GraphicsDevice* device = ShaderLibrary::get_instance()->load() ? create_device(EDeviceSelection::BestDevice, 0) : nullptr;
    if (device == nullptr || !has_device_capabilities(device, EDeviceCapability::RayTracing)) {
        std::fprintf(stderr, "no shader library or no ray-tracing device\n");
        if (device != nullptr) destroy_device(device);
        ShaderLibrary::destroy_instance();
        StringCache::destroy_instance();
        return 1;
    }
    AssetDB::startup(system, VORN_BUILT_ASSETS_DIR, device, nullptr);
    SceneInstance* scene = create_scene_instance(options.scenePath, system);
    int status = 0;
    Renderer* renderer = nullptr;
    if (scene == nullptr || scene->cameras.size() == 0) {
        std::fprintf(stderr, "%s did not load, or has no camera\n", options.scenePath);
        status = 1;
    } else {
        const uint32_t width = scene->cameras[0]->camera.resolution.x, height = scene->cameras[0]->camera.resolution.y;
        renderer = make_new<Renderer>(system, system);
        if (!renderer->startup({device, width, height, EFormat::RGBA32_Float}, VORN_BUILT_ASSETS_DIR) || !renderer->load_scene(scene)) {
            std::fprintf(stderr, "the renderer did not start or load the scene\n");
            status = 1;
        } else {
            renderer->settings().renderMode = uint32_t(options.mode);
            uint32_t nameLength = 0;
            std::printf("device: %s\n", get_device_name(device, &nameLength));
            GraphicsBuffer* readback =
                create_buffer(device, uint64_t(width) * height * 16, 16, EBufferUsage::Readback, EBufferFlags::None, "readback");
            neutral_camera(*renderer, 1);
            renderer->render_frame(0);  // warm-up
            std::vector<double> sum;
            for (uint32_t spp : options.samples) {
                neutral_camera(*renderer, spp);
                sum.assign(size_t(width) * height * 3, 0.0);
                std::vector<double> times, cpuTimes;
                for (uint32_t frame = 0; frame < options.frames && status == 0; ++frame) {
                    const Clock::time_point start = Clock::now();
                    const double cpuStart = process_cpu_milliseconds();
                    const ERenderResult result = renderer->render_frame(0);
                    times.push_back(milliseconds_since(start));
                    cpuTimes.push_back(process_cpu_milliseconds() - cpuStart);
                    if (result != ERenderResult::Rendered || !add_frame(*renderer, readback, width, height, sum)) {
                        std::fprintf(stderr, "a frame at %u spp was not rendered\n", spp);
                        status = 1;
                    }
                }
                if (status != 0) break;
                std::vector<float> radiance(sum.size());
                for (size_t i = 0; i < sum.size(); ++i) radiance[i] = float(sum[i] / options.frames);
                const std::string path = options.prefix + "_" + std::to_string(spp) + ".rgb";
                if (FILE* file = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(radiance.data(), sizeof(float), radiance.size(), file);
                    std::fclose(file);
                }
                std::printf("spp %u ms %.3f cpu_ms %.3f frames %u file %s\n", spp, median(times), median(cpuTimes), options.frames,
                            path.c_str());
                std::fflush(stdout);
            }
            destroy_buffer(readback);
        }
    }
    if (renderer != nullptr) {
        renderer->unload_scene();
        renderer->shutdown();
        make_delete(system, renderer);
    }
    if (scene != nullptr) scene->destroy();
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_device(device);
    StringCache::destroy_instance();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fast") == 0) {
            options.mode = ERenderMode::FastPathTracer;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            options.frames = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (options.scenePath == nullptr) {
            options.scenePath = argv[i];
        } else if (options.prefix.empty()) {
            options.prefix = argv[i];
        } else {
            options.samples.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
        }
    }
    if (options.samples.empty() || options.frames == 0) {
        std::fprintf(stderr, "usage: %s <scene.json> <output prefix> [--fast] [--frames N] <spp>...\n", argv[0]);
        return 2;
    }
    using namespace vorn;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    if (!GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan))) return 1;
    const int status = run(options);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
