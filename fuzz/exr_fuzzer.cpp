// OpenEXR images, decoded by the texture kind with a mip chain asked for.

#include "assets/texture_kind.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, "image.exr", vorn::EAssetKind::Texture, vorn::GenerateMips);
    return 0;
}
