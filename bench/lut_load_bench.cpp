// What loading a colour lookup table costs here: a ".cube" and a ".smcube"
// through the lut kind (file to RGBA32F volume texture), and a plain copy of
// the ".smcube" file's bytes into fresh memory for scale.
// Usage: vorn_bench_lut_load <table.cube> <table.smcube> [rounds]
// Prints one "name milliseconds" line per figure (the median of the rounds);
// bench/lut_load_bench.py runs it beside numpy and prints the ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/asset_db.h"
#include "assets/lut_kind.h"
#include "bench/bench_timing.h"
#include "assets/file_caps.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"

namespace {

using namespace vorn;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;

double timed_load(const char* path, uint32_t rounds) {
    AssetDB& db = *AssetDB::get_instance();
    std::vector<double> times;
    for (uint32_t round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        const AssetRef ref = db.create(path, EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, true);
        times.push_back(milliseconds_since(start));
        if (db.get_asset(ref)->status != EAssetStatus::Ready) std::fprintf(stderr, "%s did not load\n", path);
        db.release(ref, true);
    }
    return median(times);
}

double timed_memcpy(const char* path, uint32_t rounds) {
    Allocator* allocator = memory_globals::get_system_allocator();
    AssetData file;
    if (read_whole_file(path, file, allocator, kLutFileCap.bytes) != EFileStatus::Ok) return 0.0;
    std::vector<double> times;
    for (uint32_t round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        void* copy = std::malloc(file.mBuff.size);
        std::memcpy(copy, file.mBuff.data, file.mBuff.size);
        // Keep the copy from being optimised away.
        volatile uint8_t sink = static_cast<uint8_t*>(copy)[file.mBuff.size / 2];
        (void)sink;
        std::free(copy);
        times.push_back(milliseconds_since(start));
    }
    allocator->deallocate(file.mBuff.data);
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <table.cube> <table.smcube> [rounds]\n", argv[0]);
        return 2;
    }
    const uint32_t rounds = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 9;
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    Allocator* allocator = memory_globals::get_system_allocator();
    StringCache::create_instance(allocator, 0u);
    AssetDB::create_instance(allocator);
    register_lut_kind();

    std::printf("load_lut_cube %.3f\n", timed_load(argv[1], rounds));
    std::printf("load_lut_smcube %.3f\n", timed_load(argv[2], rounds));
    std::printf("memcpy_smcube %.3f\n", timed_memcpy(argv[2], rounds));

    AssetDB::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return 0;
}
