#include "gfx/cuda/cuda_external_memory.h"

#include <unistd.h>

#include "core/log.h"
#include "core/memory_globals.h"
#include "gfx/cuda/cuda_context_scope.h"
#include "gfx/cuda/cuda_driver_loader.h"
#include "gfx/cuda/cuda_result.h"

namespace vorn {

namespace {

bool usable(const CudaExternalMemory* memory) {
    return VORN_ASSERT(memory != nullptr) && VORN_ASSERT(memory->mDevice != nullptr);
}

}  // namespace

CudaExternalMemory* import_cuda_external_memory(CudaDevice* device, int64_t fd, uint64_t allocationSize,
                                                uint32_t mappedSize) {
    if (fd <= 0 || fd > INT32_MAX) {
        // 0 is what a failed export hands out; closing it would close stdin.
        VORN_LOG_ERROR(kCudaLogTag, "import_cuda_external_memory: no file descriptor to import (%lld).", (long long)fd);
        return nullptr;
    }
    // Until the driver accepts it, the descriptor is ours to close on failure.
    const int descriptor = int(fd);
    if (!VORN_ASSERT(device != nullptr)) {
        close(descriptor);
        return nullptr;
    }
    CudaDriverLoader::load();
    Allocator* allocator = memory_globals::get_system_allocator();
    CudaExternalMemory* record = allocator != nullptr ? make_new<CudaExternalMemory>(allocator) : nullptr;
    if (record == nullptr) {
        VORN_LOG_ERROR(kCudaLogTag, "Out of memory for a CUDA external memory record.");
        close(descriptor);
        return nullptr;
    }

    CudaContextScope scope(device->mContext);
    CUexternalMemory imported = nullptr;
    if (scope.active()) {
        CUDA_EXTERNAL_MEMORY_HANDLE_DESC handle = {};
        handle.type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD;
        handle.handle.fd = descriptor;
        handle.size = allocationSize;
        handle.flags = CUDA_EXTERNAL_MEMORY_DEDICATED;
        if (!check_cuda_call(CudaDriverLoader::cuImportExternalMemory(&imported, &handle),
                             "CudaDriverLoader::cuImportExternalMemory")) {
            imported = nullptr;
        }
    }
    if (imported == nullptr) {
        close(descriptor);
        make_delete(allocator, record);
        return nullptr;
    }

    // From here the driver owns the descriptor.
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC range = {};
    range.offset = 0;
    range.size = mappedSize;
    range.flags = 0;
    CUdeviceptr pointer = 0;
    if (!check_cuda_call(CudaDriverLoader::cuExternalMemoryGetMappedBuffer(&pointer, imported, &range),
                         "CudaDriverLoader::cuExternalMemoryGetMappedBuffer")) {
        check_cuda_call(CudaDriverLoader::cuDestroyExternalMemory(imported), "CudaDriverLoader::cuDestroyExternalMemory");
        make_delete(allocator, record);
        return nullptr;
    }

    record->mAllocator = allocator;
    record->mMemory = imported;
    record->mPointer = pointer;
    record->mFd = fd;
    record->mDevice = device;
    return record;
}

void destroy_cuda_external_memory(CudaExternalMemory* memory) {
    if (memory == nullptr) return;
    if (memory->mDevice != nullptr) {
        CudaDriverLoader::load();
        CudaContextScope scope(memory->mDevice->mContext);
        if (scope.active()) {
            // A mapped buffer outlives its import until it is freed.
            check_cuda_call(CudaDriverLoader::cuMemFree(memory->mPointer), "CudaDriverLoader::cuMemFree");
            check_cuda_call(CudaDriverLoader::cuDestroyExternalMemory(memory->mMemory),
                            "CudaDriverLoader::cuDestroyExternalMemory");
        }
    }
    // The descriptor went to the driver with the import and is not closed here:
    // its number may already belong to another file.
    make_delete(memory->mAllocator, memory);
}

CUdeviceptr get_cuda_external_memory_pointer(const CudaExternalMemory* memory) {
    return memory != nullptr ? memory->mPointer : 0;
}

bool copy_host_to_external_memory(CudaExternalMemory* memory, const void* source, uint32_t bytes) {
    if (!usable(memory)) return false;
    CudaDriverLoader::load();
    CudaContextScope scope(memory->mDevice->mContext);
    return scope.active() && check_cuda_call(CudaDriverLoader::cuMemcpyHtoD(memory->mPointer, source, bytes),
                                             "CudaDriverLoader::cuMemcpyHtoD");
}

bool copy_external_memory_to_host(CudaExternalMemory* memory, void* destination, uint32_t bytes) {
    if (!usable(memory)) return false;
    CudaDriverLoader::load();
    CudaContextScope scope(memory->mDevice->mContext);
    return scope.active() && check_cuda_call(CudaDriverLoader::cuMemcpyDtoH(destination, memory->mPointer, bytes),
                                             "CudaDriverLoader::cuMemcpyDtoH");
}

bool copy_device_to_external_memory(CUdeviceptr source, CudaExternalMemory* memory, uint32_t bytes,
                                    uint64_t destinationOffset) {
    if (!usable(memory)) return false;
    CudaDriverLoader::load();
    CudaContextScope scope(memory->mDevice->mContext);
    return scope.active() &&
           check_cuda_call(CudaDriverLoader::cuMemcpyDtoD(memory->mPointer + destinationOffset, source, bytes),
                           "CudaDriverLoader::cuMemcpyDtoD");
}

bool copy_external_memory_to_device(CudaExternalMemory* memory, CUdeviceptr destination, uint32_t bytes) {
    if (!usable(memory)) return false;
    CudaDriverLoader::load();
    CudaContextScope scope(memory->mDevice->mContext);
    return scope.active() && check_cuda_call(CudaDriverLoader::cuMemcpyDtoD(destination, memory->mPointer, bytes),
                                             "CudaDriverLoader::cuMemcpyDtoD");
}

}  // namespace vorn
