#pragma once
// What the CUDA tests need beyond the interop: the calling thread's current
// context (to check that every operation restores it) and, when the loaded
// driver is this build's emulation, its diagnostics. Plus a fixture that runs
// each test between memory-globals start-up and a leak-checked shut-down.

#include <gtest/gtest.h>

#include "gfx/cuda/cuda_driver_api.h"

namespace vorn::test {

struct CudaEmulationStats {
    uint32_t liveAllocations;
    uint32_t liveMappings;
    uint32_t liveExternalMemories;
    uint32_t deviceCount;
    uint64_t allocatedBytes;
};

struct CudaTestDriver {
    CUresult (*ctxGetCurrent)(CUcontext*) = nullptr;
    PFN_cuCtxPushCurrent ctxPushCurrent = nullptr;
    PFN_cuCtxPopCurrent ctxPopCurrent = nullptr;
    PFN_cuDevicePrimaryCtxRetain primaryCtxRetain = nullptr;
    PFN_cuDevicePrimaryCtxRelease primaryCtxRelease = nullptr;
    CUresult (*primaryCtxGetState)(CUdevice, unsigned int*, int*) = nullptr;
    // Null unless the driver is the emulation.
    void (*getStats)(CudaEmulationStats*) = nullptr;
    void (*reoccupyClosedDescriptors)(int) = nullptr;
};

// The library the interop loaded (loads it when needed).
const CudaTestDriver& cuda_test_driver();
bool driver_is_emulation();
CUcontext current_context();
CudaEmulationStats emulation_stats();
bool primary_context_active(CUdevice device);
bool descriptor_is_open(int fd);

// Memory globals up, CUDA initialised, the emulation loaded (other drivers
// skip); afterwards no context may be left current and nothing may leak.
class CudaInteropTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace vorn::test
