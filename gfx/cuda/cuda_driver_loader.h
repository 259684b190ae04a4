#pragma once
// The CUDA driver library, opened at run time and never linked: a table of the
// nineteen driver entry points the interop calls, filled once per process.
// A missing library or entry point is fatal: the process logs why and ends
// with status 1, because nothing that asked for CUDA can go on without it.

#include <cstdint>

#include "gfx/cuda/cuda_driver_api.h"

namespace vorn {

struct CudaDriverLoader {
    // Opens "libcuda.so.1" (else "libcuda.so") and fills the table, exactly once
    // per process whichever thread asks first. Every CUDA operation calls it.
    static void load();
    // Opens the first of the given libraries that loads and fills the table
    // from it, with the same fatal failures as load(), which passes the two
    // driver names. Not guarded: callers that are not load() (tests pointing at
    // another library) make sure it runs once.
    static void load_library(const char* const* libraryNames, uint32_t nameCount);

    // In lookup order; each is looked up by the symbol named beside it.
    static inline PFN_cuInit cuInit = nullptr;                                            // "cuInit"
    static inline PFN_cuCtxPushCurrent cuCtxPushCurrent = nullptr;                        // "cuCtxPushCurrent_v2"
    static inline PFN_cuCtxPopCurrent cuCtxPopCurrent = nullptr;                          // "cuCtxPopCurrent_v2"
    static inline PFN_cuCtxSynchronize cuCtxSynchronize = nullptr;                        // "cuCtxSynchronize"
    static inline PFN_cuGetErrorString cuGetErrorString = nullptr;                        // "cuGetErrorString"
    static inline PFN_cuDeviceGet cuDeviceGet = nullptr;                                  // "cuDeviceGet"
    static inline PFN_cuDeviceGetCount cuDeviceGetCount = nullptr;                        // "cuDeviceGetCount"
    static inline PFN_cuDeviceGetUuid cuDeviceGetUuid = nullptr;                          // "cuDeviceGetUuid"
    static inline PFN_cuDevicePrimaryCtxRetain cuDevicePrimaryCtxRetain = nullptr;        // "cuDevicePrimaryCtxRetain"
    static inline PFN_cuDevicePrimaryCtxRelease cuDevicePrimaryCtxRelease = nullptr;      // "cuDevicePrimaryCtxRelease_v2"
    static inline PFN_cuImportExternalMemory cuImportExternalMemory = nullptr;            // "cuImportExternalMemory"
    static inline PFN_cuExternalMemoryGetMappedBuffer cuExternalMemoryGetMappedBuffer = nullptr;
                                                                                          // "cuExternalMemoryGetMappedBuffer"
    static inline PFN_cuDestroyExternalMemory cuDestroyExternalMemory = nullptr;          // "cuDestroyExternalMemory"
    static inline PFN_cuMemcpyHtoD cuMemcpyHtoD = nullptr;                                // "cuMemcpyHtoD_v2"
    static inline PFN_cuMemcpyDtoH cuMemcpyDtoH = nullptr;                                // "cuMemcpyDtoH_v2"
    static inline PFN_cuMemAlloc cuMemAlloc = nullptr;                                    // "cuMemAlloc_v2"
    static inline PFN_cuMemFree cuMemFree = nullptr;                                      // "cuMemFree_v2"
    static inline PFN_cuMemcpyDtoD cuMemcpyDtoD = nullptr;                                // "cuMemcpyDtoD_v2"
    static inline PFN_cuPointerGetAttribute cuPointerGetAttribute = nullptr;              // "cuPointerGetAttribute"
};

}  // namespace vorn
