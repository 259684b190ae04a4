// External memory of the CUDA emulation: an opaque file descriptor exported by
// a Vulkan driver is imported as-is and its buffers are mapped shared, so that
// writes through either API are seen by the other.
//
// The import owns the descriptor from the moment it succeeds and closes it when
// it is destroyed (or its context is reset); a failed import leaves it to the
// caller. A mapped buffer outlives its import until cuMemFree, as the driver
// documents.

#include <sys/stat.h>

#include <cstring>

#include "emulators/cuda/emulation_state.h"
#include "emulators/cuda/exported_memory_file.h"

namespace vorn {

using cuda_emulation::ERegionKind;
using cuda_emulation::State;
using cuda_emulation::state;

namespace {

bool all_zero(const unsigned int (&words)[16]) {
    for (unsigned int word : words) {
        if (word != 0) return false;
    }
    return true;
}

}  // namespace

VORN_CUDA_EMULATION_EXPORT CUresult cuImportExternalMemory(CUexternalMemory* memory,
                                                           const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (memory == nullptr || desc == nullptr) return CUDA_ERROR_INVALID_VALUE;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (desc->type != CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD) return CUDA_ERROR_INVALID_VALUE;
    if ((desc->flags & ~CUDA_EXTERNAL_MEMORY_DEDICATED) != 0 || !all_zero(desc->reserved)) return CUDA_ERROR_INVALID_VALUE;
    if (desc->size == 0) return CUDA_ERROR_INVALID_VALUE;
    const int fd = desc->handle.fd;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return CUDA_ERROR_INVALID_HANDLE;
    const uint64_t fileSize = uint64_t(info.st_size);
    const uint64_t dataOffset = cuda_emulation::exported_data_offset(fd, fileSize);
    if (desc->size > fileSize - dataOffset) return CUDA_ERROR_INVALID_VALUE;

    cuda_emulation::ExternalMemory imported;
    imported.fd = fd;
    imported.size = desc->size;
    imported.dataOffset = dataOffset;
    imported.context = context;
    CUexternalMemory handle = reinterpret_cast<CUexternalMemory>(s.nextExternalMemoryHandle);
    s.nextExternalMemoryHandle += 0x10;
    s.externalMemories.emplace(handle, imported);
    *memory = handle;
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* pointer, CUexternalMemory memory,
                                                                    const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    if (pointer == nullptr || desc == nullptr) return CUDA_ERROR_INVALID_VALUE;
    auto found = s.externalMemories.find(memory);
    if (found == s.externalMemories.end()) return CUDA_ERROR_INVALID_HANDLE;
    const cuda_emulation::ExternalMemory& imported = found->second;
    CUcontext context = nullptr;
    if (CUresult result = cuda_emulation::require_current_context(s, &context); result != CUDA_SUCCESS) return result;
    if (desc->flags != 0 || !all_zero(desc->reserved)) return CUDA_ERROR_INVALID_VALUE;
    if (desc->size == 0 || desc->offset > imported.size || desc->size > imported.size - desc->offset) {
        return CUDA_ERROR_INVALID_VALUE;
    }

    const cuda_emulation::FileMapping mapping =
        cuda_emulation::map_file_range(imported.fd, imported.dataOffset + desc->offset, desc->size);
    if (mapping.address == nullptr) return CUDA_ERROR_MAP_FAILED;

    *pointer = cuda_emulation::add_region(s, ERegionKind::Mapping, CUdeviceptr(reinterpret_cast<uintptr_t>(mapping.address)),
                                          size_t(desc->size), imported.context, mapping.block, mapping.length);
    return CUDA_SUCCESS;
}

VORN_CUDA_EMULATION_EXPORT CUresult cuDestroyExternalMemory(CUexternalMemory memory) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
    auto found = s.externalMemories.find(memory);
    if (found == s.externalMemories.end()) return CUDA_ERROR_INVALID_HANDLE;
    cuda_emulation::destroy_external_memory(s, found);
    return CUDA_SUCCESS;
}

}  // namespace vorn
