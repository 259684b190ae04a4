// Allocation, copies and pointer queries of the CUDA emulation. Device memory
// is host memory: a CUdeviceptr is the host address of the bytes. Copies into
// device memory are queued on the current context and land when it is
// synchronised; a copy to the host waits for them first, as the driver's
// does for the work before it.

#include <cstdlib>
#include <cstring>

#include "emulators/cuda/emulation_state.h"

namespace vorn {

using cuda_emulation::ERegionKind;
using cuda_emulation::Region;
using cuda_emulation::State;
using cuda_emulation::state;

namespace {

// Blocks start on the alignment the driver documents as suitable for any
// variable, and sizes are rounded to it.
constexpr size_t kAllocationAlignment = 256;

}  // namespace

VORN_CUDA_EMULATION_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (pointer == nullptr || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (bytes > kCudaEmulationDeviceMemory - context->usedBytes) return CUDA_ERROR_OUT_OF_MEMORY;
    const size_t rounded = (bytes + kAllocationAlignment - 1) & ~(kAllocationAlignment - 1);
    void* block = std::aligned_alloc(kAllocationAlignment, rounded);
    if (block == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
    context->usedBytes += bytes;
    *pointer = cuda_emulation::add_region(s, ERegionKind::Allocation, CUdeviceptr(reinterpret_cast<uintptr_t>(block)), bytes, context,
                                          block, rounded);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    // Only the exact start of a live block or mapped buffer can be freed; a
    // second free of the same pointer finds nothing.
    auto it = s.regions.find(pointer);
    if (pointer == 0 || it == s.regions.end()) return CUDA_ERROR_INVALID_VALUE;
    cuda_emulation::release_region(s, it);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (bytes == 0) return CUDA_SUCCESS;
    if (source == nullptr || cuda_emulation::find_region(s, destination, bytes) == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // The call returns once the pageable bytes are staged; the transfer is later.
    cuda_emulation::PendingCopy copy;
    copy.destination = destination;
    const uint8_t* bytesFrom = static_cast<const uint8_t*>(source);
    copy.staged.assign(bytesFrom, bytesFrom + bytes);
    copy.bytes = bytes;
    context->pendingCopies.push_back(std::move(copy));
    ++s.hostToDeviceCopies;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (bytes == 0) return CUDA_SUCCESS;
    if (destination == nullptr || cuda_emulation::find_region(s, source, bytes) == nullptr) return CUDA_ERROR_INVALID_VALUE;
    cuda_emulation::complete_copies(context);
    std::memmove(destination, reinterpret_cast<const void*>(uintptr_t(source)), bytes);
    ++s.deviceToHostCopies;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (bytes == 0) return CUDA_SUCCESS;
    if (cuda_emulation::find_region(s, destination, bytes) == nullptr ||
        cuda_emulation::find_region(s, source, bytes) == nullptr) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    cuda_emulation::PendingCopy copy;
    copy.destination = destination;
    copy.source = source;
    copy.bytes = bytes;
    context->pendingCopies.push_back(std::move(copy));
    ++s.deviceToDeviceCopies;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute,
                                                          CUdeviceptr pointer) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (data == nullptr) return CUDA_ERROR_INVALID_VALUE;
    CUdeviceptr base = 0;
    const Region* region = cuda_emulation::find_region(s, pointer, 0, &base);
    if (region == nullptr) return CUDA_ERROR_INVALID_VALUE;
    switch (attribute) {
        case CU_POINTER_ATTRIBUTE_CONTEXT: *static_cast<CUcontext*>(data) = region->context; break;
        // The bytes are ordinary host memory, and that is what callers who hand
        // them on (to Python, say) need to know.
        case CU_POINTER_ATTRIBUTE_MEMORY_TYPE: *static_cast<unsigned int*>(data) = CU_MEMORYTYPE_HOST; break;
        case CU_POINTER_ATTRIBUTE_DEVICE_POINTER: *static_cast<CUdeviceptr*>(data) = pointer; break;
        case CU_POINTER_ATTRIBUTE_HOST_POINTER:
            *static_cast<void**>(data) = reinterpret_cast<void*>(uintptr_t(pointer));
            break;
        case CU_POINTER_ATTRIBUTE_BUFFER_ID: *static_cast<unsigned long long*>(data) = region->bufferId; break;
        case CU_POINTER_ATTRIBUTE_IS_MANAGED: *static_cast<unsigned int*>(data) = 0; break;
        case CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL: *static_cast<int*>(data) = region->context->device; break;
        case CU_POINTER_ATTRIBUTE_RANGE_START_ADDR: *static_cast<CUdeviceptr*>(data) = base; break;
        case CU_POINTER_ATTRIBUTE_RANGE_SIZE: *static_cast<size_t*>(data) = region->size; break;
        default: return CUDA_ERROR_INVALID_VALUE;
    }
    return CUDA_SUCCESS;
}

}  // namespace vorn
