// PNG, JPEG, BMP, TGA and Radiance HDR images, decoded by the texture kind as
// an sRGB colour texture with a mip chain. The file takes the extension its
// first bytes suggest, so a mutation that breaks the signature reaches the
// decoder its name picks all the same.

#include <cstring>

#include "assets/texture_kind.h"
#include "fuzz/fuzz_engine.h"

namespace {

bool starts_with(const uint8_t* data, size_t size, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

const char* name_for(const uint8_t* data, size_t size) {
    if (starts_with(data, size, "\x89PNG")) return "image.png";
    if (starts_with(data, size, "\xFF\xD8")) return "image.jpg";
    if (starts_with(data, size, "BM")) return "image.bmp";
    if (starts_with(data, size, "#?")) return "image.hdr";
    return "image.tga";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::load_file(data, size, name_for(data, size), vorn::EAssetKind::Texture,
                          vorn::GenerateMips | vorn::SRGB);
    return 0;
}
