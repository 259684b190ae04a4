// USD stages (text, crate and zip packages), read by OpenUSD in its reading
// process and converted by the mesh kind from the records it hands over: the
// coverage is the engine's side, the records' parser, the mesh builder and
// the materials. The file takes the extension its first bytes suggest:
// "PXR-USDC" a crate file, "PK" a package, anything else text.

#include <cstring>

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::start_python();
    const char* name = "stage.usda";
    if (size >= 8 && std::memcmp(data, "PXR-USDC", 8) == 0) name = "stage.usdc";
    else if (size >= 2 && std::memcmp(data, "PK", 2) == 0) name = "stage.usdz";
    vorn::fuzz::load_file(data, size, name, vorn::EAssetKind::Mesh);
    return 0;
}
