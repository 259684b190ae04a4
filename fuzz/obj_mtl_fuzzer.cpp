// OBJ meshes with their MTL library, read by the mesh kind. The input is the
// OBJ text, then optionally a NUL byte and the text of "model.mtl", the
// library the seeds name. Beside them lie two textures a library may pack
// into one ARM texture: "wide.png" of 32767 x 1 and "tall.png" of 1 x 32767.

#include <cstring>
#include <vector>

#include "assets/image_files.h"
#include "fuzz/fuzz_engine.h"

namespace {

bool write_textures() {
    const std::vector<uint8_t> texels(32767 * 4, 128);
    const bool written = vorn::write_png_file(vorn::fuzz::temp_path("wide.png").c_str(), 32767, 1, 4, texels.data(), 0) &&
                         vorn::write_png_file(vorn::fuzz::temp_path("tall.png").c_str(), 1, 32767, 4, texels.data(), 0);
    if (!written) vorn::fuzz::fail("cannot write the textures");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::start_engine();
    static const bool textures = write_textures();
    (void)textures;
    const void* nul = size > 0 ? std::memchr(data, 0, size) : nullptr;
    const size_t objSize = nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    const size_t mtlStart = nul != nullptr ? objSize + 1 : size;
    vorn::fuzz::write_temp_file("model.mtl", data + mtlStart, size - mtlStart);
    vorn::fuzz::load_file(data, objSize, "model.obj", vorn::EAssetKind::Mesh);
    return 0;
}
