#pragma once
// How the interop reports a failed driver call: a block of ERROR lines under
// the "CUDA API" tag naming the caller, the call and both status texts.

#include "gfx/cuda/cuda_driver_api.h"

namespace vorn {

inline constexpr const char* kCudaLogTag = "CUDA API";

// True when launchStatus is CUDA_SUCCESS and, with synchronise set, so is a
// cuCtxSynchronize of the current context; otherwise reports and returns false.
// A launch status of CUDA_ERROR_NOT_INITIALIZED is reported as a missing
// init_cuda() and nothing more.
bool check_cuda_result(CUresult launchStatus, const char* caller, const char* call, const char* args, bool synchronise);

// What every wrapper passes: caller "operator()", the failing table member's
// qualified name, no arguments, no synchronisation.
inline bool check_cuda_call(CUresult status, const char* call) {
    return status == CUDA_SUCCESS || check_cuda_result(status, "operator()", call, "", false);
}

}  // namespace vorn
