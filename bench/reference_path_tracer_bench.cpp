// The reference path tracer on this machine's device: one scene file's
// first camera rendered at each sample count given, after one warm-up frame
// (pipeline and first-touch costs), each frame timed from recording to the
// end of its submission. The linear radiance of each frame is written as
// raw little-endian float RGB, row by row from the top, to
// <prefix>_<spp>.rgb. bench/reference_path_tracer_vs_mitsuba.py drives it.
// Usage: vorn_bench_reference_path_tracer <scene.json> <output prefix> <spp>...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/colour_packing.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/reference_path_tracer_pass.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "scene/scene_instance.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::milliseconds_since;

struct Renderer {
    GraphicsDevice* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* commands = nullptr;
    RenderingScene* scene = nullptr;
    GlobalRenderResources* globals = nullptr;
    TransientPool* pool = nullptr;
    ReferencePathTracerPass* pass = nullptr;
    uint32_t width = 0, height = 0;
};

gpu::GlobalConstants constants_of(const Renderer& r) {
    gpu::GlobalConstants c = {};
    c.cameraSlot = 0;
    c.lightCount = r.scene->lights().lights().size();
    c.entityCount = r.scene->entities().size();
    c.instanceCount = r.scene->instances().size();
    c.globalFlags = 3;
    c.envMapIndex = r.scene->lights().env_lights().empty() ? -1 : 0;
    c.viewport = {float(r.width), float(r.height), 1.0f / float(r.width), 1.0f / float(r.height)};
    return c;
}

// One frame at the sample count; its time in milliseconds and its radiance.
double render(Renderer& r, uint32_t spp, uint32_t frame, std::vector<float>& radiance) {
    GPUCamera& camera = r.scene->cameras().edit_camera(0);
    camera.spp = uint16_t(spp);
    camera.set_frame_index(frame);
    TransientResource colour = r.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RG11B10_Float, 1);
    TransientResource gbuffer0 = r.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RG32_UINT, 1);
    TransientResource depth = r.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, false, EFormat::D32_Float, 1);
    TransientResource coverage = r.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RG8_UNORM, 1);
    const Clock::time_point start = Clock::now();
    cmdb_reset(r.commands);
    r.scene->cameras().upload_all(r.commands);
    r.globals->upload_global_constants(r.commands, constants_of(r));
    r.pass->execute(*r.scene, *r.globals, *r.pool, r.width, r.height, uint16_t(spp), r.commands, colour.texture(), gbuffer0.texture(),
                    depth.texture(), coverage.texture());
    cmdb_close(r.commands);
    submit_and_wait(r.queue, r.commands);
    const double ms = milliseconds_since(start);

    const uint64_t bytes = uint64_t(r.width) * r.height * 4;
    GraphicsBuffer* readback = create_buffer(r.device, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_reset(r.commands);
    cmdb_copy_texture_to_buffer(r.commands, colour.texture(), 0, 0, readback, 0);
    cmdb_close(r.commands);
    submit_and_wait(r.queue, r.commands);
    const uint32_t* words = static_cast<const uint32_t*>(map_buffer(readback));
    radiance.clear();
    for (uint64_t i = 0; words != nullptr && i < uint64_t(r.width) * r.height; ++i) {
        const float3 rgb = r11g11b10f_to_float3(words[i]);
        radiance.insert(radiance.end(), {rgb.x, rgb.y, rgb.z});
    }
    if (words != nullptr) unmap_buffer(readback);
    destroy_buffer(readback);
    for (TransientResource* image : {&colour, &gbuffer0, &depth, &coverage}) r.pool->release(*image);
    return ms;
}

int run(const char* scenePath, const std::string& prefix, const std::vector<uint32_t>& samples) {
    Allocator* system = memory_globals::get_system_allocator();
    StringCache::create_instance(system, 0u);
    ShaderLibrary::create_instance(system);
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    Renderer r;
    r.device = ShaderLibrary::get_instance()->load() ? create_device(EDeviceSelection::BestDevice, 0) : nullptr;
    if (r.device == nullptr || !has_device_capabilities(r.device, EDeviceCapability::RayTracing)) {
        std::fprintf(stderr, "no shader library or no ray-tracing device\n");
        return 1;
    }
    AssetDB::startup(system, VORN_BUILT_ASSETS_DIR, r.device, nullptr);
    r.queue = get_queue(r.device, ECommandBufferType::Graphics, 0);
    r.commands = create_command_buffer(r.device, ECommandBufferType::Graphics);
    SceneInstance* instance = create_scene_instance(scenePath, system);
    if (instance == nullptr) {
        std::fprintf(stderr, "%s did not load\n", scenePath);
        return 1;
    }
    r.scene = make_new<RenderingScene>(system, system);
    r.scene->init(r.device);
    r.scene->build(*instance);
    r.scene->upload(r.queue, r.commands);
    const GPUCamera& camera = r.scene->cameras().get_camera(0);
    r.width = camera.width;
    r.height = camera.height;
    r.globals = make_new<GlobalRenderResources>(system, system);
    r.globals->startup(r.device, VORN_BUILT_ASSETS_DIR, r.width, r.height);
    r.globals->compute_fgd(r.queue, r.commands);
    r.pool = make_new<TransientPool>(system, system);
    r.pool->init(r.device, r.width, r.height);
    r.pass = make_new<ReferencePathTracerPass>(system, system);
    r.pass->init(r.device);

    uint32_t nameLength = 0;
    std::printf("device: %s\n", get_device_name(r.device, &nameLength));
    std::vector<float> radiance;
    render(r, 1, 0, radiance);  // warm-up
    uint32_t frame = 1;
    for (uint32_t spp : samples) {
        const double ms = render(r, spp, frame++, radiance);
        const std::string path = prefix + "_" + std::to_string(spp) + ".rgb";
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(radiance.data(), sizeof(float), radiance.size(), file);
            std::fclose(file);
        }
        std::printf("spp %u ms %.3f file %s\n", spp, ms, path.c_str());
        std::fflush(stdout);
    }

    r.pass->shutdown();
    make_delete(system, r.pass);
    r.pool->shutdown();
    make_delete(system, r.pool);
    r.globals->shutdown();
    make_delete(system, r.globals);
    r.scene->shutdown();
    make_delete(system, r.scene);
    instance->destroy();
    destroy_command_buffer(r.commands);
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_device(r.device);
    StringCache::destroy_instance();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <scene.json> <output prefix> <spp>...\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> samples;
    for (int i = 3; i < argc; ++i) samples.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
    using namespace vorn;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    if (!GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan))) return 1;
    const int status = run(argv[1], argv[2], samples);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
