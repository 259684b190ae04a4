#pragma once
// Everything the CUDA driver emulation exports: the driver entry points the
// engine looks up (under the driver's exported symbol names), two more that
// tests use to inspect context state, and the emulation's own diagnostics.
//
// The emulation stands in for libcuda.so.1 on machines without an NVIDIA
// driver. Device memory is host memory and a CUdeviceptr is a host address;
// contexts, reference counts, the per-thread context stack and argument
// checking follow the driver API's documented behaviour. So do copies: device
// to device and host to device (from pageable memory, as all host memory is
// here) are asynchronous to the host. They are queued on their context, the
// host bytes taken at once, and land in issue order when the context is
// synchronised (cuCtxSynchronize), when a device-to-host copy in it waits for
// its earlier work, or when memory is freed. A caller that reads their result
// by other means (through Vulkan, or a mapping of exported memory) without
// synchronising first sees the bytes from before, as it may on a real GPU.

#include <cstdint>

#include "gfx/cuda/cuda_driver_api.h"

#define VORN_CUDA_EMULATION_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorn {

VORN_CUDA_EMULATION_EXPORT CUresult cuInit(unsigned int flags);
VORN_CUDA_EMULATION_EXPORT CUresult cuGetErrorString(CUresult error, const char** text);

VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal);
VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGetCount(int* count);
VORN_CUDA_EMULATION_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice device);

VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device);
VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice device);
VORN_CUDA_EMULATION_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice device, unsigned int* flags, int* active);

VORN_CUDA_EMULATION_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context);
VORN_CUDA_EMULATION_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context);
VORN_CUDA_EMULATION_EXPORT CUresult cuCtxGetCurrent(CUcontext* context);
VORN_CUDA_EMULATION_EXPORT CUresult cuCtxSynchronize();

VORN_CUDA_EMULATION_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t bytes);
VORN_CUDA_EMULATION_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer);
VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes);
VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes);
VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
VORN_CUDA_EMULATION_EXPORT CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr pointer);

VORN_CUDA_EMULATION_EXPORT CUresult cuImportExternalMemory(CUexternalMemory* memory,
                                                           const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc);
VORN_CUDA_EMULATION_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* pointer, CUexternalMemory memory,
                                                                    const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc);
VORN_CUDA_EMULATION_EXPORT CUresult cuDestroyExternalMemory(CUexternalMemory memory);

// Diagnostics of the emulation itself (no driver has them).
struct CudaEmulationStats {
    uint32_t liveAllocations;       // cuMemAlloc blocks not yet freed
    uint32_t liveMappings;          // mapped external-memory buffers not yet freed
    uint32_t liveExternalMemories;  // imports not yet destroyed
    uint32_t deviceCount;
    uint64_t allocatedBytes;        // bytes of the live cuMemAlloc blocks
    uint32_t pendingCopies;         // asynchronous copies issued and not yet landed
    // Copies issued since the process started, by direction: tells whether
    // data went through host memory on its way.
    uint64_t hostToDeviceCopies;
    uint64_t deviceToHostCopies;
    uint64_t deviceToDeviceCopies;
};
VORN_CUDA_EMULATION_EXPORT void vorn_cuda_emulation_get_stats(CudaEmulationStats* stats);
// When enabled, the descriptor number an import owned is taken again at once
// after the emulation closes it (as another thread opening a file would), so a
// caller that closes the descriptor a second time closes someone else's file.
// The number then stays open on /dev/null; the caller closes it.
VORN_CUDA_EMULATION_EXPORT void vorn_cuda_emulation_reoccupy_closed_descriptors(int enabled);

// Device memory per emulated device: allocations beyond it fail with
// CUDA_ERROR_OUT_OF_MEMORY.
inline constexpr uint64_t kCudaEmulationDeviceMemory = 2ull << 30;
// Devices the emulation offers; VORN_CUDA_EMULATION_DEVICE_COUNT (0 to 8)
// overrides the default when cuInit first runs.
inline constexpr int kCudaEmulationDefaultDeviceCount = 1;
inline constexpr int kCudaEmulationMaxDeviceCount = 8;

}  // namespace vorn
