// Camera-profile JSON files, read by the camera-profile kind as a scene's
// camera names one: the name carries the camera's aspect ratio. Beside the
// profile lie the lookup tables the seeds name: "film.cube", a valid one,
// and two damaged ones.

#include <cstring>
#include <string>

#include "fuzz/fuzz_engine.h"

namespace {

void write_text(const char* name, const char* text) {
    vorn::fuzz::write_temp_file(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

bool write_tables() {
    write_text("film.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    write_text("nodata.cube", "LUT_3D_SIZE 2\n");
    write_text("letters.cube", "LUT_3D_SIZE 2\nnan 0 0\nnan 1 0\nnan 0 1\ninf 1 1\ninf 0 0\nx 1 0\nx 0 1\nx 1 1\n");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool tables = write_tables();
    (void)tables;
    const std::string path = vorn::fuzz::write_temp_file("profile.json", data, size);
    const float aspect = 16.0f / 9.0f;
    uint32_t bits;
    std::memcpy(&bits, &aspect, sizeof(bits));
    vorn::fuzz::load_asset(path + ":1.7778", vorn::EAssetKind::CameraProfile, bits);
    return 0;
}
