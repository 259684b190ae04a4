// Loads splat files through the asset database (create → Ready → release),
// three times each, and prints the best time and what came out.
//
//   vorn_bench_splat_load FILE...
//
// The last line per file, "RESULT file=... best_ms=... splats=...
// checksum=...", is what bench/splat_load_vs_plyfile.py reads; the checksum
// is the sum of every splat's position, opacity and first DC half, so the
// peer can check it built the same records.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "assets/asset_db.h"
#include "assets/gaussian_field_kind.h"
#include "assets/gaussian_splat.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"

using namespace vorn;

namespace {

constexpr int kRuns = 3;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool bench_file(AssetDB& db, const char* path) {
    double best = 1e30;
    uint32_t splats = 0;
    double checksum = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = now();
        const AssetRef ref = db.create(path, EAssetKind::GaussianField, kNoAssetVersion, AssetData{}, 0, true);
        const auto* field = reinterpret_cast<const GaussianFieldAsset*>(db.get_loaded_data(ref));
        if (field == nullptr) {
            std::printf("%s: the splats did not load\n", path);
            db.release(ref, true);
            return false;
        }
        if (run == 0) {
            splats = field->splats.size();
            for (const GaussianSplat& s : field->splats)
                checksum += double(s.position[0]) + s.position[1] + s.position[2] + s.opacity + half_to_float(s.shDC[0]);
        }
        db.release(ref, true);
        best = std::min(best, now() - start);
    }
    std::printf("RESULT file=%s best_ms=%.3f splats=%u checksum=%.6e\n", path, best * 1e3, splats, checksum);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s FILE...\n", argv[0]);
        return 2;
    }
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    StringCache::create_instance(memory_globals::get_system_allocator(), 0u);
    AssetDB* db = AssetDB::create_instance(memory_globals::get_system_allocator());
    register_gaussian_field_kind();

    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = bench_file(*db, argv[i]) && ok;

    AssetDB::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return ok ? 0 : 1;
}
