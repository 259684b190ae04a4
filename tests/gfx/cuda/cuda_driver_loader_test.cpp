#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_driver_loader.h"

namespace vorn::test {
namespace {

// The loader's failures end the process, so they are watched from a child
// process (a death test), which only sees standard error: the child logs there.
class StderrLogger final : public Logger {
public:
    StderrLogger() {
        mLevelMask = 0xFF;
        log_globals::override_logger(this);
    }
    ~StderrLogger() override { log_globals::restore_default_logger(); }

    void log(uint32_t level, const char* tag, const char* format, ...) override {
        std::fprintf(stderr, "[%s][%s] ", log_level_name(level), tag);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }
};

void load_from(const char* path) {
    StderrLogger logger;
    const char* names[] = {path};
    CudaDriverLoader::load_library(names, 1);
}

TEST(CudaDriverLoader, MissingLibraryEndsTheProcessWithStatus1) {
    EXPECT_EXIT(load_from("/nonexistent/vorn/libcuda.so.1"), ::testing::ExitedWithCode(1),
                "\\[ERROR\\]\\[VORN\\]\\[ASSERT_FAILURE\\] CUDA API: Failed to load NVIDIA CUDA driver library: "
                "/nonexistent/vorn/libcuda.so.1: cannot open shared object file");
}

TEST(CudaDriverLoader, MissingSymbolEndsTheProcessNamingTheFirstOneMissing) {
    struct Case {
        const char* library;
        const char* message;
    } cases[] = {
        // Every entry point but the last one looked up.
        {VORN_CUDA_STUB_PARTIAL, "CUDA API: Failed to load CUDA driver symbol: cuPointerGetAttribute\n"},
        // Only the older names: the _v2 one is what the loader asks for.
        {VORN_CUDA_STUB_UNVERSIONED, "CUDA API: Failed to load CUDA driver symbol: cuCtxPushCurrent_v2\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(load_from(c.library), ::testing::ExitedWithCode(1), c.message) << c.library;
    }
}

// Loads from the names given and exits with the number of empty table entries.
[[noreturn]] void load_and_count_missing(const char* const* names, uint32_t count) {
    CudaDriverLoader::load_library(names, count);
    const void* table[] = {
        reinterpret_cast<const void*>(CudaDriverLoader::cuInit),
        reinterpret_cast<const void*>(CudaDriverLoader::cuCtxPushCurrent),
        reinterpret_cast<const void*>(CudaDriverLoader::cuCtxPopCurrent),
        reinterpret_cast<const void*>(CudaDriverLoader::cuCtxSynchronize),
        reinterpret_cast<const void*>(CudaDriverLoader::cuGetErrorString),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDeviceGet),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDeviceGetCount),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDeviceGetUuid),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDevicePrimaryCtxRetain),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDevicePrimaryCtxRelease),
        reinterpret_cast<const void*>(CudaDriverLoader::cuImportExternalMemory),
        reinterpret_cast<const void*>(CudaDriverLoader::cuExternalMemoryGetMappedBuffer),
        reinterpret_cast<const void*>(CudaDriverLoader::cuDestroyExternalMemory),
        reinterpret_cast<const void*>(CudaDriverLoader::cuMemcpyHtoD),
        reinterpret_cast<const void*>(CudaDriverLoader::cuMemcpyDtoH),
        reinterpret_cast<const void*>(CudaDriverLoader::cuMemAlloc),
        reinterpret_cast<const void*>(CudaDriverLoader::cuMemFree),
        reinterpret_cast<const void*>(CudaDriverLoader::cuMemcpyDtoD),
        reinterpret_cast<const void*>(CudaDriverLoader::cuPointerGetAttribute),
    };
    int missing = 0;
    for (const void* entry : table) missing += entry == nullptr ? 1 : 0;
    std::fprintf(stderr, "missing %d\n", missing);
    std::exit(missing);
}

TEST(CudaDriverLoader, FirstLibraryThatLoadsFillsTheWholeTable) {
    const char* names[] = {"/nonexistent/vorn/libcuda.so.1", VORN_CUDA_EMULATION_LIBRARY};
    EXPECT_EXIT(load_and_count_missing(names, 2), ::testing::ExitedWithCode(0), "missing 0");
}

// Run by its own ctest entry with no driver anywhere on the library search
// path; skipped in the suite's normal run, where the emulation is found.
TEST(CudaDriverLoaderWithoutDriver, FirstOperationEndsTheProcessWithStatus1) {
    if (std::getenv("VORN_TEST_WITHOUT_CUDA_DRIVER") == nullptr) GTEST_SKIP() << "a CUDA driver is on the search path";
    EXPECT_EXIT(
        {
            StderrLogger logger;
            init_cuda();
        },
        ::testing::ExitedWithCode(1),
        "CUDA API: Failed to load NVIDIA CUDA driver library: libcuda.so: cannot open shared object file");
}

}  // namespace
}  // namespace vorn::test
