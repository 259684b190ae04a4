// Initialisation, devices, primary contexts, the per-thread context stack and
// error texts of the CUDA emulation.

#include <cstdlib>
#include <cstring>

#include "emulators/cuda/emulation_state.h"

namespace vorn {

using cuda_emulation::State;
using cuda_emulation::state;

namespace {

// strtol must consume the whole text and give a non-negative value, or the default is used; values
// above the maximum are clamped. For example "3" gives 3, "0" gives 0, "12" gives 8, "-1", "2x"
// and "" give 1, and a number too large for long also clamps to 8.
int device_count_from_environment() {
    const char* text = std::getenv("VORN_CUDA_EMULATION_DEVICE_COUNT");
    if (text == nullptr || *text == '\0') return kCudaEmulationDefaultDeviceCount;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return kCudaEmulationDefaultDeviceCount;
    return value > kCudaEmulationMaxDeviceCount ? kCudaEmulationMaxDeviceCount : int(value);
}

}  // namespace

VORN_CUDA_EMULATION_EXPORT CUresult cuInit(unsigned int flags) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Checked before any state changes, so a call with nonzero flags leaves an uninitialised
    // emulation uninitialised.
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    // This runs on every call until one succeeds: a count of 0 leaves initialized false, so the
    // next cuInit reads the variable again. All eight context objects get their ordinal, even
    // those past the count.
    if (!s.initialized) {
        s.deviceCount = device_count_from_environment();
        for (int i = 0; i < kCudaEmulationMaxDeviceCount; ++i) s.contexts[i].device = i;
    }
    if (s.deviceCount == 0) return CUDA_ERROR_NO_DEVICE;
    s.initialized = true;
    return CUDA_SUCCESS;
}

// This needs no initialisation and takes no lock, since it only maps a code to constant text.
VORN_CUDA_EMULATION_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
    if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const char* description = nullptr;
    switch (error) {
        case CUDA_SUCCESS: description = "no error"; break;
        case CUDA_ERROR_INVALID_VALUE: description = "invalid argument"; break;
        case CUDA_ERROR_OUT_OF_MEMORY: description = "out of memory"; break;
        case CUDA_ERROR_NOT_INITIALIZED: description = "initialization error"; break;
        case CUDA_ERROR_DEINITIALIZED: description = "driver shutting down"; break;
        case CUDA_ERROR_NO_DEVICE: description = "no CUDA-capable device is detected"; break;
        case CUDA_ERROR_INVALID_DEVICE: description = "invalid device ordinal"; break;
        case CUDA_ERROR_INVALID_CONTEXT: description = "invalid device context"; break;
        case CUDA_ERROR_MAP_FAILED: description = "mapping of buffer object failed"; break;
        case CUDA_ERROR_OPERATING_SYSTEM: description = "OS call failed or operation not supported on this OS"; break;
        case CUDA_ERROR_INVALID_HANDLE: description = "invalid resource handle"; break;
        case CUDA_ERROR_NOT_FOUND: description = "named symbol not found"; break;
        case CUDA_ERROR_CONTEXT_IS_DESTROYED: description = "context is destroyed"; break;
        case CUDA_ERROR_NOT_SUPPORTED: description = "operation not supported"; break;
        case CUDA_ERROR_UNKNOWN: description = "unknown error"; break;
        default: break;
    }
    *text = description;
    // An unlisted code leaves null in *text and reports CUDA_ERROR_INVALID_VALUE.
    return description != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGetCount(int* count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = s.deviceCount;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // Valid ordinals are 0 to deviceCount - 1, and the handle is the ordinal itself; with two
    // devices, ordinal 2 gives CUDA_ERROR_INVALID_DEVICE.
    if (!cuda_emulation::is_valid_device(s, ordinal)) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice device) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (uuid == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!cuda_emulation::is_valid_device(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    // Fixed per ordinal, so callers can pick a device by its UUID.
    static const char kPrefix[15] = {'v', 'o', 'r', 'n', '-', 'c', 'u', 'd', 'a', '-', 'e', 'm', 'u', '-', '#'};
    // Fifteen fixed bytes are followed by the ordinal as the sixteenth byte, so device 3 differs
    // from device 0 only in that byte. Valid ordinals never exceed 7.
    std::memcpy(uuid->bytes, kPrefix, sizeof kPrefix);
    uuid->bytes[15] = char(device);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!cuda_emulation::is_valid_device(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    // Each retain returns the same per-device object and only raises its count, so two retains
    // need two releases before the reset.
    CUctx_st& primary = s.contexts[device];
    ++primary.retainCount;
    *context = &primary;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice device) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (!cuda_emulation::is_valid_device(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    CUctx_st& primary = s.contexts[device];
    // Releasing an inactive context is rejected, which keeps the unsigned count from wrapping.
    // After the reset, a thread that still has the context on its stack gets
    // CUDA_ERROR_CONTEXT_IS_DESTROYED until the context is retained again.
    if (primary.retainCount == 0) return CUDA_ERROR_INVALID_CONTEXT;
    // The last release resets the context: everything it owns is freed. It is
    // never popped from any thread's stack.
    if (--primary.retainCount == 0) cuda_emulation::reset_context(s, &primary);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice device, unsigned int* flags, int* active) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (flags == nullptr || active == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!cuda_emulation::is_valid_device(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    *flags = 0;
    *active = s.contexts[device].retainCount > 0 ? 1 : 0;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    // An inactive primary context may still be pushed; it is only refused later, in
    // require_current_context. The same context may be pushed several times, and each push needs
    // its own pop.
    if (!cuda_emulation::is_known_context(s, context)) return CUDA_ERROR_INVALID_CONTEXT;
    cuda_emulation::context_stack().push_back(context);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    std::vector<CUcontext>& stack = cuda_emulation::context_stack();
    // The stack is per thread, so a thread pops only what it pushed. A null out-pointer just
    // discards the popped context.
    if (stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    if (context != nullptr) *context = stack.back();
    stack.pop_back();
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuCtxGetCurrent(CUcontext* context) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    std::vector<CUcontext>& stack = cuda_emulation::context_stack();
    *context = stack.empty() ? nullptr : stack.back();
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuCtxSynchronize() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext current = nullptr;
    // Only the current context's queue lands; copies queued on other contexts stay pending.
    CUresult result = cuda_emulation::require_current_context(s, &current);
    if (result == CUDA_SUCCESS) cuda_emulation::complete_copies(current);
    return result;
}

}  // namespace vorn
