// URDF robot descriptions, read by the scene kind through the URDF importer.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "robot.urdf", vorn::EAssetKind::Scene);
    return 0;
}
