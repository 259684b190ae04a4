// The runner the fuzz drivers are linked with where libFuzzer is not at hand
// (the gcc builds): every seed of the corpus through the driver's
// LLVMFuzzerTestOneInput, then a fixed number of deterministic mutations of
// each. A case that crashes, trips a sanitizer, allocates past the limit,
// runs past its time or fails the driver's checks ends the run with the
// sanitizer's report. Each case's input is written to the working directory
// as crash-<driver> and its description (seed and edits) as
// crash-<driver>.txt before it runs, so whatever ends the process (a
// sanitizer, a signal, the out-of-memory killer, a test timeout) leaves the
// failing case behind; a run that completes removes both.
//
//   vorn_fuzz_<reader> [--mutations=N] [--timeout=SECONDS] PATH...
//
// A directory gives every regular file in it as a seed, in name order; a file
// runs as it is, without mutations (to reproduce a finding), as do the
// found_<sha1> files libFuzzer's merge added to a corpus, mutations already.
// Seeds larger than 64 KiB get proportionally fewer mutations. The last line
// gives the cases, the time they took and the slowest of them.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "fuzz/fuzz_engine.h"
#include "fuzz/mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kFixedSeed = 0x76C0F022ull;
constexpr size_t kFullMutationSize = 64 * 1024;

struct Seed {
    std::string name;
    Bytes bytes;
    std::string path;     // a file to run as it is, not mutated
};

// The case running now: its input and description are on disk while it
// runs, under names made once.
std::string gArtifactPath;
std::string gDescriptionPath;
const char* gInputPath = "";
char gDescription[512];

void write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
    if (file == nullptr || std::fclose(file) != 0 || !written) vorn::fuzz::fail("cannot write %s", path.c_str());
}

void on_death() { std::fprintf(stderr, "fuzz: the failing case was %s; its input is %s\n", gDescription, gInputPath); }

void on_timeout(int) {
    const char message[] = "fuzz: the case ran past its time limit\n";
    const ssize_t written = write(STDERR_FILENO, message, sizeof(message) - 1);
    (void)written;
    std::abort();
}

// found_ and the 40 hexadecimal digits of a SHA-1 (tools/merge-fuzz-finds).
bool is_merged_find(const std::string& name) {
    const std::string prefix = "found_";
    return name.size() == prefix.size() + 40 && name.rfind(prefix, 0) == 0 &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

bool read_file(const std::filesystem::path& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mutations = 100;
    unsigned timeout = 20;
    std::vector<Seed> seeds;
    const std::string driver = std::filesystem::path(argv[0]).filename().string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mutations=", 0) == 0) {
            mutations = std::strtoull(arg.c_str() + 12, nullptr, 10);
        } else if (arg.rfind("--timeout=", 0) == 0) {
            timeout = unsigned(std::strtoul(arg.c_str() + 10, nullptr, 10));
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& path : files) {
                Seed seed{path.filename().string(), {}, {}};
                if (is_merged_find(seed.name)) seed.path = path.string();
                if (!read_file(path, seed.bytes)) {
                    std::fprintf(stderr, "%s: cannot read %s\n", driver.c_str(), path.c_str());
                    return 2;
                }
                seeds.push_back(std::move(seed));
            }
        } else {
            Seed seed{std::filesystem::path(arg).filename().string(), {}, arg};
            if (!read_file(arg, seed.bytes)) {
                std::fprintf(stderr, "%s: cannot read %s\n", driver.c_str(), arg.c_str());
                return 2;
            }
            seeds.push_back(std::move(seed));
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: %s [--mutations=N] [--timeout=SECONDS] CORPUS_DIRECTORY|FILE...\n", driver.c_str());
        return 2;
    }

    vorn::fuzz::watch_temp_directory();
    gArtifactPath = "crash-" + driver;
    gDescriptionPath = gArtifactPath + ".txt";
    __sanitizer_set_death_callback(on_death);
    signal(SIGALRM, on_timeout);
    std::vector<Bytes> others;
    for (const Seed& seed : seeds) others.push_back(seed.bytes);

    uint64_t cases = 0;
    bool wroteArtifact = false;
    double slowest = -1.0;
    std::string slowestCase;
    auto run = [&](const Bytes& input, const Seed& seed, const std::string& what) {
        std::snprintf(gDescription, sizeof(gDescription), "case %llu, %s %s", (unsigned long long)cases,
                      seed.name.c_str(), what.c_str());
        if (seed.path.empty()) {
            write_bytes(gDescriptionPath, gDescription, std::strlen(gDescription));
            write_bytes(gArtifactPath, input.data(), input.size());
            gInputPath = gArtifactPath.c_str();
            wroteArtifact = true;
        } else {
            gInputPath = seed.path.c_str();
        }
        const auto start = std::chrono::steady_clock::now();
        alarm(timeout);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        alarm(0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > slowest) {
            slowest = seconds;
            slowestCase = gDescription;
        }
        ++cases;
    };

    const auto start = std::chrono::steady_clock::now();
    for (const Seed& seed : seeds) run(seed.bytes, seed, "as it is");
    uint64_t mutated = 0;
    for (const Seed& seed : seeds) {
        if (!seed.path.empty()) continue;
        vorn::fuzz::Mutator mutator(vorn::fuzz::hash_text(seed.name) ^ kFixedSeed);
        const size_t size = std::max<size_t>(seed.bytes.size(), 1);
        const uint64_t count = size <= kFullMutationSize ? mutations : (mutations * kFullMutationSize + size - 1) / size;
        const size_t maxSize = std::max<size_t>(2 * seed.bytes.size(), 4096);
        Bytes input;
        std::string what;
        for (uint64_t k = 0; k < count; ++k) {
            input = seed.bytes;
            mutator.mutate(input, others, maxSize, what);
            run(input, seed, "mutation " + std::to_string(k) + ": " + what);
            ++mutated;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = vorn::fuzz::log_summary();
    const bool clean = vorn::fuzz::stop_engine();
    if (wroteArtifact) {
        std::remove(gArtifactPath.c_str());
        std::remove(gDescriptionPath.c_str());
    }
    std::printf("fuzz %s: %zu seeds and %llu mutations, %llu cases in %.1f s, slowest %.2f s (%s) (%s)\n",
                driver.c_str(), seeds.size(), (unsigned long long)mutated, (unsigned long long)cases, seconds, slowest,
                slowestCase.c_str(), log.c_str());
    return clean ? 0 : 1;
}
