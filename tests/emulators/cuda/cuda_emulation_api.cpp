/*
 * Loads the CUDA emulation library once with dlopen and resolves the driver entry points and the
 * emulation's statistics hooks into a CudaEmulationApi table. CudaEmulationTest initialises the
 * driver in SetUp. In TearDown it fails on any context left current, live allocations, mappings,
 * external memories or still-retained primary contexts. retain_and_push and pop_and_release are
 * meant to be called in pairs for the same device.
 */
#include "tests/emulators/cuda/cuda_emulation_api.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vorn::test {

namespace {

// A missing symbol is a non-fatal test failure and leaves that table entry null.
template <class T>
void resolve(void* library, const char* name, T* function) {
    *function = reinterpret_cast<T>(dlsym(library, name));
    if (*function == nullptr) ADD_FAILURE() << "emulation lacks " << name;
}

// The table starts zeroed, so anything not resolved stays null. setenv with overwrite 0 leaves an
// existing device-count setting in place.
CudaEmulationApi load() {
    CudaEmulationApi api = {};
    // Two devices, so that contexts of different devices can be told apart;
    // read by the first cuInit.
    setenv("VORN_CUDA_EMULATION_DEVICE_COUNT", "2", 0);
    // RTLD_NOW resolves all of the library's symbols at load; RTLD_LOCAL keeps them out of the
    // global namespace.
    void* library = dlopen(VORN_CUDA_EMULATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << "cannot load " << VORN_CUDA_EMULATION_LIBRARY << ": " << dlerror();
        return api;
    }
    resolve(library, "cuInit", &api.init);
    resolve(library, "cuGetErrorString", &api.getErrorString);
    resolve(library, "cuDeviceGet", &api.deviceGet);
    resolve(library, "cuDeviceGetCount", &api.deviceGetCount);
    resolve(library, "cuDeviceGetUuid", &api.deviceGetUuid);
    resolve(library, "cuDevicePrimaryCtxRetain", &api.primaryCtxRetain);
    resolve(library, "cuDevicePrimaryCtxRelease_v2", &api.primaryCtxRelease);
    resolve(library, "cuDevicePrimaryCtxGetState", &api.primaryCtxGetState);
    resolve(library, "cuCtxPushCurrent_v2", &api.ctxPushCurrent);
    resolve(library, "cuCtxPopCurrent_v2", &api.ctxPopCurrent);
    resolve(library, "cuCtxGetCurrent", &api.ctxGetCurrent);
    resolve(library, "cuCtxSynchronize", &api.ctxSynchronize);
    resolve(library, "cuMemAlloc_v2", &api.memAlloc);
    resolve(library, "cuMemFree_v2", &api.memFree);
    resolve(library, "cuMemcpyHtoD_v2", &api.memcpyHtoD);
    resolve(library, "cuMemcpyDtoH_v2", &api.memcpyDtoH);
    resolve(library, "cuMemcpyDtoD_v2", &api.memcpyDtoD);
    resolve(library, "cuPointerGetAttribute", &api.pointerGetAttribute);
    resolve(library, "cuImportExternalMemory", &api.importExternalMemory);
    resolve(library, "cuExternalMemoryGetMappedBuffer", &api.externalMemoryGetMappedBuffer);
    resolve(library, "cuDestroyExternalMemory", &api.destroyExternalMemory);
    resolve(library, "vorn_cuda_emulation_get_stats", &api.getStats);
    resolve(library, "vorn_cuda_emulation_reoccupy_closed_descriptors", &api.reoccupyClosedDescriptors);
    return api;
}

}  // namespace

// A function-local static: loading happens once, on first use, and later calls return the same
// table even if loading failed.
const CudaEmulationApi& cuda_emulation() {
    static const CudaEmulationApi api = load();
    return api;
}

CudaEmulationStats cuda_emulation_stats() {
    CudaEmulationStats stats = {};
    cuda_emulation().getStats(&stats);
    return stats;
}

// An ASSERT in SetUp ends the test before its body runs if cuInit is missing or fails.
void CudaEmulationTest::SetUp() {
    ASSERT_NE(cu.init, nullptr);
    ASSERT_EQ(cu.init(0), CUDA_SUCCESS);
}

void CudaEmulationTest::TearDown() {
    // Seeded with a non-null value, so a call that never writes its output still fails the null
    // check below.
    CUcontext current = reinterpret_cast<CUcontext>(1);
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr) << "a context was left current";
    // Pops until the stack is empty, so a test that left contexts current does not leak them into
    // later tests.
    while (cu.ctxPopCurrent(nullptr) == CUDA_SUCCESS) {
    }
    CudaEmulationStats stats = cuda_emulation_stats();
    EXPECT_EQ(stats.liveAllocations, 0u);
    EXPECT_EQ(stats.liveMappings, 0u);
    EXPECT_EQ(stats.liveExternalMemories, 0u);
    // A primary context still active means a retain without a matching release.
    for (CUdevice device = 0; device < CUdevice(stats.deviceCount); ++device) {
        unsigned int flags = 0;
        int active = 0;
        EXPECT_EQ(cu.primaryCtxGetState(device, &flags, &active), CUDA_SUCCESS);
        EXPECT_EQ(active, 0) << "primary context of device " << device << " still retained";
    }
}

// Retain comes before push, and pop_and_release undoes them in reverse order.
CUcontext CudaEmulationTest::retain_and_push(CUdevice device) {
    CUcontext context = nullptr;
    EXPECT_EQ(cu.primaryCtxRetain(&context, device), CUDA_SUCCESS);
    EXPECT_EQ(cu.ctxPushCurrent(context), CUDA_SUCCESS);
    return context;
}

void CudaEmulationTest::pop_and_release(CUdevice device) {
    EXPECT_EQ(cu.ctxPopCurrent(nullptr), CUDA_SUCCESS);
    EXPECT_EQ(cu.primaryCtxRelease(device), CUDA_SUCCESS);
}

}  // namespace vorn::test
