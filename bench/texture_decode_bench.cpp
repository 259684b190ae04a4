// What decoding a texture costs here: a PNG through decode_image, the CPU mip
// chain, a load through the asset database from the source and from the
// on-disk cache, and a block-compressed DDS against a plain copy of its bytes.
// Usage: vorn_bench_texture_decode <rgba.png> <scratch dir> [rounds]
// Prints one "name milliseconds" line per figure (the median of the rounds);
// bench/texture_decode_bench.py runs it beside its peer and prints the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_cache.h"
#include "assets/asset_db.h"
#include "assets/dds_reader.h"
#include "assets/image_decode.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Run>
double time_median(uint32_t rounds, Run&& run) {
    std::vector<double> times;
    for (uint32_t i = 0; i < rounds; ++i) times.push_back(run());
    return median(times);
}

// A fresh database as a process start makes it, optionally with the cache.
void start_database(Allocator* allocator, const std::string& cacheRoot, bool cache) {
    if (AssetCache::has_instance()) AssetCache::destroy_instance();
    if (AssetDB::has_instance()) AssetDB::destroy_instance();
    AssetDB::create_instance(allocator);
    register_texture_kind();
    AssetCache::create_instance(allocator);
    asset_cache_set_root(cacheRoot.c_str());
    AssetDB::get_instance()->set_cache_hooks(asset_cache_hooks());
    AssetDB::get_instance()->set_cache_enabled(cache);
}

double timed_load(const char* path) {
    const Clock::time_point start = Clock::now();
    AssetRef ref = AssetDB::get_instance()->create(path, EAssetKind::Texture, kNoAssetVersion, AssetData{},
                                                   GenerateMips, true);
    const double ms = milliseconds_since(start);
    if (AssetDB::get_instance()->get_asset(ref)->status != EAssetStatus::Ready) std::fprintf(stderr, "load failed\n");
    AssetDB::get_instance()->release(ref, true);
    return ms;
}

int run(const char* pngPath, const std::string& scratch, uint32_t rounds) {
    Allocator* system = memory_globals::get_system_allocator();
    AssetData png{};
    if (read_whole_file(pngPath, png, system, UINT64_MAX) != EFileStatus::Ok) {
        std::fprintf(stderr, "cannot read %s\n", pngPath);
        return 1;
    }

    const double decode = time_median(rounds, [&] {
        TextureAsset* texture = create_texture_asset(system);
        const Clock::time_point start = Clock::now();
        decode_image(EFileFormat::Png, png.mBuff.data, int32_t(png.mBuff.size), false, texture, system);
        const double ms = milliseconds_since(start);
        destroy_texture_asset(texture);
        return ms;
    });
    std::printf("decode_image %.3f\n", decode);

    TextureAsset* base = create_texture_asset(system);
    decode_image(EFileFormat::Png, png.mBuff.data, int32_t(png.mBuff.size), false, base, system);
    std::printf("size %u %u\n", base->mWidth, base->mHeight);
    const double mips = time_median(rounds, [&] {
        TextureAsset* texture = create_texture_asset(system);
        *texture = *base;  // a fresh single-level copy each round
        texture->mBytes = base->mBytes;
        const Clock::time_point start = Clock::now();
        TextureProcessor::get_instance()->generate_mips(texture);
        const double ms = milliseconds_since(start);
        destroy_texture_asset(texture);
        return ms;
    });
    std::printf("generate_mips %.3f\n", mips);
    destroy_texture_asset(base);

    // The first cached load writes the file; later ones read it.
    const std::string cacheRoot = scratch + "/cache";
    start_database(system, cacheRoot, true);
    timed_load(pngPath);
    const double decodingLoad = time_median(rounds, [&] {
        start_database(system, cacheRoot, false);
        return timed_load(pngPath);
    });
    const double cachedLoad = time_median(rounds, [&] {
        start_database(system, cacheRoot, true);
        return timed_load(pngPath);
    });
    std::printf("load_decoding %.3f\nload_cache_hit %.3f\n", decodingLoad, cachedLoad);
    AssetCache::destroy_instance();
    AssetDB::destroy_instance();

    // 2048^2 BC3 with its full chain of 12 levels.
    uint32_t texelBytes = 0;
    for (uint32_t level = 0, w = 2048; level < 12; ++level, w = std::max(1u, w / 2)) {
        texelBytes += std::max(1u, (w + 3) / 4) * std::max(1u, (w + 3) / 4) * 16;
    }
    // The 128-byte header first, then the texels after it.
    std::vector<uint8_t> dds(128);
    const uint32_t header[] = {0x20534444, 124, 0x21007, 2048, 2048, 0, 0, 12};
    std::memcpy(dds.data(), header, sizeof(header));
    const uint32_t pixelFormat[] = {32, 0x4, 0x35545844 /* DXT5 */};
    std::memcpy(dds.data() + 76, pixelFormat, sizeof(pixelFormat));
    dds.resize(128 + size_t(texelBytes));
    for (uint32_t i = 128; i < dds.size(); ++i) dds[i] = uint8_t(i * 2654435761u >> 24);
    const double ddsLoad = time_median(rounds * 4, [&] {
        TextureAsset* texture = create_texture_asset(system);
        const Clock::time_point start = Clock::now();
        load_dds(dds.data(), dds.size(), texture);
        const double ms = milliseconds_since(start);
        destroy_texture_asset(texture);
        return ms;
    });
    // The peer: the same bytes copied into a fresh block of the same allocator.
    const double copy = time_median(rounds * 4, [&] {
        const Clock::time_point start = Clock::now();
        void* block = system->allocate(texelBytes, 8);
        std::memcpy(block, dds.data() + 128, texelBytes);
        const double ms = milliseconds_since(start);
        system->deallocate(block);
        return ms;
    });
    std::printf("load_dds %.3f\nmemcpy_dds %.3f\n", ddsLoad, copy);
    system->deallocate(png.mBuff.data);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <rgba.png> <scratch dir> [rounds]\n", argv[0]);
        return 2;
    }
    const uint32_t rounds = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 9;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    TextureProcessor::create_instance(memory_globals::get_system_allocator());
    const int status = run(argv[1], argv[2], rounds);
    TextureProcessor::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return status;
}
