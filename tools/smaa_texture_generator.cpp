// Writes SMAA's lookup textures into <output dir>/textures/smaa/:
//
//   area_tex.tga    24-bit RGB, the run areas in R and G (B is 0)
//   search_tex.tga  8-bit greyscale, the search deltas
//
// Layout and meaning: shaders/shared/smaa_shared.h. The build runs it
// whenever it changes; the files are the same on every run.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "shaders/shared/smaa_shared.h"
#include "tools/smaa_textures.h"

namespace {

bool write_tga(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& texels) {
    if (stbi_write_tga(path.c_str(), width, height, channels, texels.data()) == 0) {
        std::fprintf(stderr, "smaa_texture_generator: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/textures/smaa";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "smaa_texture_generator: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    using namespace vorn;
    const bool ok = write_tga(dir + "/area_tex.tga", int(gpu::kSmaaAreaSize), int(gpu::kSmaaAreaSize), 3, smaa::area_texture()) &&
                    write_tga(dir + "/search_tex.tga", int(gpu::kSmaaSearchWidth), int(gpu::kSmaaSearchHeight), 1,
                              smaa::search_texture());
    return ok ? 0 : 1;
}
