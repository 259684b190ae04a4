// One rasterised frame of the Forward mode on this machine's Vulkan driver:
// batch, forward (with the MSAA resolve when the camera asks for 4x), sky
// and post-process into a 256 x 256 (or [size]) sRGB "ColorRT", then its read-back to
// host memory, submitted and waited for as the renderer does. The scene is
// one OBJ file (bench/raster_frame_vs_pyrender.py generates it and runs the
// peer) under three lights: a directional light and two point lights, all
// casting ray-query shadows or none.
//
// Prints, per configuration, the median wall-clock frame time, the median
// CPU time of the process (the driver's threads included), the profiler's
// GPU scopes (where the time goes), and one RESULT line per configuration
// for the driver script.
// Usage: vorn_bench_raster_frame <scene.obj> <shadows 0|1> [frames] [size]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/batch_pass.h"
#include "renderer/forward_pass.h"
#include "renderer/global_render_resources.h"
#include "renderer/post_process_pass.h"
#include "renderer/rendering_profiler.h"
#include "renderer/rendering_scene.h"
#include "renderer/sky_pass.h"
#include "renderer/transient_pool.h"
#include "scene/scene_writer.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

// The image side: 256, or the fourth argument (a small image leaves mostly
// the vertex work, which does not depend on it).
uint32_t gSize = 256;

// The scene the driver script renders with its peer too: the mesh at the
// origin, a camera at (0, 6, 14) looking down 0.4 rad, 60 degrees vertical.
std::string write_scene_file(const char* objPath, bool shadows, Allocator* allocator) {
    SceneAsset scene(allocator);
    scene.version = 1;
    InstanceAsset mesh;
    mesh.type = EInstanceType::Mesh;
    mesh.mesh().uri = StringCache::get_instance()->intern(objPath);
    scene.instanceArray.push_back(mesh);

    LightAsset sun;
    sun.type = ELightType::Directional;
    sun.directional().direction = {-0.4f, -1.0f, -0.3f};
    sun.color = {1.0f, 0.95f, 0.9f};
    sun.intensity = 2.0f;
    sun.shadow = shadows;
    scene.lightArray.push_back(sun);
    for (float x : {-6.0f, 6.0f}) {
        LightAsset point;
        point.type = ELightType::Point;
        point.point().position = {x, 5.0f, 4.0f};
        point.point().range = 0.0f;
        point.color = {0.9f, 0.9f, 1.0f};
        point.intensity = 20.0f;
        point.shadow = shadows;
        scene.lightArray.push_back(point);
    }
    CameraAsset camera;
    camera.position = {0.0f, 6.0f, 14.0f};
    camera.rotation = quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, -0.4f);
    camera.resolution = {gSize, gSize};
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    scene.cameraArray.push_back(camera);

    PodArray<char> text(allocator);
    write_scene(scene, text, true);
    const std::string path = std::string(objPath) + (shadows ? ".shadows.json" : ".json");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {};
    std::fwrite(text.data(), 1, text.size() > 0 ? text.size() - 1 : 0, file);
    std::fclose(file);
    return path;
}

struct Frame {
    GraphicsDevice* device;
    CommandQueue* queue;
    CommandBuffer* commands;
    RenderingScene* scene;
    GlobalRenderResources* globals;
    TransientPool* pool;
    RenderingProfiler* profiler;
    BatchPass* batch;
    ForwardPass* forward;
    SkyPass* sky;
    PostProcessPass* post;
    RenderTexture* output;
    GraphicsBuffer* readback;
};

// The Forward mode's pass sequence for scene camera 0, one submission.
void render(Frame& f, bool msaa) {
    TransientPool& pool = *f.pool;
    CommandBuffer* cb = f.commands;
    cmdb_reset(cb);
    gpu::GlobalConstants constants = {};
    constants.cameraSlot = 0;
    constants.lightCount = f.scene->lights().lights().size();
    constants.entityCount = f.scene->entities().size();
    constants.instanceCount = f.scene->instances().size();
    constants.globalFlags = 3;
    constants.envMapIndex = -1;
    constants.viewport = {float(gSize), float(gSize), 1.0f / gSize, 1.0f / gSize};
    f.globals->upload_global_constants(cb, constants);

    auto texture = [&](ESampleCount samples, bool writable, EFormat format) {
        return pool.acquire_render_texture(ETextureType::Texture2D, samples, writable, format, 1);
    };
    TransientResource color = texture(ESampleCount::Count1, true, EFormat::RG11B10_Float);
    TransientResource depth = texture(ESampleCount::Count1, false, EFormat::D32_Float);
    TransientResource records = pool.acquire_buffer(kBatchDrawRecordBufferBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    TransientResource indirection =
        pool.acquire_buffer(gpu::batch_indirection_bytes(constants.instanceCount), 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    f.profiler->begin_gpu_scope(cb, EGPUScope::Batch);
    f.batch->execute(*f.scene, *f.globals, pool, cb, records.buffer(), indirection.buffer());
    f.profiler->end_gpu_scope(cb, EGPUScope::Batch);
    if (!msaa) {
        f.profiler->begin_gpu_scope(cb, EGPUScope::Forward);
        f.forward->execute(*f.scene, *f.globals, cb, gSize, gSize, records.buffer(), indirection.buffer(), color.texture(), depth.texture());
        f.profiler->end_gpu_scope(cb, EGPUScope::Forward);
        f.profiler->begin_gpu_scope(cb, EGPUScope::Sky);
        f.sky->execute(*f.scene, *f.globals, cb, gSize, gSize, color.texture(), depth.texture());
        f.profiler->end_gpu_scope(cb, EGPUScope::Sky);
    } else {
        TransientResource colorMS = texture(ESampleCount::Count4, false, EFormat::RG11B10_Float);
        TransientResource depthMS = texture(ESampleCount::Count4, false, EFormat::D32_Float);
        TransientResource coverage = texture(ESampleCount::Count1, true, EFormat::RG8_UNORM);
        f.profiler->begin_gpu_scope(cb, EGPUScope::Forward);
        f.forward->execute(*f.scene, *f.globals, cb, gSize, gSize, records.buffer(), indirection.buffer(), colorMS.texture(),
                           depthMS.texture());
        f.forward->resolve_msaa(cb, gSize, gSize, 4, colorMS.texture(), depthMS.texture(), color.texture(), coverage.texture());
        cmdb_resolve_render_texture(cb, depthMS.texture(), depth.texture(), EResolveMode::Max);
        f.profiler->end_gpu_scope(cb, EGPUScope::Forward);
        pool.release(colorMS);
        pool.release(depthMS);
        TransientResource background = texture(ESampleCount::Count1, false, EFormat::RG11B10_Float);
        f.profiler->begin_gpu_scope(cb, EGPUScope::Sky);
        f.sky->execute(*f.scene, *f.globals, cb, gSize, gSize, background.texture(), depth.texture());
        f.profiler->end_gpu_scope(cb, EGPUScope::Sky);
        pool.release(background);
        pool.release(coverage);
    }
    pool.release(records);
    pool.release(indirection);
    f.profiler->begin_gpu_scope(cb, EGPUScope::PostProcess);
    f.post->execute(pool, *f.globals, *f.scene, f.scene->cameras().get_camera(0), cb, color.texture(), f.output,
                    f.scene->cameras().camera_buffer());
    f.profiler->end_gpu_scope(cb, EGPUScope::PostProcess);
    pool.release(color);
    pool.release(depth);
    cmdb_copy_texture_to_buffer(cb, f.output, 0, 0, f.readback, 0);
    cmdb_close(cb);
    submit_and_wait(f.queue, cb);
}

int run(const char* objPath, bool shadows, uint32_t frames) {
    Allocator* system = memory_globals::get_system_allocator();
    StringCache::create_instance(system, 0u);
    ShaderLibrary::create_instance(system);
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    GraphicsDevice* device = ShaderLibrary::get_instance()->load() ? create_device(EDeviceSelection::BestDevice, 0) : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "no shader library or no device\n");
        return 1;
    }
    AssetDB::startup(system, VORN_BUILT_ASSETS_DIR, device, nullptr);
    CommandQueue* queue = get_queue(device, ECommandBufferType::Graphics, 0);
    CommandBuffer* commands = create_command_buffer(device, ECommandBufferType::Graphics);
    int status = 0;
    {
        GlobalRenderResources globals(system);
        globals.startup(device, VORN_BUILT_ASSETS_DIR, gSize, gSize);
        globals.compute_fgd(queue, commands);
        TransientPool pool(system);
        pool.init(device, gSize, gSize);
        RenderingProfiler profiler(system);
        profiler.init(device);
        BatchPass batch(system);
        batch.init(device);
        ForwardPass forward(system);
        forward.init(device);
        SkyPass sky(system);
        sky.init(device, EFormat::RG11B10_Float, EFormat::D32_Float);
        PostProcessPass post(system);
        post.init(device, VORN_BUILT_ASSETS_DIR, EFormat::RGBA8_SRGB);
        post.upload_smaa_textures(queue, commands);
        const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
        RenderTexture* output = create_render_texture(device, ETextureType::Texture2D, gSize, gSize, 1, 1, ESampleCount::Count1, false,
                                                      EFormat::RGBA8_SRGB, &black, "ColorRT");
        GraphicsBuffer* readback = create_buffer(device, gSize * gSize * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        std::vector<uint8_t> pixels(gSize * gSize * 4);

        const Clock::time_point loadStart = Clock::now();
        const std::string scenePath = write_scene_file(objPath, shadows, system);
        SceneInstance* instance = scenePath.empty() ? nullptr : create_scene_instance(scenePath.c_str(), system);
        RenderingScene scene(system);
        scene.init(device);
        if (instance != nullptr) {
            scene.build(*instance);
            scene.upload(queue, commands);
        }
        const double loadMs = milliseconds_since(loadStart);
        uint32_t triangles = 0;
        for (const GPUEntity& entity : scene.entities()) triangles += entity.meshletCount * gpu::kGpuMeshletTriangles;
        if (instance == nullptr || scene.instances().size() == 0) {
            std::fprintf(stderr, "the scene did not load: %s\n", objPath);
            status = 1;
        } else {
            std::printf("raster frame, %ux%u, %u meshlet instances (at most %u triangles), shadows %s; scene load %.0f ms\n", gSize, gSize,
                        scene.instances().size(), triangles, shadows ? "on" : "off", loadMs);
            Frame f = {device, queue, commands, &scene, &globals, &pool, &profiler, &batch, &forward, &sky, &post, output, readback};
            for (const bool msaa : {false, true}) {
                gpu::GPUCamera& camera = scene.cameras().edit_camera(0);
                camera.toneMapping = (camera.toneMapping & ~(7u << 3)) | (msaa ? 4u : 0u) << 3;
                cmdb_reset(commands);
                scene.cameras().upload_all(commands);
                cmdb_close(commands);
                submit_and_wait(queue, commands);
                std::vector<double> wall;
                std::vector<double> cpu;
                std::vector<double> scopes[kGPUScopeCount];
                for (uint32_t i = 0; i < frames + 2; ++i) {
                    profiler.new_frame();
                    const Clock::time_point start = Clock::now();
                    const double cpuStart = bench::process_cpu_milliseconds();
                    render(f, msaa);
                    std::memcpy(pixels.data(), map_buffer(readback), pixels.size());
                    unmap_buffer(readback);
                    const double ms = milliseconds_since(start);
                    const double cpuMs = bench::process_cpu_milliseconds() - cpuStart;
                    profiler.end_frame();
                    if (i < 2) continue;  // warm-up: pipelines and pool targets
                    wall.push_back(ms);
                    cpu.push_back(cpuMs);
                    for (EGPUScope s : {EGPUScope::Batch, EGPUScope::Forward, EGPUScope::Sky, EGPUScope::PostProcess})
                        scopes[uint32_t(s)].push_back(double(profiler.get_gpu_timing(uint32_t(s)).duration) / 1000.0);
                }
                uint64_t lit = 0;
                for (size_t p = 0; p < pixels.size(); p += 4) lit += pixels[p] + pixels[p + 1] + pixels[p + 2] > 0 ? 1 : 0;
                std::printf("  %-6s median frame %8.2f ms, CPU %8.2f ms  (GPU: batch %.2f, forward %.2f, sky %.2f, post %.2f ms; %llu lit pixels)\n",
                            msaa ? "MSAA4" : "AA0", median(wall), median(cpu), median(scopes[uint32_t(EGPUScope::Batch)]),
                            median(scopes[uint32_t(EGPUScope::Forward)]), median(scopes[uint32_t(EGPUScope::Sky)]),
                            median(scopes[uint32_t(EGPUScope::PostProcess)]), static_cast<unsigned long long>(lit));
                std::printf("RESULT aa=%s shadows=%d frame_ms=%.3f cpu_ms=%.3f\n", msaa ? "msaa4" : "off", shadows ? 1 : 0, median(wall),
                            median(cpu));
            }
        }
        scene.shutdown();
        if (instance != nullptr) instance->destroy();
        destroy_buffer(readback);
        destroy_render_texture(output);
        post.shutdown();
        sky.shutdown();
        forward.shutdown();
        batch.shutdown();
        profiler.shutdown();
        pool.shutdown();
        globals.shutdown();
    }
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_command_buffer(commands);
    destroy_device(device);
    StringCache::destroy_instance();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <scene.obj> <shadows 0|1> [frames] [size]\n", argv[0]);
        return 2;
    }
    const uint32_t frames = argc > 3 ? uint32_t(std::atoi(argv[3])) : 15u;
    if (argc > 4) gSize = uint32_t(std::atoi(argv[4]));
    if (gSize == 0 || gSize > 4096) {
        std::fprintf(stderr, "size out of range: %s\n", argv[4]);
        return 2;
    }
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    const int status = run(argv[1], std::atoi(argv[2]) != 0, frames);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
