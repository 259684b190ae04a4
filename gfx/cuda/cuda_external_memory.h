#pragma once
// Vulkan memory in CUDA: an exported opaque POSIX file descriptor imported as
// CUDA external memory and mapped as a device pointer, and the copies in and
// out of that mapping. Each operation runs inside the owning device's context.
//
// A successful import hands the descriptor to the CUDA driver, which closes it
// when the import is destroyed; a failed import closes it here. Either way the
// caller must not use or close the descriptor after the call.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_driver_api.h"

namespace vorn {

// From the memory-globals system allocator.
struct CudaExternalMemory {
    Allocator* mAllocator;
    CUexternalMemory mMemory;
    CUdeviceptr mPointer;   // the mapped range, from offset 0
    int64_t mFd;            // kept for reference only: the driver owns it
    CudaDevice* mDevice;
};

// Imports allocationSize bytes of a dedicated opaque-fd allocation and maps its
// first mappedSize bytes. Null on failure, with nothing left behind (a mapping
// failure destroys the import). A descriptor of 0 or below is the export's
// failure value and is refused without being closed.
CudaExternalMemory* import_cuda_external_memory(CudaDevice* device, int64_t fd, uint64_t allocationSize,
                                                uint32_t mappedSize);
// Frees the mapping, destroys the import (the driver closes the descriptor)
// and frees the record. Null does nothing.
void destroy_cuda_external_memory(CudaExternalMemory* memory);
CUdeviceptr get_cuda_external_memory_pointer(const CudaExternalMemory* memory);

bool copy_host_to_external_memory(CudaExternalMemory* memory, const void* source, uint32_t bytes);
bool copy_external_memory_to_host(CudaExternalMemory* memory, void* destination, uint32_t bytes);
bool copy_device_to_external_memory(CUdeviceptr source, CudaExternalMemory* memory, uint32_t bytes,
                                    uint64_t destinationOffset);
bool copy_external_memory_to_device(CudaExternalMemory* memory, CUdeviceptr destination, uint32_t bytes);

}  // namespace vorn
