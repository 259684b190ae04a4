// SPZ splat files, read by the gaussian-field kind.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "splats.spz", vorn::EAssetKind::GaussianField);
    return 0;
}
