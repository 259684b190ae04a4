#include "tests/gfx/cuda/cuda_test_driver.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdlib>

#include "core/memory_globals.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_driver_loader.h"

namespace vorn::test {

namespace {

template <class T>
void resolve(void* library, const char* name, T* function) {
    *function = library != nullptr ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
}

CudaTestDriver load() {
    CudaDriverLoader::load();
    CudaTestDriver driver;
    void* library = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) library = dlopen("libcuda.so", RTLD_LAZY | RTLD_NOLOAD);
    resolve(library, "cuCtxGetCurrent", &driver.ctxGetCurrent);
    resolve(library, "cuCtxPushCurrent_v2", &driver.ctxPushCurrent);
    resolve(library, "cuCtxPopCurrent_v2", &driver.ctxPopCurrent);
    resolve(library, "cuDevicePrimaryCtxRetain", &driver.primaryCtxRetain);
    resolve(library, "cuDevicePrimaryCtxRelease_v2", &driver.primaryCtxRelease);
    resolve(library, "cuDevicePrimaryCtxGetState", &driver.primaryCtxGetState);
    resolve(library, "vorn_cuda_emulation_get_stats", &driver.getStats);
    resolve(library, "vorn_cuda_emulation_reoccupy_closed_descriptors", &driver.reoccupyClosedDescriptors);
    return driver;
}

}  // namespace

const CudaTestDriver& cuda_test_driver() {
    static const CudaTestDriver driver = load();
    return driver;
}

bool driver_is_emulation() { return cuda_test_driver().getStats != nullptr; }

CUcontext current_context() {
    CUcontext context = reinterpret_cast<CUcontext>(uintptr_t(1));
    EXPECT_EQ(cuda_test_driver().ctxGetCurrent(&context), CUDA_SUCCESS);
    return context;
}

CudaEmulationStats emulation_stats() {
    CudaEmulationStats stats = {};
    cuda_test_driver().getStats(&stats);
    return stats;
}

bool primary_context_active(CUdevice device) {
    unsigned int flags = 0;
    int active = -1;
    EXPECT_EQ(cuda_test_driver().primaryCtxGetState(device, &flags, &active), CUDA_SUCCESS);
    return active == 1;
}

bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

void CudaInteropTest::SetUp() {
    // The emulation offers two devices then (read when cuInit first runs), so
    // tests can tell their contexts apart.
    setenv("VORN_CUDA_EMULATION_DEVICE_COUNT", "2", 0);
    memory_globals::initialize(ESystemAllocatorType::Track);
    ASSERT_TRUE(init_cuda());
    if (!driver_is_emulation()) GTEST_SKIP() << "needs the CUDA emulation's diagnostics";
    ASSERT_NE(cuda_test_driver().ctxGetCurrent, nullptr);
    ASSERT_EQ(current_context(), nullptr);
}

void CudaInteropTest::TearDown() {
    if (driver_is_emulation()) {
        EXPECT_EQ(current_context(), nullptr) << "the context stack was left unbalanced";
        CudaEmulationStats stats = emulation_stats();
        EXPECT_EQ(stats.liveAllocations, 0u);
        EXPECT_EQ(stats.liveMappings, 0u);
        EXPECT_EQ(stats.liveExternalMemories, 0u);
        EXPECT_FALSE(primary_context_active(0));
        EXPECT_FALSE(primary_context_active(1));
    }
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
}

}  // namespace vorn::test
