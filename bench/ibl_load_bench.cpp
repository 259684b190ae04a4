// What loading an environment map costs on this machine's Vulkan driver: the
// HDR decode and each of the texture processor's four passes on their own,
// then the whole ibl load through the asset database, for a 256 x 128 and a
// 1024 x 512 lat-long image with a sun. The whole load should cost at most
// 1.25 x its parts: the kind adds bookkeeping, not work.
// Usage: vorn_bench_ibl_load [rounds]   (the median of the rounds is printed)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "assets/asset_db.h"
#include "assets/image_decode.h"
#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "bench/bench_timing.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

// A sky brightening towards the zenith with a sun a few texels wide.
std::string write_sky(const std::string& directory, uint32_t width, uint32_t height) {
    std::vector<float> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            float* texel = &rgb[(size_t(y) * width + x) * 3];
            const float up = 1.0f - float(y) / float(height);
            texel[0] = 0.2f + 0.3f * up;
            texel[1] = 0.3f + 0.4f * up;
            texel[2] = 0.5f + 0.6f * up;
            const float dx = float(x) - width * 0.3f, dy = float(y) - height * 0.25f;
            if (dx * dx + dy * dy < 4.0f) texel[0] = texel[1] = texel[2] = 5000.0f;
        }
    const std::string path = directory + "/sky_" + std::to_string(width) + ".hdr";
    stbi_write_hdr(path.c_str(), int(width), int(height), 3, rgb.data());
    return path;
}

struct Figures {
    std::vector<double> decode, radiance, cdf, convolve, sh, load;
};

void measure(const std::string& path, uint32_t rounds, Figures& f) {
    Allocator* allocator = memory_globals::get_system_allocator();
    TextureProcessor& processor = *TextureProcessor::get_instance();
    AssetData file;
    read_whole_file(path.c_str(), file, allocator, UINT64_MAX);
    for (uint32_t round = 0; round < rounds; ++round) {
        TextureAsset* source = create_texture_asset(allocator);
        Clock::time_point start = Clock::now();
        decode_image(EFileFormat::Hdr, file.mBuff.data, int32_t(file.mBuff.size), true, source, allocator);
        f.decode.push_back(milliseconds_since(start));

        TextureAsset* radiance = create_texture_asset(allocator);
        TextureAsset* prefiltered = create_texture_asset(allocator);
        Vector<uint8_t> table(allocator), sh(allocator);
        int32_t level = 0;
        start = Clock::now();
        processor.build_radiance_map(*source, radiance);
        f.radiance.push_back(milliseconds_since(start));
        start = Clock::now();
        processor.build_cdf(*radiance, &table, &level);
        f.cdf.push_back(milliseconds_since(start));
        start = Clock::now();
        processor.convolve_radiance(*radiance, table, prefiltered);
        f.convolve.push_back(milliseconds_since(start));
        start = Clock::now();
        processor.project_sh(*radiance, table, &sh);
        f.sh.push_back(milliseconds_since(start));
        for (TextureAsset* texture : {source, radiance, prefiltered}) destroy_texture_asset(texture);

        AssetDB& db = *AssetDB::get_instance();
        start = Clock::now();
        const AssetRef ref = db.create(path.c_str(), EAssetKind::Ibl, kNoAssetVersion, AssetData{}, 0, true);
        f.load.push_back(milliseconds_since(start));
        if (db.get_asset(ref)->status != EAssetStatus::Ready) std::fprintf(stderr, "the ibl load failed\n");
        db.release(ref, true);
    }
    allocator->deallocate(file.mBuff.data);
}

int run(uint32_t rounds) {
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator, 0u);
    ShaderLibrary* library = ShaderLibrary::create_instance(allocator);
    library->set_directory(VORN_BUILT_ASSETS_DIR);
    GraphicsDevice* device = library->load() ? create_device(EDeviceSelection::BestDevice, 0) : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "no shader library or no device\n");
        return 1;
    }
    AssetDB::startup(allocator, VORN_BUILT_ASSETS_DIR, device, nullptr);

    char scratch[] = "/tmp/vorn-ibl-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return 1;
    uint32_t nameLength = 0;
    std::printf("device: %s; median of %u rounds\n", get_device_name(device, &nameLength), rounds);
    for (const auto& [width, height] : {std::pair{256u, 128u}, std::pair{1024u, 512u}}) {
        const std::string path = write_sky(scratch, width, height);
        Figures f;
        measure(path, rounds, f);
        std::remove(path.c_str());
        const double parts = median(f.decode) + median(f.radiance) + median(f.cdf) + median(f.convolve) + median(f.sh);
        const double load = median(f.load);
        std::printf("%u x %u HDR\n", width, height);
        std::printf("  decode                    %9.2f ms\n", median(f.decode));
        std::printf("  build_radiance_map        %9.2f ms\n", median(f.radiance));
        std::printf("  build_cdf                 %9.2f ms\n", median(f.cdf));
        std::printf("  convolve_radiance         %9.2f ms\n", median(f.convolve));
        std::printf("  project_sh                %9.2f ms\n", median(f.sh));
        std::printf("  decode + the four passes  %9.2f ms\n", parts);
        std::printf("  ibl load                  %9.2f ms  = %5.2f x its parts (limit 1.25 x, %s)\n", load, load / parts,
                    load / parts <= 1.25 ? "ok" : "OVER");
    }
    ::rmdir(scratch);

    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    destroy_device(device);
    StringCache::destroy_instance();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t rounds = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 3;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    const int status = run(rounds);
    GraphicsAPI::reset_backend();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
