// ".smcube" lookup tables, read by the lut kind.

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "table.smcube", vorn::EAssetKind::Lut);
    return 0;
}
