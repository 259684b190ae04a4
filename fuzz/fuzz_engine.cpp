#include "fuzz/fuzz_engine.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "assets/asset_db.h"
#include "assets/image_reader_decode.h"
#include "assets/shader_library.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/scene_instance.h"

namespace vorn::fuzz {

namespace {

bool gStarted = false;
std::string gDirectory;
uint64_t gLines = 0;
uint64_t gAssertions = 0;
std::string gFirstAssertion;

// Formats every message into a buffer of its own and drops it, counting the
// lines and keeping the first failed check for the run's summary. With
// VORN_FUZZ_LOG set it prints them, for reproducing a finding.
class DiscardLogger final : public Logger {
public:
    DiscardLogger() : mPrint(std::getenv("VORN_FUZZ_LOG") != nullptr) {}

    void log(uint32_t level, const char* tag, const char* format, ...) override {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        ++gLines;
        if (tag != nullptr && std::strcmp(tag, kAssertTag) == 0 && gAssertions++ == 0) gFirstAssertion = line;
        if (mPrint) std::fprintf(stderr, "[%s] %s: %s\n", log_level_name(level), tag != nullptr ? tag : "", line);
    }

private:
    bool mPrint;
};

DiscardLogger gLogger;

pid_t gWatched = 0;

void forward_signal(int signal) { kill(gWatched, signal); }

std::string make_temp_directory() {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root != nullptr && root[0] != '\0' ? root : "/tmp") + "/vorn-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary directory %s", pattern.c_str());
    return pattern;
}

}  // namespace

void fail(const char* format, ...) {
    std::fputs("fuzz: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

void watch_temp_directory() {
    gDirectory = make_temp_directory();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) fail("cannot fork: %s", std::strerror(errno));
    if (child == 0) return;
    // Interrupting the parent interrupts the driver, which then ends as it
    // would alone.
    gWatched = child;
    struct sigaction forward = {};
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &forward, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) fail("cannot wait for the driver: %s", std::strerror(errno));
    std::error_code ignored;
    std::filesystem::remove_all(gDirectory, ignored);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    std::fprintf(stderr, "fuzz: the driver ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    _exit(128 + WTERMSIG(status));
}

void start_engine(const char* cacheDirectory) {
    if (gStarted) return;
    gStarted = true;
    if (gDirectory.empty()) gDirectory = make_temp_directory();
    log_globals::override_logger(&gLogger);

    memory_globals::initialize(ESystemAllocatorType::Track);
    memory_globals::register_thread();
    // The decoders run here, as a reader child runs them, where the fuzzer's
    // coverage and the sanitizers see them.
    decode_images_in_this_process(true);
    Allocator* system = memory_globals::get_system_allocator();
    StringCache::create_instance(system, 0u);
    // The database needs the library to exist; no kind reads a shader from it.
    ShaderLibrary::create_instance(system);
    const std::string cache = cacheDirectory != nullptr ? temp_path(cacheDirectory) : std::string();
    AssetDB::startup(system, gDirectory.c_str(), nullptr, cacheDirectory != nullptr ? cache.c_str() : nullptr);
    if (!AssetDB::has_instance()) fail("the asset database did not start");
    // Inputs that multiply meet the refusals a device sets, but their walk
    // of nodes stops sooner, so that each costs milliseconds.
    LoadCeilings ceilings = AssetDB::get_instance()->load_ceilings();
    ceilings[ELoadCount::Nodes] = 1024;
    AssetDB::get_instance()->set_load_ceilings(ceilings);
}

void start_python() {
    start_engine();
    if (Py_IsInitialized()) return;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    PyConfig_SetBytesString(&config, &config.program_name, VORN_FUZZ_PYTHON);
    PyConfig_SetBytesString(&config, &config.executable, VORN_FUZZ_PYTHON);
    Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    // The engine is entered with the lock released, as the renderer does.
    PyEval_SaveThread();
}

bool stop_engine() {
    if (!gStarted) return true;
    gStarted = false;
    AssetDB::shutdown_all();
    ShaderLibrary::destroy_instance();
    StringCache::destroy_instance();
    memory_globals::unregister_thread();
    const bool leakFree = memory_globals::is_leak_free();
    if (!leakFree)
        std::fprintf(stderr, "fuzz: %llu bytes of engine memory still held at the end\n",
                     (unsigned long long)memory_globals::get_allocated_bytes());
    memory_globals::shutdown();
    log_globals::restore_default_logger();
    std::error_code ignored;
    std::filesystem::remove_all(gDirectory, ignored);
    gDirectory.clear();
    return leakFree;
}

std::string log_summary() {
    std::string summary = std::to_string(gLines) + " log lines, " + std::to_string(gAssertions) + " failed checks";
    if (gAssertions > 0) summary += " (first: " + gFirstAssertion + ")";
    return summary;
}

std::string temp_path(const char* name) { return gDirectory + "/" + name; }

std::string write_temp_file(const char* name, const uint8_t* data, size_t size) {
    start_engine();
    const std::string path = temp_path(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail("cannot write %s", path.c_str());
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) fail("cannot write %s", path.c_str());
    return path;
}

namespace {

// Runs the load and checks that it left no asset and no scratch behind.
template <class Load>
void load_leaving_nothing(const std::string& path, Load load) {
    start_engine();
    AssetDB* db = AssetDB::get_instance();
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    const uint32_t assets = db->asset_count(), scratch = linear->mOffset;
    load(*db);
    if (db->asset_count() != assets)
        fail("%u asset(s) left in the database after loading %s", db->asset_count() - assets, path.c_str());
    if (linear->mOffset != scratch || linear->mLocked) fail("scratch memory left behind by loading %s", path.c_str());
}

}  // namespace

void load_asset(const std::string& path, EAssetKind kind, uint32_t flags) {
    load_leaving_nothing(path, [&](AssetDB& db) {
        const AssetRef ref = db.create(path.c_str(), kind, kNoAssetVersion, AssetData{}, flags, true);
        if (ref != 0) db.release(ref, true);
    });
}

void load_scene(const std::string& path) {
    load_leaving_nothing(path, [&](AssetDB&) {
        if (SceneInstance* scene = create_scene_instance(path.c_str(), memory_globals::get_system_allocator())) scene->destroy();
    });
}

void load_file(const uint8_t* data, size_t size, const char* name, EAssetKind kind, uint32_t flags) {
    load_asset(write_temp_file(name, data, size), kind, flags);
}

}  // namespace vorn::fuzz
