// Voxel light-field blobs, read and turned into an octree by the sparse-grid kind.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "field.lf", vorn::EAssetKind::SparseGrid);
    return 0;
}
