// What loading a large scene file costs, against Python's json module on the
// same bytes in the same run:
//   (a) scene_from_json alone vs json.loads of the bytes;
//   (b) create_scene_instance + destroy (the scene kind reading the file,
//       resolving every reference and building the runtime scene) vs
//       json.load of the file.
// The scene: 100,000 instances (a third primitives, the rest naming a few
// hundred small generated mesh files, a quarter with material overrides),
// loaded with the real mesh, primitive, material and sampler kinds,
// 1,000 lights and 50 tracks of 100 keys. With --own-files every mesh
// instance names a file of its own, which shows whether resolution stays
// linear in the number of distinct assets.
//
// Usage: vorn_bench_scene_load [--runs N] [--instances N] [--own-files] [--format obj|stl]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "loading/primitive_kind.h"
#include "loading/scene_instance.h"
#include "loading/scene_kind.h"
#include "scene/sampler_kind.h"
#include "scene/scene_asset.h"
#include "scene/scene_reader.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

struct Options {
    uint32_t runs = 3;
    uint32_t instances = 100000;
    uint32_t meshFiles = 300;
    bool ownFiles = false;
    // OBJ once this build reads OBJ files; STL meshes load the same way.
    std::string format = "stl";
};

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Drops every line: the runs must not time the console.
class QuietLogger final : public Logger {
public:
    void log(uint32_t, const char*, const char*, ...) override {}
};

// A unit cube, as small text OBJ or binary STL.
std::string mesh_file(const std::string& format) {
    static const float v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string out;
    if (format == "obj") {
        char line[64];
        for (const auto& p : v) out += (std::snprintf(line, sizeof(line), "v %g %g %g\n", p[0], p[1], p[2]), line);
        for (const auto& t : f) out += (std::snprintf(line, sizeof(line), "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1), line);
        return out;
    }
    out.assign(80, '\0');
    const uint32_t count = 12;
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : f) {
        float record[12] = {};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) record[3 + c * 3 + k] = v[t[c]][k];
        out.append(reinterpret_cast<const char*>(record), sizeof(record));
        out.append(2, '\0');
    }
    return out;
}

// Floats as the scene writer prints them: the double of the float.
void number(std::string& out, float value) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", double(value));
    out += text;
}

void vector(std::string& out, std::initializer_list<float> values) {
    out += "[";
    bool first = true;
    for (float value : values) {
        if (!first) out += ", ";
        number(out, value);
        first = false;
    }
    out += "]";
}

std::string scene_json(const Options& options, uint32_t meshNames) {
    static const char* const kPrimitives[] = {"plane", "sphere", "cylinder", "capsule", "box"};
    std::string out = "{\n    \"version\": 1,\n    \"asset_root_path\": \"meshes\",\n    \"instance_array\": [\n";
    for (uint32_t i = 0; i < options.instances; ++i) {
        const float x = float(i % 1000) * 0.1f, z = float(i / 1000) * 0.1f;
        out += i > 0 ? ",\n        {\n" : "        {\n";
        if (i % 3 == 0) {
            out += "            \"instance_type\": \"primitive\",\n            \"primitive_type\": \"";
            out += kPrimitives[(i / 3) % 5];
            out += "\",\n";
        } else {
            out += "            \"instance_type\": \"mesh\",\n            \"uri\": \"mesh_" + std::to_string(i % meshNames) + "." +
                   options.format + "\",\n";
        }
        out += "            \"uuid\": " + std::to_string(i) + ",\n            \"name\": \"robot_cell_" + std::to_string(i / 64) +
               "_part_" + std::to_string(i % 64) + "_visual\",\n";
        out += "            \"position\": ";
        vector(out, {x, 0.1f * float(i % 7), z});
        out += ",\n            \"rotation\": ";
        const float angle = 0.001f * float(i);
        vector(out, {0.1f * std::sin(angle), std::sin(angle), 0.2f * std::sin(angle), std::cos(angle)});
        out += ",\n            \"scale\": ";
        vector(out, {0.1f + 0.001f * float(i % 17), 0.2f, 0.3f});
        out += ",\n            \"smooth\": true,\n            \"convert_axis\": false";
        if (i % 4 == 1) {
            out += ",\n            \"material_override\": {\n                \"albedo_color\": ";
            vector(out, {0.8f, 0.3f, 0.1f});
            out += ",\n                \"perceptual_roughness\": ";
            number(out, 0.4f);
            out += ",\n                \"metalness\": ";
            number(out, 0.9f);
            out += ",\n                \"emission\": ";
            vector(out, {0.1f, 0.2f, 0.3f});
            out += ",\n                \"uv_scale\": ";
            vector(out, {2.0f, 2.0f});
            out += ",\n                \"normal_mode\": \"mirror\",\n                \"opacity_type\": \"opaque\"";
            out += ",\n                \"double_sided\": false,\n                \"cutoff\": false,\n                \"cutoff_value\": ";
            number(out, 0.3f);
            if (i % 8 == 1) out += ",\n                \"sampler\": \"linear_clamp\"";
            out += "\n            }";
        }
        out += "\n        }";
    }
    out += "\n    ],\n    \"light_array\": [\n";
    for (uint32_t i = 0; i < 1000; ++i) {
        out += i > 0 ? ",\n        {\n" : "        {\n";
        out += "            \"uuid\": " + std::to_string(1000000 + i) + ",\n            \"type\": \"point\",\n            \"color\": ";
        vector(out, {1.0f, 0.9f, 0.8f});
        out += ",\n            \"intensity\": 10.0,\n            \"position\": ";
        vector(out, {float(i % 40), 3.0f, float(i / 40)});
        out += ",\n            \"range\": 5.0\n        }";
    }
    out += "\n    ],\n    \"animation_array\": [\n";
    for (uint32_t track = 0; track < 50; ++track) {
        out += track > 0 ? ",\n        {\n" : "        {\n";
        out += "            \"uuid\": " + std::to_string(2000000 + track) + ",\n            \"target_uuid\": " +
               std::to_string(track * 3 + 1) + ",\n            \"type\": \"transform\",\n            \"frame_array\": [\n";
        for (uint32_t key = 0; key < 100; ++key) {
            out += key > 0 ? ",\n                {\n" : "                {\n";
            out += "                    \"time_stamp\": ";
            number(out, float(key) * 0.01f);
            out += ",\n                    \"position\": ";
            vector(out, {float(key) * 0.05f, 0.0f, float(track)});
            out += ",\n                    \"rotation\": ";
            vector(out, {0.0f, 0.0f, 0.0f, 1.0f});
            out += "\n                }";
        }
        out += "\n            ]\n        }";
    }
    out += "\n    ]\n}\n";
    return out;
}

struct PythonTimes {
    double loads = 0;
    double load = 0;
    bool ok = false;
};

PythonTimes python_json(const std::string& path, uint32_t runs) {
    const std::string command =
        "python3 -c \"import json, sys, time, statistics\n"
        "path, runs = sys.argv[1], int(sys.argv[2])\n"
        "data = open(path, 'rb').read()\n"
        "a = []\n"
        "for _ in range(runs):\n"
        "    t = time.perf_counter(); json.loads(data); a.append(time.perf_counter() - t)\n"
        "b = []\n"
        "for _ in range(runs):\n"
        "    t = time.perf_counter()\n"
        "    with open(path) as f: json.load(f)\n"
        "    b.append(time.perf_counter() - t)\n"
        "print(statistics.median(a), statistics.median(b))\" '" +
        path + "' " + std::to_string(runs);
    PythonTimes times;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return times;
    times.ok = std::fscanf(pipe, "%lf %lf", &times.loads, &times.load) == 2;
    pclose(pipe);
    return times;
}

void register_kinds() {
    register_scene_kind();
    register_sampler_kind();
    register_material_kind();
    register_mesh_kind();
    register_primitive_kind();
}

int run(const Options& options) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/vorn-bench-scene-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    fs::create_directories(dir + "/meshes");
    const uint32_t meshNames = options.ownFiles ? options.instances : options.meshFiles;
    const std::string mesh = mesh_file(options.format);
    for (uint32_t i = 0; i < meshNames; ++i) {
        std::ofstream(dir + "/meshes/mesh_" + std::to_string(i) + "." + options.format, std::ios::binary) << mesh;
    }
    const std::string path = dir + "/scene.json";
    const std::string json = scene_json(options, meshNames);
    std::ofstream(path, std::ios::binary) << json;
    const double megabytes = double(json.size()) / (1024.0 * 1024.0);

    Allocator* system = memory_globals::get_system_allocator();
    StringCache::create_instance(system, 0u);
    AssetDB::create_instance(system);
    register_kinds();
    QuietLogger quiet;
    log_globals::override_logger(&quiet);

    AssetData bytes;
    read_whole_file(path.c_str(), bytes, system, UINT64_MAX);
    std::vector<double> parse, load;
    uint32_t parsedInstances = 0, objects = 0, assets = 0, keyframes = 0;
    bool parsedOk = true;
    for (uint32_t run = 0; run < options.runs; ++run) {
        SceneAsset* scene = new (system->allocate(sizeof(SceneAsset), 8)) SceneAsset(system);
        const Clock::time_point start = Clock::now();
        parsedOk &= scene_from_json(bytes, *scene);
        parse.push_back(seconds(start, Clock::now()));
        parsedInstances = scene->instanceArray.size();
        scene->~SceneAsset();
        system->deallocate(scene);
    }
    for (uint32_t run = 0; run < options.runs; ++run) {
        const Clock::time_point start = Clock::now();
        SceneInstance* scene = create_scene_instance(path.c_str(), system);
        if (scene != nullptr) {
            objects = scene->instances.size() + scene->lights.size();
            keyframes = uint32_t(scene->animation.frameCount);
            assets = AssetDB::get_instance()->asset_count();
            scene->destroy();
        }
        load.push_back(seconds(start, Clock::now()));
    }
    log_globals::restore_default_logger();
    system->deallocate(bytes.mBuff.data);
    AssetDB::destroy_instance();
    StringCache::destroy_instance();

    const PythonTimes python = python_json(path, options.runs);
    fs::remove_all(dir);

    std::printf("scene file: %.1f MB, %u instances (%u mesh files, %s), 1000 lights, 50 tracks x 100 keys\n", megabytes,
                options.instances, meshNames, options.format.c_str());
    std::printf("parsed instances: %u%s; runtime objects: %u (instances + lights), keyframes: %u, assets made: %u\n",
                parsedInstances, parsedOk ? "" : " (the reader refused the file)", objects, keyframes, assets);
    std::printf("(a) scene_from_json:               %8.3f s   json.loads: %8.3f s   ratio %.2f (target <= 0.5)\n", median(parse),
                python.loads, python.ok ? median(parse) / python.loads : 0.0);
    std::printf("(b) create_scene_instance+destroy: %8.3f s   json.load:  %8.3f s   ratio %.2f (target <= 1.0)\n", median(load),
                python.load, python.ok ? median(load) / python.load : 0.0);
    if (!python.ok) std::printf("python3 could not be run: no ratios\n");
    return parsedOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            options.runs = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--instances" && i + 1 < argc)
            options.instances = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--own-files")
            options.ownFiles = true;
        else if (arg == "--format" && i + 1 < argc)
            options.format = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--instances N] [--own-files] [--format obj|stl]\n", argv[0]);
            return 2;
        }
    }
    vorn::memory_globals::initialize(vorn::ESystemAllocatorType::Track);
    vorn::memory_globals::register_thread();
    const int status = run(options);
    vorn::memory_globals::unregister_thread();
    vorn::memory_globals::shutdown();
    return status;
}
