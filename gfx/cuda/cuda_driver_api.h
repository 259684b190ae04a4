#pragma once
// The slice of the CUDA driver API this project calls: handle types, the two
// external-memory descriptors, the constants we pass or test for, and the
// signature of every entry point the loader looks up. Written from the driver
// API's documentation; the driver library itself is opened at run time and the
// project never needs the CUDA toolkit to build.
//
// Layouts are those of the 64-bit Linux ABI: C enums are int-sized,
// CUdeviceptr is unsigned long long.

#include <cstddef>
#include <cstdint>

namespace vorn {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUexternalMemoryHandleType = int;
using CUpointer_attribute = int;
using CUmemorytype = int;

struct CUctx_st;
struct CUextMemory_st;
using CUcontext = CUctx_st*;
using CUexternalMemory = CUextMemory_st*;

struct CUuuid {
    char bytes[16];
};

// Result codes the project and its driver emulation use.
inline constexpr CUresult CUDA_SUCCESS = 0;
inline constexpr CUresult CUDA_ERROR_INVALID_VALUE = 1;
inline constexpr CUresult CUDA_ERROR_OUT_OF_MEMORY = 2;
inline constexpr CUresult CUDA_ERROR_NOT_INITIALIZED = 3;
inline constexpr CUresult CUDA_ERROR_DEINITIALIZED = 4;
inline constexpr CUresult CUDA_ERROR_NO_DEVICE = 100;
inline constexpr CUresult CUDA_ERROR_INVALID_DEVICE = 101;
inline constexpr CUresult CUDA_ERROR_INVALID_CONTEXT = 201;
inline constexpr CUresult CUDA_ERROR_MAP_FAILED = 205;
inline constexpr CUresult CUDA_ERROR_OPERATING_SYSTEM = 304;
inline constexpr CUresult CUDA_ERROR_INVALID_HANDLE = 400;
inline constexpr CUresult CUDA_ERROR_NOT_FOUND = 500;
inline constexpr CUresult CUDA_ERROR_CONTEXT_IS_DESTROYED = 709;
inline constexpr CUresult CUDA_ERROR_NOT_SUPPORTED = 801;
inline constexpr CUresult CUDA_ERROR_UNKNOWN = 999;

inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD = 1;
inline constexpr unsigned int CUDA_EXTERNAL_MEMORY_DEDICATED = 0x1;

inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_CONTEXT = 1;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MEMORY_TYPE = 2;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_DEVICE_POINTER = 3;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_HOST_POINTER = 4;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_BUFFER_ID = 7;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_IS_MANAGED = 8;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL = 9;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_RANGE_START_ADDR = 11;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_RANGE_SIZE = 12;

inline constexpr CUmemorytype CU_MEMORYTYPE_HOST = 1;
inline constexpr CUmemorytype CU_MEMORYTYPE_DEVICE = 2;
inline constexpr CUmemorytype CU_MEMORYTYPE_ARRAY = 3;
inline constexpr CUmemorytype CU_MEMORYTYPE_UNIFIED = 4;

struct CUDA_EXTERNAL_MEMORY_HANDLE_DESC {
    CUexternalMemoryHandleType type;
    union {
        int fd;
        struct {
            void* handle;
            const void* name;
        } win32;
        const void* nvSciBufObject;
    } handle;
    unsigned long long size;
    unsigned int flags;
    unsigned int reserved[16];
};

struct CUDA_EXTERNAL_MEMORY_BUFFER_DESC {
    unsigned long long offset;
    unsigned long long size;
    unsigned int flags;
    unsigned int reserved[16];
};

static_assert(sizeof(CUuuid) == 16);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle) == 8);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size) == 24);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, flags) == 32);
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC) == 104);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, flags) == 16);
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC) == 88);

// Entry point signatures, in the loader's lookup order.
using PFN_cuInit = CUresult (*)(unsigned int flags);
using PFN_cuCtxPushCurrent = CUresult (*)(CUcontext context);
using PFN_cuCtxPopCurrent = CUresult (*)(CUcontext* context);
using PFN_cuCtxSynchronize = CUresult (*)();
using PFN_cuGetErrorString = CUresult (*)(CUresult error, const char** text);
using PFN_cuDeviceGet = CUresult (*)(CUdevice* device, int ordinal);
using PFN_cuDeviceGetCount = CUresult (*)(int* count);
using PFN_cuDeviceGetUuid = CUresult (*)(CUuuid* uuid, CUdevice device);
using PFN_cuDevicePrimaryCtxRetain = CUresult (*)(CUcontext* context, CUdevice device);
using PFN_cuDevicePrimaryCtxRelease = CUresult (*)(CUdevice device);
using PFN_cuImportExternalMemory = CUresult (*)(CUexternalMemory* memory, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc);
using PFN_cuExternalMemoryGetMappedBuffer = CUresult (*)(CUdeviceptr* pointer, CUexternalMemory memory,
                                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc);
using PFN_cuDestroyExternalMemory = CUresult (*)(CUexternalMemory memory);
using PFN_cuMemcpyHtoD = CUresult (*)(CUdeviceptr destination, const void* source, size_t bytes);
using PFN_cuMemcpyDtoH = CUresult (*)(void* destination, CUdeviceptr source, size_t bytes);
using PFN_cuMemAlloc = CUresult (*)(CUdeviceptr* pointer, size_t bytes);
using PFN_cuMemFree = CUresult (*)(CUdeviceptr pointer);
using PFN_cuMemcpyDtoD = CUresult (*)(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
using PFN_cuPointerGetAttribute = CUresult (*)(void* data, CUpointer_attribute attribute, CUdeviceptr pointer);

}  // namespace vorn
