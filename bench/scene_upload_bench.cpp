// What putting a scene on the GPU costs on this machine: 2,000 instances of
// 20 meshes (about a million triangles of unique geometry, five submeshes
// each) with 100 materials, made in memory. Printed per round (median of the
// rounds):
// - CPU packing: RenderingScene::build, against a memcpy of the bytes it
//   produced, measured in the same run (target: at most 3x);
// - the upload: RenderingScene::upload, and the scene bytes over its time
//   without the structure build;
// - the BLAS and TLAS build, timed on its own by rebuilding (lavapipe builds
//   on the CPU: reported, no target).
// Usage: vorn_bench_scene_upload [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/mesh_asset.h"
#include "assets/shader_library.h"
#include "bench/bench_timing.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/rendering_scene.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

constexpr uint32_t kMeshes = 20;
constexpr uint32_t kInstances = 2000;
constexpr uint32_t kMaterials = 100;
constexpr uint32_t kSubmeshes = kMaterials / kMeshes;
// Sphere segments: n^2 triangles each, about 50,000.
constexpr int32_t kSegments = 224;

// A kind no start-up registers: creating an asset of it keeps the data as
// handed in and makes it ready without a loader step.
constexpr EAssetKind kInMemoryKind = EAssetKind::Animation;

struct Fixture {
    Allocator* allocator = nullptr;
    std::vector<MeshAsset*> meshes;
    std::vector<AssetRef> meshRefs;
    std::vector<AssetRef> materials;
};

void make_assets(Fixture& f) {
    AssetDB& db = *AssetDB::get_instance();
    for (uint32_t m = 0; m < kMaterials; ++m) {
        MaterialAsset material;
        material.albedoColor = {float(m) / kMaterials, 0.5f, 1.0f - float(m) / kMaterials, 1.0f};
        material.perceptualRoughness = 0.25f + 0.5f * float(m % 4) / 4.0f;
        AssetData data;
        data.mBuff.size = sizeof(MaterialAsset);
        data.mBuff.data = reinterpret_cast<uint8_t*>(&material);
        const std::string name = "mem:bench_material_" + std::to_string(m);
        f.materials.push_back(db.create(name.c_str(), EAssetKind::Material, kNoAssetVersion, data, 0, true));
    }
    for (uint32_t k = 0; k < kMeshes; ++k) {
        MeshAsset* mesh = create_mesh_asset(f.allocator);
        mesh->make_sphere(kSegments, 1.0f + 0.05f * float(k));
        const uint32_t triangles = mesh->indices.size() / 3;
        for (uint32_t s = 0; s < kSubmeshes; ++s) {
            const uint32_t first = triangles * s / kSubmeshes, end = triangles * (s + 1) / kSubmeshes;
            mesh->submeshes.push_back({first, end, end - first});
            mesh->materials.push_back(f.materials[k * kSubmeshes + s]);
        }
        mesh->evaluate_tangents();
        mesh->repack_as_meshlets();
        f.meshes.push_back(mesh);
        const std::string name = "bench_mesh_" + std::to_string(k);
        f.meshRefs.push_back(db.create(name.c_str(), kInMemoryKind, kNoAssetVersion, mesh_data(mesh), 0, true));
    }
}

SceneInstance* make_scene(const Fixture& f) {
    auto* scene = new (f.allocator->allocate(sizeof(SceneInstance), alignof(SceneInstance))) SceneInstance(f.allocator);
    for (uint32_t i = 0; i < kInstances; ++i) {
        auto* object = new (f.allocator->allocate(sizeof(SceneInstanceObject), alignof(SceneInstanceObject))) SceneInstanceObject();
        object->id = i + 1;
        object->position = {float(i % 50) * 3.0f, 0.0f, float(i / 50) * 3.0f};
        object->rotation = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, 0.01f * float(i));
        object->scale = {1.0f, 1.0f + 0.001f * float(i % 7), 1.0f};
        object->mesh = f.meshRefs[i % kMeshes];
        scene->instances.push_back(object);
    }
    return scene;
}

template <class T>
uint64_t bytes_of(const Vector<T>& list) {
    return uint64_t(list.size()) * sizeof(T);
}

int run(uint32_t rounds) {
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

    Fixture f;
    f.allocator = system;
    make_assets(f);
    SceneInstance* scene = make_scene(f);
    auto* rendering = make_new<RenderingScene>(system, system);
    rendering->init(device);

    std::vector<double> packing, copying, uploading, building;
    std::vector<uint8_t> copy;
    uint64_t sceneBytes = 0, triangles = 0;
    for (uint32_t round = 0; round <= rounds; ++round) {
        rendering->clear();
        Clock::time_point start = Clock::now();
        rendering->build(*scene);
        const double pack = milliseconds_since(start);

        // The same bytes, copied once the destination is warm.
        sceneBytes = bytes_of(rendering->vertices()) + bytes_of(rendering->meshlets()) + bytes_of(rendering->instances()) +
                     bytes_of(rendering->entities()) + bytes_of(rendering->materials());
        copy.resize(sceneBytes);
        std::memset(copy.data(), 0, copy.size());
        start = Clock::now();
        uint64_t offset = 0;
        for (const auto& [data, size] : {std::pair<const void*, uint64_t>{rendering->vertices().data(), bytes_of(rendering->vertices())},
                                         {rendering->meshlets().data(), bytes_of(rendering->meshlets())},
                                         {rendering->instances().data(), bytes_of(rendering->instances())},
                                         {rendering->entities().data(), bytes_of(rendering->entities())},
                                         {rendering->materials().data(), bytes_of(rendering->materials())}}) {
            std::memcpy(copy.data() + offset, data, size);
            offset += size;
        }
        const double memcpyTime = milliseconds_since(start);

        start = Clock::now();
        rendering->upload(queue, commands);
        const double upload = milliseconds_since(start);

        start = Clock::now();
        cmdb_reset(commands);
        rendering->acceleration_structures().build(commands, kBuildAllBlas | kBuildTlas);
        cmdb_close(commands);
        submit_and_wait(queue, commands);
        const double build = milliseconds_since(start);

        triangles = rendering->meshlets().size() / 3;
        if (round == 0) continue;  // first touches of every page and pipeline
        packing.push_back(pack);
        copying.push_back(memcpyTime);
        uploading.push_back(upload);
        building.push_back(build);
    }

    uint32_t nameLength = 0;
    const double pack = median(packing), memcpyTime = median(copying), upload = median(uploading), build = median(building);
    const double megabytes = double(sceneBytes) / (1024.0 * 1024.0);
    std::printf("device: %s\n", get_device_name(device, &nameLength));
    std::printf("scene: %u instances of %u meshes, %llu unique triangle slots, %u materials, %.1f MB of records\n", kInstances, kMeshes,
                (unsigned long long)triangles, uint32_t(rendering->materials().size()), megabytes);
    std::printf("median of %u rounds:\n", rounds);
    std::printf("  CPU packing (build):        %9.2f ms\n", pack);
    std::printf("  memcpy of the same bytes:   %9.2f ms\n", memcpyTime);
    std::printf("  ratio packing / memcpy:     %9.2f   (target <= 3)\n", pack / memcpyTime);
    std::printf("  upload (everything):        %9.2f ms\n", upload);
    std::printf("  BLAS + TLAS build:          %9.2f ms   (rebuilt on its own; lavapipe builds on the CPU)\n", build);
    std::printf("  upload without the build:   %9.2f ms = %.1f MB/s\n", upload - build, megabytes / ((upload - build) / 1000.0));

    rendering->shutdown();
    make_delete(system, rendering);
    scene->destroy();
    // The kind has no unload step: the meshes stay the benchmark's to free.
    for (AssetRef ref : f.meshRefs) AssetDB::get_instance()->release(ref, true);
    for (MeshAsset* mesh : f.meshes) destroy_mesh_asset(mesh);
    for (AssetRef ref : f.materials) AssetDB::get_instance()->release(ref, true);
    destroy_command_buffer(commands);
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_device(device);
    StringCache::destroy_instance();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t rounds = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 5;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    if (!GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan))) return 1;
    const int status = run(rounds);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
