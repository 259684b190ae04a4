// The GPU radix sort and a Gaussian-splat frame on this machine's Vulkan
// driver. bench/splat_sort_vs_numpy.py runs it beside numpy and prints the
// ratios; it can also run alone.
//
// Sort: each file of little-endian u32 keys is sorted with a u32 payload,
// keys and payload already on the GPU, one submit-and-wait around the sort;
// the median wall time of the rounds gives Mkeys/s. One more round records a
// timestamp around every kernel.
// Frame: a splat file as the one light field of a scene, drawn by the
// splatting pass from a 256 x 256 camera; the median frame and, from a
// timestamped round, its keys (shaders 74-75), sort, view data (76-77) and
// draw.
//
// Usage: vorn_bench_splat_sort [--rounds N] [--splats file.ply] keys.bin...
// Prints lines "sort n=<n> ms=<median> mkeys=<Mkeys/s>" and
// "frame splats=<n> ms=<median>" for the driver to read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/gaussian_splatting_pass.h"
#include "renderer/global_render_resources.h"
#include "renderer/gpu_radix_sort.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "scene/scene_writer.h"
#include "shaders/shared/global_constants.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

// Every dispatch and draw of a round between two timestamps of its own, by
// swapping the entry table's slots for wrappers while a round records.
struct KernelTimer {
    struct Entry {
        const void* pipeline;
        TimestampQuery* query;
        double microseconds;
    };
    static KernelTimer* active;
    // The wrappers are plain function pointers with no context, so they reach the recording timer
    // through this static; only one timer can record at a time, and it is null outside start and
    // stop.
    GraphicsDevice* device = nullptr;
    std::vector<Entry> entries;
    // Queries are kept across rounds and reused by position; the pool only grows when a round
    // records more commands than any round before it, and the destructor destroys them all.
    std::vector<TimestampQuery*> pool;
    // The entry table as it was before start; the wrappers call the real commands through it, and
    // stop writes it back whole.
    GraphicsEntryTable saved = {};

    // The query for the entry about to be pushed sits at index entries.size(), so this must run
    // before push_back: with five queries pooled and five entries recorded, a sixth query is
    // created.
    TimestampQuery* next() {
        if (entries.size() == pool.size()) pool.push_back(create_timestamp_query(device));
        return pool[entries.size()];
    }
    // Brackets the real dispatch with a begin and end timestamp and keys the entry by the shader
    // pointer, which microseconds later matches against a pipeline accessor.
    static void dispatch(CommandBuffer* cb, ComputeShader* shader, uint32_t x, uint32_t y, uint32_t z, bool advance) {
        TimestampQuery* query = active->next();
        active->saved.cmdb_begin_timestamp_query(cb, query);
        active->saved.cmdb_dispatch(cb, shader, x, y, z, advance);
        active->saved.cmdb_end_timestamp_query(cb, query);
        active->entries.push_back({shader, query, 0.0});
    }
    static void dispatch_indirect(CommandBuffer* cb, ComputeShader* shader, GraphicsBuffer* arguments, uint64_t offset, bool advance) {
        TimestampQuery* query = active->next();
        active->saved.cmdb_begin_timestamp_query(cb, query);
        active->saved.cmdb_dispatch_indirect(cb, shader, arguments, offset, advance);
        active->saved.cmdb_end_timestamp_query(cb, query);
        active->entries.push_back({shader, query, 0.0});
    }
    static void draw_indirect(CommandBuffer* cb, GraphicsPipeline* pipeline, GraphicsBuffer* arguments, uint64_t offset,
                              EPrimitiveTopology topology, uint8_t mode) {
        TimestampQuery* query = active->next();
        active->saved.cmdb_begin_timestamp_query(cb, query);
        active->saved.cmdb_draw_indirect(cb, pipeline, arguments, offset, topology, mode);
        active->saved.cmdb_end_timestamp_query(cb, query);
        active->entries.push_back({pipeline, query, 0.0});
    }
    // The table is copied before the three slots are overwritten; copying it afterwards would save
    // the wrappers, and they would then call themselves. Copies, barriers and clears keep their
    // real entries and are not timed.
    void start() {
        active = this;
        entries.clear();
        saved = GraphicsAPI::get_entry_table();
        detail::gGraphicsAPI.mSlots.cmdb_dispatch = dispatch;
        detail::gGraphicsAPI.mSlots.cmdb_dispatch_indirect = dispatch_indirect;
        detail::gGraphicsAPI.mSlots.cmdb_draw_indirect = draw_indirect;
    }
    // Must run before the timer is destroyed, because the wrappers use the static pointer to this
    // object.
    void stop() {
        detail::gGraphicsAPI.mSlots = saved;
        active = nullptr;
    }
    // Reads the round's timestamps; call once its submission has finished.
    void read() {
        for (Entry& entry : entries) {
            uint64_t begin = 0, end = 0, duration = 0;
            get_timestamp_query_results(entry.query, &begin, &end, &duration);
            // Only the third result, the duration, is kept, and it is stored as microseconds as it
            // stands; begin and end are read but unused.
            entry.microseconds = double(duration);
        }
    }
    // Microseconds of the entries of one pipeline (all when null).
    double microseconds(const void* pipeline) const {
        double total = 0.0;
        for (const Entry& entry : entries)
            if (pipeline == nullptr || entry.pipeline == pipeline) total += entry.microseconds;
        return total;
    }
    ~KernelTimer() {
        for (TimestampQuery* query : pool) destroy_timestamp_query(query);
    }
};
KernelTimer* KernelTimer::active = nullptr;

// One device, queue and command buffer shared by every step, so each run resets the same buffer
// and the steps run one after another.
struct Gpu {
    GraphicsDevice* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* commands = nullptr;

    // Recording and closing happen before the clock starts, so the returned milliseconds cover
    // only submit_and_wait, the GPU work and the wait for it.
    template <class Step>
    double run(Step&& step) {
        cmdb_reset(commands);
        step(commands);
        cmdb_close(commands);
        const Clock::time_point start = Clock::now();
        submit_and_wait(queue, commands);
        return milliseconds_since(start);
    }
};

// The upload is its own blocking run, so the staging buffer can be destroyed as soon as run
// returns; the barrier makes the copy visible to later commands.
GraphicsBuffer* device_buffer(Gpu& gpu, const std::vector<uint32_t>& words) {
    const uint64_t bytes = words.size() * 4;
    GraphicsBuffer* buffer = create_buffer(gpu.device, bytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "bench");
    GraphicsBuffer* staging = create_buffer(gpu.device, bytes, 4, EBufferUsage::Upload, EBufferFlags::None, "bench staging");
    set_buffer_data(staging, words.data(), bytes, 0);
    gpu.run([&](CommandBuffer* cb) {
        cmdb_copy_buffer(cb, staging, 0, buffer, 0, bytes);
        cmdb_buffer_barrier(cb, buffer);
    });
    destroy_buffer(staging);
    return buffer;
}

bool bench_sort(Gpu& gpu, TransientPool& pool, const char* path, uint32_t rounds) {
    AssetData file;
    Allocator* allocator = memory_globals::get_system_allocator();
    if (read_whole_file(path, file, allocator, UINT64_MAX) != EFileStatus::Ok) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    // Bytes past a multiple of four are dropped: a 10-byte file gives n = 2.
    const uint32_t n = uint32_t(file.mBuff.size / 4);
    std::vector<uint32_t> keys(n), order(n);
    std::memcpy(keys.data(), file.mBuff.data, size_t(n) * 4);
    allocator->deallocate(file.mBuff.data);
    // The payload starts as the identity 0..n-1, so after sorting it holds each key's original
    // index.
    for (uint32_t i = 0; i < n; ++i) order[i] = i;

    GPURadixSort sort(allocator);
    sort.init(gpu.device);
    GraphicsBuffer* sourceKeys = device_buffer(gpu, keys);
    GraphicsBuffer* sourcePayload = device_buffer(gpu, order);
    // The sort works in place on the work buffers; the source buffers keep the unsorted input so
    // every round can start from the same data.
    GraphicsBuffer* workKeys = device_buffer(gpu, keys);
    GraphicsBuffer* workPayload = device_buffer(gpu, order);
    // Restoring the input is a separate run, so the copy is not part of any sort timing.
    auto refill = [&]() {
        gpu.run([&](CommandBuffer* cb) {
            cmdb_copy_buffer(cb, sourceKeys, 0, workKeys, 0, uint64_t(n) * 4);
            cmdb_copy_buffer(cb, sourcePayload, 0, workPayload, 0, uint64_t(n) * 4);
            cmdb_buffer_barrier(cb, workKeys);
            cmdb_buffer_barrier(cb, workPayload);
        });
    };
    // A first round creates the pool's buffers and warms the driver.
    refill();
    gpu.run([&](CommandBuffer* cb) { sort.sort(pool, n, cb, workKeys, workPayload); });
    std::vector<double> times;
    for (uint32_t round = 0; round < rounds; ++round) {
        refill();
        times.push_back(gpu.run([&](CommandBuffer* cb) { sort.sort(pool, n, cb, workKeys, workPayload); }));
    }

    // Check the last result once, on the CPU.
    GraphicsBuffer* readback = create_buffer(gpu.device, uint64_t(n) * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    // workKeys holds the result of the last timed round; only the keys are checked, not the
    // payload.
    gpu.run([&](CommandBuffer* cb) { cmdb_copy_buffer(cb, workKeys, 0, readback, 0, uint64_t(n) * 4); });
    const uint32_t* sorted = static_cast<const uint32_t*>(map_buffer(readback));
    // A buffer that fails to map counts as unsorted.
    const bool ordered = sorted != nullptr && std::is_sorted(sorted, sorted + n);
    unmap_buffer(readback);
    destroy_buffer(readback);

    KernelTimer timer;
    timer.device = gpu.device;
    // The timestamped round also starts from the unsorted input, like the timed rounds.
    refill();
    timer.start();
    gpu.run([&](CommandBuffer* cb) { sort.sort(pool, n, cb, workKeys, workPayload); });
    timer.stop();
    timer.read();

    const double ms = median(times);
    // n keys in ms milliseconds is n / (ms × 1000) million keys per second: one million keys in 2
    // ms gives 500.
    std::printf("sort n=%u ms=%.3f mkeys=%.2f%s\n", n, ms, double(n) / (ms * 1000.0), ordered ? "" : " UNSORTED");
    std::printf("  kernels (us): clear %.0f, upsweep %.0f, scan %.0f, downsweep %.0f; all %.0f\n",
                timer.microseconds(sort.clear_pipeline()), timer.microseconds(sort.upsweep_pipeline()),
                timer.microseconds(sort.scan_pipeline()), timer.microseconds(sort.downsweep_pipeline()), timer.microseconds(nullptr));
    std::printf("  per pass (us):");
    // The split is printed only when the round recorded 13 commands, one before four passes of
    // three each; entry 0 is left out and pass p sums entries 1 + 3p to 3 + 3p. With any other
    // count the line stays empty.
    for (uint32_t pass = 0; pass < 4 && timer.entries.size() == 13; ++pass) {
        double total = 0.0;
        for (uint32_t k = 0; k < 3; ++k) total += timer.entries[1 + 3 * pass + k].microseconds;
        std::printf(" %.0f", total);
    }
    std::printf("\n");
    sort.shutdown();
    for (GraphicsBuffer* buffer : {sourceKeys, sourcePayload, workKeys, workPayload}) destroy_buffer(buffer);
    return ordered;
}

// Writes a scene with one Gaussian light field and one camera as JSON next to the splat file,
// loads it back as a scene instance, and times the splatting pass on it.
bool bench_frame(Gpu& gpu, TransientPool& pool, const char* splats, uint32_t rounds) {
    Allocator* allocator = memory_globals::get_system_allocator();
    constexpr uint32_t kSize = 256;
    const std::filesystem::path directory = std::filesystem::path(splats).parent_path();
    SceneAsset description(allocator);
    description.version = 1;
    LightFieldAsset lightField;
    lightField.type = ELightFieldType::GaussianField;
    lightField.uri = StringCache::get_instance()->intern(std::filesystem::absolute(splats).string().c_str());
    description.lightFieldArray.push_back(lightField);
    CameraAsset camera;
    camera.resolution = {kSize, kSize};
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    description.cameraArray.push_back(camera);
    PodArray<char> text(allocator);
    write_scene(description, text, true);
    const std::string scenePath = (directory / "splat_frame_scene.json").string();
    AssetData sceneFile;
    // The byte count leaves out text's last character, and an empty text writes zero bytes instead
    // of wrapping the unsigned subtraction.
    sceneFile.mBuff = {text.size() > 0 ? text.size() - 1 : 0, reinterpret_cast<uint8_t*>(text.data())};
    if (write_whole_file(scenePath.c_str(), sceneFile) != EFileStatus::Ok) return false;

    SceneInstance* scene = create_scene_instance(scenePath.c_str(), allocator);
    if (scene == nullptr) return false;
    RenderingScene rendering(allocator);
    rendering.init(gpu.device);
    rendering.build(*scene);
    // The upload uses the shared queue and command buffer before any run, and later runs reset
    // that buffer.
    rendering.upload(gpu.queue, gpu.commands);
    GlobalRenderResources globals(allocator);
    globals.startup(gpu.device, VORN_BUILT_ASSETS_DIR, kSize, kSize);
    GaussianSplattingPass pass(allocator);
    pass.init(gpu.device, EFormat::RGBA16_Float, EFormat::D32_Float);
    const float4 clear = {};
    RenderTexture* color = create_render_texture(gpu.device, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count1, true,
                                                 EFormat::RGBA16_Float, &clear, "light field");
    RenderTexture* depth = create_render_texture(gpu.device, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::D32_Float, &clear, "depth");
    gpu::GlobalConstants constants = {};
    constants.globalFlags = 3;
    constants.envMapIndex = -1;
    // Viewport size followed by its reciprocal: 256, 256, 1/256, 1/256.
    constants.viewport = {float(kSize), float(kSize), 1.0f / kSize, 1.0f / kSize};
    // Every run records the same sequence: constants are uploaded and depth is cleared to 1.0
    // first, so each frame starts from the same state.
    auto frame = [&](CommandBuffer* cb) {
        globals.upload_global_constants(cb, constants);
        cmdb_clear_render_texture_depth(cb, depth, 1.0f);
        pass.execute(rendering, globals, pool, cb, kSize, kSize, color, depth);
    };
    // An untimed warm-up frame, as in the sort bench.
    gpu.run(frame);
    std::vector<double> times;
    for (uint32_t round = 0; round < rounds; ++round) times.push_back(gpu.run(frame));

    KernelTimer timer;
    timer.device = gpu.device;
    timer.start();
    gpu.run(frame);
    timer.stop();
    timer.read();
    GPURadixSort& sort = pass.radix_sort();
    // The shader numbers in the header group into four figures, and each figure sums the
    // timestamps of the pipelines it names; entries whose pipeline matches none of them appear in
    // none of the four.
    const double keys = timer.microseconds(pass.draw_init_pipeline()) + timer.microseconds(pass.keys_pipeline());
    const double sorting = timer.microseconds(sort.clear_pipeline()) + timer.microseconds(sort.upsweep_pipeline()) +
                           timer.microseconds(sort.scan_pipeline()) + timer.microseconds(sort.downsweep_pipeline());
    const double view = timer.microseconds(pass.dispatch_arguments_pipeline()) + timer.microseconds(pass.view_data_pipeline());
    const double draw = timer.microseconds(pass.splat_pipeline());
    std::printf("frame splats=%u size=%u ms=%.3f\n", rendering.splats().splat_count(), kSize, median(times));
    std::printf("  split (us): keys %.0f, sort %.0f, view data %.0f, draw %.0f\n", keys, sorting, view, draw);

    destroy_render_texture(color);
    destroy_render_texture(depth);
    pass.shutdown();
    globals.shutdown();
    rendering.shutdown();
    scene->destroy();
    // The temporary scene file is deleted only on this path; an early return leaves it in place.
    std::filesystem::remove(scenePath);
    return true;
}

// --rounds below 1, or a value atoi cannot read, gives 1 round. A flag given as the last argument
// has no value after it, so it is taken as a key file name, as is every other argument.
int run(int argc, char** argv) {
    uint32_t rounds = 5;
    const char* splats = nullptr;
    std::vector<const char*> keyFiles;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--splats") == 0 && i + 1 < argc)
            splats = argv[++i];
        else
            keyFiles.push_back(argv[i]);
    }
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator, 0u);
    Gpu gpu;
    gpu.device = create_device(EDeviceSelection::BestDevice, 0);
    if (gpu.device == nullptr) return 1;
    gpu.queue = get_queue(gpu.device, ECommandBufferType::Graphics, 0);
    gpu.commands = create_command_buffer(gpu.device, ECommandBufferType::Graphics);
    ShaderLibrary::create_instance(allocator);
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    // When the shader library fails to load, no benchmark runs, but the cleanup below still does.
    int status = ShaderLibrary::get_instance()->load() ? 0 : 1;
    // The built resources directory: the texture processor reads its noise tables.
    AssetDB::startup(allocator, VORN_BUILT_ASSETS_DIR, gpu.device, nullptr);
    TransientPool pool(allocator);
    // Sized to the 256 × 256 frame; the sorts share the same pool.
    pool.init(gpu.device, 256, 256);

    uint32_t nameLength = 0;
    std::printf("GPU: %s\n", get_device_name(gpu.device, &nameLength));
    for (const char* path : keyFiles)
        if (status == 0 && !bench_sort(gpu, pool, path, rounds)) status = 1;
    if (status == 0 && splats != nullptr && !bench_frame(gpu, pool, splats, rounds)) status = 1;

    pool.shutdown();
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_command_buffer(gpu.commands);
    destroy_device(gpu.device);
    StringCache::destroy_instance();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    vorn::memory_globals::initialize(vorn::ESystemAllocatorType::Track);
    vorn::memory_globals::register_thread();
    // The backend is chosen before run so that create_device uses Vulkan, and it is reset only
    // after run has destroyed the device.
    vorn::GraphicsAPI::set_backend(uint32_t(vorn::EGraphicsBackend::Vulkan));
    const int status = run(argc, argv);
    vorn::GraphicsAPI::reset_backend();
    vorn::memory_globals::unregister_thread();
    vorn::memory_globals::shutdown();
    return status;
}
