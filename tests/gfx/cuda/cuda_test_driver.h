#pragma once
// What the CUDA tests need beyond the interop: the calling thread's current
// context (to check that every operation restores it) and, when the loaded
// driver is this build's emulation, its diagnostics. Plus a fixture that runs
// each test between memory-globals start-up and a leak-checked shut-down.

#include <gtest/gtest.h>

#include "emulators/cuda/cuda_emulation_exports.h"
#include "gfx/cuda/cuda_driver_api.h"

namespace vorn::test {

// Looked up in whichever driver library the interop loaded.
struct CudaTestDriver {
    decltype(&vorn::cuCtxGetCurrent) ctxGetCurrent = nullptr;
    decltype(&vorn::cuCtxPushCurrent_v2) ctxPushCurrent = nullptr;
    decltype(&vorn::cuCtxPopCurrent_v2) ctxPopCurrent = nullptr;
    decltype(&vorn::cuDevicePrimaryCtxRetain) primaryCtxRetain = nullptr;
    decltype(&vorn::cuDevicePrimaryCtxRelease_v2) primaryCtxRelease = nullptr;
    decltype(&vorn::cuDevicePrimaryCtxGetState) primaryCtxGetState = nullptr;
    // Null unless the driver is the emulation.
    decltype(&vorn::vorn_cuda_emulation_get_stats) getStats = nullptr;
    decltype(&vorn::vorn_cuda_emulation_reoccupy_closed_descriptors) reoccupyClosedDescriptors = nullptr;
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
