// Scene JSON files, read and resolved by the scene kind as a scene loads and
// flattened into the runtime scene. An input may hold several files, each
// after a NUL byte (which no JSON text holds): the first is scene.json, the
// k-th after it s<k>.json, so that scenes can name each other as
// sub-scenes.

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_engine.h"

namespace {

constexpr size_t kMaxFiles = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> paths;
    size_t start = 0;
    for (size_t i = 0; i <= size && paths.size() < kMaxFiles; ++i) {
        if (i < size && data[i] != 0) continue;
        const std::string name = paths.empty() ? "scene.json" : "s" + std::to_string(paths.size()) + ".json";
        paths.push_back(vorn::fuzz::write_temp_file(name.c_str(), data + start, i - start));
        start = i + 1;
    }
    vorn::fuzz::load_scene(paths[0]);
    // The next input starts without them.
    for (const std::string& path : paths) std::remove(path.c_str());
    return 0;
}
