// The runner the fuzz drivers are linked with in the clang sanitizer build
// (VORN_LIBFUZZER): libFuzzer's own driver, coverage-guided, with the limits
// a finding must stay within as defaults the command line can override. It
// times every input, and at the end stops the engine (its memory still held
// is a finding) and prints the line the standalone runner prints: the cases,
// their time, the slowest of them and where its input is, a file of the
// corpora given or else <artifact prefix>slowest-<driver>.
//
//   vorn_fuzz_<reader> [-flag=value...] [CORPUS_DIRECTORY... | FILE...]
//
// New inputs that reach new code go to the first directory; a failing input
// is written as <artifact prefix>crash-<sha1> (leak-, timeout-, oom-).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace {

using Bytes = std::vector<uint8_t>;

// A case takes milliseconds and a USD stage tens of them; the slowest seed,
// the USD corpus's 2.4 MB crate of one large face, about a second on a busy
// machine (the build is optimised a little, and the geometry passes after
// the readers trace no comparisons). The timeout leaves ten times the slowest
// case seen, so a case past it is work that grew, not a busy machine.
// One allocation past 1 GiB is the sanitizer's finding (sanitizer_options.cpp),
// as in the standalone runner. libFuzzer's own limit on one allocation stays
// at its default, the process's: set to 1 GiB it would refuse exactly 1 GiB,
// which OpenUSD may ask for and the USD driver's operator new allows.
constexpr const char* kDefaults[] = {"-timeout=30", "-rss_limit_mb=2560"};

std::string gDriver;
std::string gArtifactPrefix;
std::vector<std::string> gInputs;  // the directories and files given
size_t gFoundBefore = 0;           // files in the first directory at the start
std::chrono::steady_clock::time_point gStart;
uint64_t gCases = 0;
double gSlowest = -1.0;
Bytes gSlowestInput;

int run_timed(const uint8_t* data, size_t size) {
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data, size);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++gCases;
    if (seconds > gSlowest) {
        gSlowest = seconds;
        gSlowestInput.assign(data, data + size);
    }
    return 0;
}

// A regular file's size; 0 for anything else.
uintmax_t size_of(const std::filesystem::path& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The largest file given or in a directory given.
uintmax_t largest_input() {
    uintmax_t largest = 0;
    for (const std::string& input : gInputs) {
        std::error_code error;
        if (!std::filesystem::is_directory(input, error)) {
            largest = std::max(largest, size_of(input));
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(input, error))
            largest = std::max(largest, size_of(entry.path()));
    }
    return largest;
}

size_t count_files(const std::string& directory) {
    std::error_code error;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.is_regular_file()) ++count;
    return count;
}

bool holds(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || size_of(path) != bytes.size()) return false;
    Bytes contents(bytes.size());
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(contents.data()), std::streamsize(contents.size()));
    return in && contents == bytes;
}

// A file given, or one in a directory given, that holds the slowest input;
// else the input written out for reproducing.
std::string slowest_input_path() {
    for (const std::string& input : gInputs) {
        std::error_code error;
        if (!std::filesystem::is_directory(input, error)) {
            if (holds(input, gSlowestInput)) return input;
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(input, error))
            if (holds(entry.path(), gSlowestInput)) return entry.path().string();
    }
    const std::string path = gArtifactPrefix + "slowest-" + gDriver;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(gSlowestInput.data()), std::streamsize(gSlowestInput.size()));
    return out ? path : "not written: " + path;
}

// libFuzzer ends a run that completes with exit(); one that fails ends
// without coming here, and the watching parent removes the directory.
void finish() {
    if (gCases == 0) return;  // a merge's parent process, which runs no input
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    const std::string slowest = slowest_input_path();
    std::string found;
    if (!gInputs.empty() && std::filesystem::is_directory(gInputs[0])) {
        const size_t now = count_files(gInputs[0]);
        found = ", " + std::to_string(now - std::min(now, gFoundBefore)) + " new inputs in " + gInputs[0];
    }
    const std::string log = vorn::fuzz::log_summary();
    const bool clean = vorn::fuzz::stop_engine();
    std::printf("fuzz %s: libFuzzer, %llu cases in %.1f s%s, slowest %.2f s (%s) (%s)\n", gDriver.c_str(),
                (unsigned long long)gCases, seconds, found.c_str(), gSlowest, slowest.c_str(), log.c_str());
    std::fflush(stdout);
    if (!clean) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    gDriver = std::filesystem::path(argv[0]).filename().string();
    std::vector<char*> args{argv[0]};
    for (const char* flag : kDefaults) args.push_back(const_cast<char*>(flag));
    bool maxLength = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-artifact_prefix=", 0) == 0) gArtifactPrefix = arg.substr(17);
        else if (arg.rfind("-max_len=", 0) == 0) maxLength = true;
        else if (arg[0] != '-') gInputs.push_back(arg);
    }
    // libFuzzer cuts every seed past 1 MiB to that length unless told a
    // longer one; a seed runs whole (the USD corpus holds larger ones).
    std::string maxLengthFlag;
    const uintmax_t largest = largest_input();
    if (!maxLength && largest > (uintmax_t(1) << 20)) {
        maxLengthFlag = "-max_len=" + std::to_string(largest);
        args.push_back(maxLengthFlag.data());
    }
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (!gInputs.empty()) gFoundBefore = count_files(gInputs[0]);

    vorn::fuzz::watch_temp_directory();
    std::atexit(finish);
    gStart = std::chrono::steady_clock::now();
    int count = int(args.size()) - 1;
    char** list = args.data();
    return LLVMFuzzerRunDriver(&count, &list, run_timed);
}
