/*
 * Turns a failed driver call into a logged report. check_cuda_result can first synchronise the
 * current context, returns true when both the launch status and that synchronise succeeded, and
 * otherwise writes the caller, the call and both status texts as ERROR lines. error_text looks
 * each text up through the loaded driver table.
 */
#include "gfx/cuda/cuda_result.h"

#include "core/log.h"
#include "gfx/cuda/cuda_driver_loader.h"

namespace vorn {

namespace {

// Gives an empty string when the loader has no cuGetErrorString or the lookup itself fails, so the
// report lines never print a null pointer.
const char* error_text(CUresult status) {
    const char* text = nullptr;
    if (CudaDriverLoader::cuGetErrorString == nullptr || CudaDriverLoader::cuGetErrorString(status, &text) != CUDA_SUCCESS) {
        return "";
    }
    return text != nullptr ? text : "";
}

}  // namespace

bool check_cuda_result(CUresult launchStatus, const char* caller, const char* call, const char* args, bool synchronise) {
    CUresult kernelStatus = CUDA_SUCCESS;
    // The synchronise runs even when the launch already failed, so a kernel error pending in the
    // context is reported with it; with synchronise clear, kernelStatus stays CUDA_SUCCESS.
    if (synchronise) kernelStatus = CudaDriverLoader::cuCtxSynchronize();
    if (launchStatus == CUDA_SUCCESS && kernelStatus == CUDA_SUCCESS) return true;

    const char* launchText = error_text(launchStatus);
    const char* kernelText = error_text(kernelStatus);
    VORN_LOG_ERROR(kCudaLogTag, "Driver API ERROR:");
    // A not-initialised launch gets only the hint line and returns before the assert, even with
    // synchronise set.
    if (launchStatus == CUDA_ERROR_NOT_INITIALIZED) {
        VORN_LOG_ERROR(kCudaLogTag, "CUDA not initialized, call init_cuda().");
        return false;
    }
    VORN_LOG_ERROR(kCudaLogTag, "Caller: %s", caller);
    VORN_LOG_ERROR(kCudaLogTag, "Call:   %s, %s", call, args);
    VORN_LOG_ERROR(kCudaLogTag, "Launch status: %s", launchText);
    VORN_LOG_ERROR(kCudaLogTag, "Kernel status: %s", kernelText);
    if (synchronise) VORN_ASSERT_FAIL("CUDA API: Generating assert to examine call stack.");
    return false;
}

}  // namespace vorn
