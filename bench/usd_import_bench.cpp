// Loads USD files through the importer's read and load steps, several times
// each, and prints the median time of each step and what came out. OpenUSD is
// reached through its Python bindings, so the benchmark runs an interpreter
// of its own: the one the build found, where usd-core is installed.
//
//   vorn_bench_usd_import FILE...
//
// The last line per file, "RESULT file=... open_s=... load_s=... vertices=...
// triangles=... submeshes=...", is what bench/usd_import.py reads.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "assets/asset_db.h"
#include "assets/asset_paths.h"
#include "assets/mesh_asset.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "importers/usd_importer.h"
#include "loading/material_kind.h"
#include "scene/sampler_kind.h"

using namespace vorn;

namespace {

constexpr int kRuns = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The interpreter the renderer would run in, left with its lock released.
void start_python() {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    PyConfig_SetBytesString(&config, &config.program_name, VORN_BENCH_PYTHON);
    PyConfig_SetBytesString(&config, &config.executable, VORN_BENCH_PYTHON);
    Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    PyEval_SaveThread();
}

bool bench_file(AssetDB& db, const char* path) {
    String directory(db.allocator());
    get_parent_directory(path, directory);
    std::vector<double> opens, loads;
    uint32_t vertices = 0, triangles = 0, submeshes = 0;
    for (int run = 0; run < kRuns; ++run) {
        AssetData payload;
        const double start = now();
        if (!open_usd_stage(path, directory.c_str(), &payload)) {
            std::printf("%s: the stage did not open\n", path);
            return false;
        }
        const double opened = now();
        const bool loaded = convert_usd_mesh(directory.c_str(), false, &payload);
        const double done = now();
        MeshAsset* mesh = mesh_from_data(payload);
        if (!loaded || mesh == nullptr) {
            std::printf("%s: the stage did not load\n", path);
            return false;
        }
        opens.push_back(opened - start);
        loads.push_back(done - opened);
        vertices = mesh->vertices.size();
        triangles = mesh->indices.size() / 3;
        submeshes = mesh->submeshes.size();
        for (AssetRef material : mesh->materials) db.release(material, true);
        destroy_mesh_asset(mesh);
    }
    std::printf("RESULT file=%s open_s=%.4f load_s=%.4f vertices=%u triangles=%u submeshes=%u\n", path, median(opens),
                median(loads), vertices, triangles, submeshes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    start_python();
    memory_globals::initialize(ESystemAllocatorType::System);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    AssetDB::create_instance(memory_globals::get_system_allocator());
    register_sampler_kind();
    register_material_kind();
    // The importer's speed, not a device's tables: the 1M-quad grid makes
    // more vertices than the least device's vertex buffer holds.
    LoadCeilings unbounded;
    for (uint64_t& most : unbounded.most) most = UINT64_MAX;
    AssetDB::get_instance()->set_load_ceilings(unbounded);
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = bench_file(*AssetDB::get_instance(), argv[i]) && ok;
    AssetDB::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return ok ? 0 : 1;
}
