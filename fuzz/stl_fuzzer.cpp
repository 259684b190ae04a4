// STL meshes, binary and text, read by the mesh kind.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "model.stl", vorn::EAssetKind::Mesh);
    return 0;
}
