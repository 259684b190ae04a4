// Loads mesh files through the asset database, five times each, and prints
// the median time of each mesh step, of the whole load, and what came out.
//
//   vorn_bench_mesh_load [--z-up] [--no-smooth] FILE...
//
// The last line per file, "RESULT file=... total_ms=... read_load_ms=...
// vertices=... triangles=... submeshes=... box=...", is what
// bench/mesh_load_vs_trimesh.py reads; read_load_ms is the median of the read
// and load steps together, the importer's own part of the load.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/asset_db.h"
#include "assets/mesh_asset.h"
#include "assets/texture_kind.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "scene/sampler_kind.h"

using namespace vorn;

namespace {

constexpr int kRuns = 5;
constexpr int kSteps = 5;
const char* const kStepNames[kSteps] = {"read", "convert", "smooth", "tangents", "meshlets"};
double gStepSeconds[kSteps];

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Each mesh step, timed on its way through.
template <int kStep, AssetLoaderFunction kFunction>
EAssetResult timed(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    const double start = now();
    const EAssetResult result = kFunction(uri, record, kindFlags, globalFlags);
    gStepSeconds[kStep] = now() - start;
    return result;
}

void register_timed_mesh_kind(AssetDB& db) {
    db.register_loader(EAssetKind::Mesh, "read_mesh", timed<0, read_mesh>);
    db.register_loader(EAssetKind::Mesh, "load_mesh", timed<1, load_mesh>);
    db.register_loader(EAssetKind::Mesh, "smooth_mesh", timed<2, smooth_mesh>);
    db.register_loader(EAssetKind::Mesh, "evaluate_mesh_tangents", timed<3, evaluate_mesh_tangents>);
    db.register_loader(EAssetKind::Mesh, "repack_mesh_as_meshlets", timed<4, repack_mesh_as_meshlets>);
    db.find_or_add_kind_callbacks(EAssetKind::Mesh).unload = unload_mesh;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool bench_file(AssetDB& db, const char* path, uint32_t flags) {
    std::vector<double> steps[kSteps], totals, readLoads;
    uint32_t vertices = 0, triangles = 0, submeshes = 0;
    float3 lo = {FLT_MAX, FLT_MAX, FLT_MAX}, hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int run = 0; run < kRuns; ++run) {
        std::fill(gStepSeconds, gStepSeconds + kSteps, 0.0);
        const double start = now();
        const AssetRef ref = db.create(path, EAssetKind::Mesh, kNoAssetVersion, AssetData{}, flags, true);
        totals.push_back(now() - start);
        const MeshAsset* mesh = mesh_from_data(*db.get_data(ref));
        if (mesh == nullptr) {
            std::printf("%s: the mesh did not load\n", path);
            db.release(ref, true);
            return false;
        }
        for (int step = 0; step < kSteps; ++step) steps[step].push_back(gStepSeconds[step]);
        readLoads.push_back(gStepSeconds[0] + gStepSeconds[1]);
        vertices = mesh->vertices.size();
        submeshes = mesh->submeshes.size();
        triangles = 0;
        for (uint32_t i = 0; i + 2 < mesh->indices.size(); i += 3) {
            const uint32_t* t = mesh->indices.data() + i;
            if (t[0] != 0 || t[1] != 0 || t[2] != 0) ++triangles;  // padding slots are (0, 0, 0)
        }
        for (const Vertex& v : mesh->vertices) {
            for (uint32_t axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], v.position[axis]);
                hi[axis] = std::max(hi[axis], v.position[axis]);
            }
        }
        db.release(ref, true);
    }
    std::printf("%s (median of %d loads)\n", path, kRuns);
    for (int step = 0; step < kSteps; ++step) std::printf("  %-9s %9.2f ms\n", kStepNames[step], median(steps[step]) * 1e3);
    std::printf("  %-9s %9.2f ms\n", "total", median(totals) * 1e3);
    std::printf("  %u vertices, %u triangles, %u submeshes, box (%g, %g, %g) - (%g, %g, %g)\n", vertices, triangles,
                submeshes, lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    std::printf("RESULT file=%s total_ms=%.3f read_load_ms=%.3f vertices=%u triangles=%u submeshes=%u "
                "box=%g,%g,%g,%g,%g,%g\n",
                path, median(totals) * 1e3, median(readLoads) * 1e3, vertices, triangles, submeshes, lo.x, lo.y, lo.z,
                hi.x, hi.y, hi.z);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t flags = kMeshSmooth;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--z-up") == 0) {
            flags |= kMeshConvertAxis;
        } else if (std::strcmp(argv[i], "--no-smooth") == 0) {
            flags &= ~uint32_t(kMeshSmooth);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::printf("usage: %s [--z-up] [--no-smooth] FILE...\n", argv[0]);
        return 2;
    }

    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    AssetDB* db = AssetDB::create_instance(memory_globals::get_system_allocator());
    register_sampler_kind();
    register_texture_kind();
    register_material_kind();
    register_timed_mesh_kind(*db);

    bool ok = true;
    for (const char* file : files) ok = bench_file(*db, file, flags) && ok;

    AssetDB::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return ok ? 0 : 1;
}
