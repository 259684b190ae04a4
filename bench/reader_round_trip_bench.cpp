// What one file read in a reader process costs beside the same reader run in
// the engine's process: a small binary STL (12 facets, as a scene's many
// small mesh files are) read N times through read_in_file_reader, each read
// in a reader child of its own. Prints the median of the runs, per file.
//
// Usage: vorn_bench_reader_round_trip [--runs N] [--files N] [--facets N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file_reader_request.h"
#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "assets/load_budget.h"
#include "bench/bench_timing.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/vector.h"

namespace {

using namespace vorn;
using bench::median;
using Clock = std::chrono::steady_clock;

class QuietLogger final : public Logger {
public:
    void log(uint32_t, const char*, const char*, ...) override {}
};

std::string stl_file(uint32_t facets) {
    std::string out(80, '\0');
    out.append(reinterpret_cast<const char*>(&facets), 4);
    for (uint32_t i = 0; i < facets; ++i) {
        float record[12] = {0, 0, 1, float(i), 0, 0, float(i) + 1, 0, 0, float(i), 1, 0};
        out.append(reinterpret_cast<const char*>(record), sizeof(record));
        out.append(2, '\0');
    }
    return out;
}

// Seconds per file of `files` reads, in reader processes or here.
double read_files(const std::string& bytes, uint32_t files, bool here, bool& ok) {
    Allocator* system = memory_globals::get_system_allocator();
    decode_images_in_this_process(here);
    FileReaderJob job;
    job.reader = EFileReader::Stl;
    job.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
    job.size = bytes.size();
    job.name = "bench.stl";
    job.resultRoom = 64 + bytes.size();
    job.expectedResultBytes = job.resultRoom;
    // One load's budget for all of them, as a scene's mesh files share one.
    ScopedLoadBudget load;
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < files; ++i) {
        FileReaderResult flat(system);
        ok &= read_in_file_reader(job, flat) == EAssetResult::Success && flat.size() > 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    decode_images_in_this_process(false);
    return seconds / double(files);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t runs = 5, files = 200, facets = 12;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--files" && i + 1 < argc)
            files = uint32_t(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--facets" && i + 1 < argc)
            facets = uint32_t(std::max(1, std::atoi(argv[++i])));
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--files N] [--facets N]\n", argv[0]);
            return 2;
        }
    }
    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    QuietLogger quiet;
    log_globals::override_logger(&quiet);
    const std::string bytes = stl_file(facets);
    bool ok = true;
    // The server starts on the first request: not timed.
    read_files(bytes, 1, false, ok);
    std::vector<double> apart, here;
    for (uint32_t run = 0; run < runs; ++run) {
        apart.push_back(read_files(bytes, files, false, ok));
        here.push_back(read_files(bytes, files, true, ok));
    }
    stop_image_reader_server();
    log_globals::restore_default_logger();
    std::printf("%u files of %zu bytes (%u facets), median of %u runs\n", files, bytes.size(), facets, runs);
    std::printf("in a reader process: %8.1f us a file\n", median(apart) * 1e6);
    std::printf("in this process:     %8.1f us a file\n", median(here) * 1e6);
    if (!ok) std::printf("a read failed\n");
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    return ok ? 0 : 1;
}
