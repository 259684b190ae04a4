#include "gfx/cuda/cuda_device.h"

#include <cstring>

#include "core/log.h"
#include "core/memory_globals.h"
#include "gfx/cuda/cuda_context_scope.h"
#include "gfx/cuda/cuda_driver_loader.h"
#include "gfx/cuda/cuda_result.h"

namespace vorn {

namespace {

// The record for a device whose primary context is already retained; releases
// it again when the record cannot be allocated.
CudaDevice* new_device_record(CUdevice device, CUcontext context, bool releaseOnFailure) {
    Allocator* allocator = memory_globals::get_system_allocator();
    CudaDevice* record = allocator != nullptr ? make_new<CudaDevice>(allocator) : nullptr;
    if (record == nullptr) {
        VORN_LOG_ERROR(kCudaLogTag, "Out of memory for a CUDA device record.");
        if (releaseOnFailure) CudaDriverLoader::cuDevicePrimaryCtxRelease(device);
        return nullptr;
    }
    record->mAllocator = allocator;
    record->mDevice = device;
    record->mContext = context;
    return record;
}

CudaDevice* retain_device(CUdevice device) {
    CUcontext context = nullptr;
    if (!check_cuda_call(CudaDriverLoader::cuDevicePrimaryCtxRetain(&context, device),
                         "CudaDriverLoader::cuDevicePrimaryCtxRetain")) {
        return nullptr;
    }
    return new_device_record(device, context, true);
}

}  // namespace

bool init_cuda() {
    CudaDriverLoader::load();
    return check_cuda_call(CudaDriverLoader::cuInit(0), "CudaDriverLoader::cuInit");
}

CudaDevice* create_cuda_device(uint32_t ordinal) {
    CudaDriverLoader::load();
    CUdevice device = 0;
    if (!check_cuda_call(CudaDriverLoader::cuDeviceGet(&device, int(ordinal)), "CudaDriverLoader::cuDeviceGet")) {
        return nullptr;
    }
    return retain_device(device);
}

CudaDevice* create_cuda_device_from_uuid(const void* uuidBytes, uint64_t length) {
    CudaDriverLoader::load();
    bool found = false;
    CUdevice device = 0;
    if (length != 0) {
        int count = 0;
        if (!check_cuda_call(CudaDriverLoader::cuDeviceGetCount(&count), "CudaDriverLoader::cuDeviceGetCount")) count = 0;
        for (int index = 0; index < count && !found; ++index) {
            CUdevice candidate = 0;
            if (!check_cuda_call(CudaDriverLoader::cuDeviceGet(&candidate, index), "CudaDriverLoader::cuDeviceGet")) {
                continue;
            }
            CUuuid uuid;
            if (!check_cuda_call(CudaDriverLoader::cuDeviceGetUuid(&uuid, candidate),
                                 "CudaDriverLoader::cuDeviceGetUuid")) {
                continue;
            }
            if (length == sizeof uuid.bytes && uuidBytes != nullptr &&
                std::memcmp(uuid.bytes, uuidBytes, sizeof uuid.bytes) == 0) {
                device = candidate;
                found = true;
            }
        }
    }
    if (!found && !check_cuda_call(CudaDriverLoader::cuDeviceGet(&device, 0), "CudaDriverLoader::cuDeviceGet")) {
        return nullptr;
    }
    return retain_device(device);
}

CudaDevice* make_cuda_device(CUdevice device, CUcontext context) { return new_device_record(device, context, false); }

void destroy_cuda_device(CudaDevice* device) {
    if (device == nullptr) return;
    CudaDriverLoader::load();
    CudaDriverLoader::cuDevicePrimaryCtxRelease(device->mDevice);
    make_delete(device->mAllocator, device);
}

void synchronize_cuda_device(CudaDevice* device) {
    if (!VORN_ASSERT(device != nullptr)) return;
    CudaDriverLoader::load();
    CudaContextScope scope(device->mContext);
    if (scope.active()) CudaDriverLoader::cuCtxSynchronize();
}

CUdeviceptr cuda_alloc(CudaDevice* device, uint32_t bytes) {
    if (bytes == 0) return 0;
    if (!VORN_ASSERT(device != nullptr)) return 0;
    CudaDriverLoader::load();
    CudaContextScope scope(device->mContext);
    CUdeviceptr pointer = 0;
    if (!scope.active() ||
        !check_cuda_call(CudaDriverLoader::cuMemAlloc(&pointer, bytes), "CudaDriverLoader::cuMemAlloc")) {
        VORN_ASSERT_FAIL("CUDA API: Allocation failed.");
    }
    return pointer;
}

void cuda_free(CudaDevice* device, CUdeviceptr pointer) {
    if (pointer == 0) return;
    if (!VORN_ASSERT(device != nullptr)) return;
    CudaDriverLoader::load();
    CudaContextScope scope(device->mContext);
    if (!scope.active() || !check_cuda_call(CudaDriverLoader::cuMemFree(pointer), "CudaDriverLoader::cuMemFree")) {
        VORN_ASSERT_FAIL("CUDA API: Deallocation failed.");
    }
}

bool copy_host_to_device(CUdeviceptr destination, const void* source, uint32_t bytes) {
    CudaDriverLoader::load();
    CUcontext owner = nullptr;
    if (!check_cuda_call(CudaDriverLoader::cuPointerGetAttribute(&owner, CU_POINTER_ATTRIBUTE_CONTEXT, destination),
                         "CudaDriverLoader::cuPointerGetAttribute")) {
        return false;
    }
    CudaContextScope scope(owner);
    return scope.active() &&
           check_cuda_call(CudaDriverLoader::cuMemcpyHtoD(destination, source, bytes), "CudaDriverLoader::cuMemcpyHtoD");
}

bool get_cuda_allocation_range(CUdeviceptr pointer, CUdeviceptr* outStart, uint64_t* outSize) {
    CudaDriverLoader::load();
    CUdeviceptr start = 0;
    size_t size = 0;
    if (pointer == 0 ||
        CudaDriverLoader::cuPointerGetAttribute(&start, CU_POINTER_ATTRIBUTE_RANGE_START_ADDR, pointer) != CUDA_SUCCESS ||
        CudaDriverLoader::cuPointerGetAttribute(&size, CU_POINTER_ATTRIBUTE_RANGE_SIZE, pointer) != CUDA_SUCCESS)
        return false;
    *outStart = start;
    *outSize = size;
    return true;
}

bool get_cuda_memory_type(CUdeviceptr pointer, CUmemorytype* outType) {
    CudaDriverLoader::load();
    unsigned int type = 0;
    if (pointer == 0 || CudaDriverLoader::cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, pointer) != CUDA_SUCCESS)
        return false;
    *outType = CUmemorytype(type);
    return true;
}

}  // namespace vorn
