#pragma once
// The CUDA emulation's entry points, resolved from the library built into this
// build (by full path), and a fixture that initialises it and checks that
// every test leaves nothing behind.

#include <gtest/gtest.h>

#include "emulators/cuda/cuda_emulation_exports.h"

namespace vorn::test {

struct CudaEmulationApi {
    decltype(&vorn::cuInit) init;
    decltype(&vorn::cuGetErrorString) getErrorString;
    decltype(&vorn::cuDeviceGet) deviceGet;
    decltype(&vorn::cuDeviceGetCount) deviceGetCount;
    decltype(&vorn::cuDeviceGetUuid) deviceGetUuid;
    decltype(&vorn::cuDevicePrimaryCtxRetain) primaryCtxRetain;
    decltype(&vorn::cuDevicePrimaryCtxRelease_v2) primaryCtxRelease;
    decltype(&vorn::cuDevicePrimaryCtxGetState) primaryCtxGetState;
    decltype(&vorn::cuCtxPushCurrent_v2) ctxPushCurrent;
    decltype(&vorn::cuCtxPopCurrent_v2) ctxPopCurrent;
    decltype(&vorn::cuCtxGetCurrent) ctxGetCurrent;
    decltype(&vorn::cuCtxSynchronize) ctxSynchronize;
    decltype(&vorn::cuMemAlloc_v2) memAlloc;
    decltype(&vorn::cuMemFree_v2) memFree;
    decltype(&vorn::cuMemcpyHtoD_v2) memcpyHtoD;
    decltype(&vorn::cuMemcpyDtoH_v2) memcpyDtoH;
    decltype(&vorn::cuMemcpyDtoD_v2) memcpyDtoD;
    decltype(&vorn::cuPointerGetAttribute) pointerGetAttribute;
    decltype(&vorn::cuImportExternalMemory) importExternalMemory;
    decltype(&vorn::cuExternalMemoryGetMappedBuffer) externalMemoryGetMappedBuffer;
    decltype(&vorn::cuDestroyExternalMemory) destroyExternalMemory;
    decltype(&vorn::vorn_cuda_emulation_get_stats) getStats;
    decltype(&vorn::vorn_cuda_emulation_reoccupy_closed_descriptors) reoccupyClosedDescriptors;
};

// Loads the library once; fails the calling test when a symbol is missing.
const CudaEmulationApi& cuda_emulation();

CudaEmulationStats cuda_emulation_stats();

// Initialises the emulation and, after each test, checks that the test popped
// every context it pushed and freed everything it made.
class CudaEmulationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Retains the primary context of a device and makes it current.
    CUcontext retain_and_push(CUdevice device);
    // Pops the current context and releases the device's primary context.
    void pop_and_release(CUdevice device);

    const CudaEmulationApi& cu = cuda_emulation();
};

}  // namespace vorn::test
