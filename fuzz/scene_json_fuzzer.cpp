// Scene JSON files, read and resolved by the scene kind as a scene loads.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "scene.json", vorn::EAssetKind::Scene);
    return 0;
}
