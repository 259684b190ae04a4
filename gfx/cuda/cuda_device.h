#pragma once
// A CUDA device as the interop uses it: the device's retained primary context,
// which every operation makes current for the length of its driver calls and
// then restores the caller's. Plus device memory allocation and the one copy
// that finds its context from the destination pointer.
//
// The first operation of the process loads the driver library (fatal when it
// is missing). Failures of driver calls are reported under "CUDA API" and give
// null, 0 or false.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/cuda/cuda_driver_api.h"

namespace vorn {

// From the memory-globals system allocator.
struct CudaDevice {
    Allocator* mAllocator;
    CUdevice mDevice;
    CUcontext mContext;  // the retained primary context
};

// cuInit(0); true on success.
bool init_cuda();

// The device with the given ordinal and its retained primary context.
CudaDevice* create_cuda_device(uint32_t ordinal);
// The device whose 16-byte UUID equals the bytes (length 16), else ordinal 0.
CudaDevice* create_cuda_device_from_uuid(const void* uuidBytes, uint64_t length);
// Wraps a device and a context the caller already holds; retains nothing, but
// destroy_cuda_device releases the device's primary context as for any other.
CudaDevice* make_cuda_device(CUdevice device, CUcontext context);
// Releases the primary context (its result is ignored) and frees the record.
void destroy_cuda_device(CudaDevice* device);
// Waits for all work of the device's context (its result is ignored).
void synchronize_cuda_device(CudaDevice* device);

// 0 bytes give 0 without a driver call. Failure asserts "CUDA API: Allocation
// failed." and gives whatever the driver left, 0 when it wrote nothing.
CUdeviceptr cuda_alloc(CudaDevice* device, uint32_t bytes);
// 0 does nothing; failure asserts "CUDA API: Deallocation failed.".
void cuda_free(CudaDevice* device, CUdeviceptr pointer);

// Host to device memory, in the context that owns the destination.
bool copy_host_to_device(CUdeviceptr destination, const void* source, uint32_t bytes);

// The CUDA allocation holding a device address: where it starts and its size
// in bytes. False, without a report, for an address CUDA does not know (host
// memory, say): callers use it to check addresses they were handed.
bool get_cuda_allocation_range(CUdeviceptr pointer, CUdeviceptr* outStart, uint64_t* outSize);
// Where the bytes at a CUDA address live (CU_MEMORYTYPE_DEVICE, or _HOST
// for host memory CUDA maps); false, without a report, for an address CUDA
// does not know. Tells a caller handing the address on which device to name.
bool get_cuda_memory_type(CUdeviceptr pointer, CUmemorytype* outType);

}  // namespace vorn
