#pragma once
// The CUDA emulation's process state: devices and their primary contexts with
// the copies issued on them and not yet landed, the address ranges handed out
// as device pointers, the imported external memories, and the calling
// thread's context stack. Every entry point takes the state lock for its
// whole run, so the state is consistent between calls.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "emulators/cuda/cuda_emulation_exports.h"

namespace vorn {

namespace cuda_emulation {

// A copy the driver documents as asynchronous to the host (device to device,
// and host to device from pageable memory, which is all host memory here),
// issued and not yet landed. Its bytes land, in issue order, when its context
// is synchronised or a call waits for the context's work.
struct PendingCopy {
    CUdeviceptr destination = 0;
    CUdeviceptr source = 0;       // device to device
    std::vector<uint8_t> staged;  // host to device: the bytes as they were when the copy was issued
    size_t bytes = 0;
};

}  // namespace cuda_emulation

// A device's primary context. The objects live as long as the process, so a
// handle stays recognisable after the context is reset.
struct CUctx_st {
    CUdevice device = 0;
    uint32_t retainCount = 0;  // 0: inactive (never retained, or released and reset)
    uint64_t usedBytes = 0;    // cuMemAlloc bytes charged to the device
    std::vector<cuda_emulation::PendingCopy> pendingCopies;  // the context's stream, oldest first
};

namespace cuda_emulation {

// An imported memory object. Its handle is a number that is never handed out
// twice, so a stale handle is always recognised as unknown.
struct ExternalMemory {
    int fd = -1;                  // owned after a successful import
    unsigned long long size = 0;
    uint64_t dataOffset = 0;      // where the allocation's bytes start in the file
    CUcontext context = nullptr;
};

enum class ERegionKind : uint32_t {
    Allocation,  // from cuMemAlloc, host heap
    Mapping,     // from cuExternalMemoryGetMappedBuffer, a shared file mapping
};

// A device-pointer range handed out by the emulation.
struct Region {
    ERegionKind kind = ERegionKind::Allocation;
    size_t size = 0;
    CUcontext context = nullptr;
    uint64_t bufferId = 0;
    void* block = nullptr;       // heap block or page-aligned mapping start
    size_t blockLength = 0;      // mapping length for munmap
};

struct State {
    std::mutex mutex;
    bool initialized = false;
    int deviceCount = 0;
    CUctx_st contexts[kCudaEmulationMaxDeviceCount];
    std::map<CUdeviceptr, Region> regions;  // keyed by base address
    std::map<CUexternalMemory, ExternalMemory> externalMemories;
    uintptr_t nextExternalMemoryHandle = 0x1000;
    uint64_t nextBufferId = 1;
    bool reoccupyClosedDescriptors = false;
    uint64_t hostToDeviceCopies = 0;
    uint64_t deviceToHostCopies = 0;
    uint64_t deviceToDeviceCopies = 0;
};

State& state();
// The calling thread's context stack, top at the back.
std::vector<CUcontext>& context_stack();

bool is_known_context(const State& s, CUcontext context);
bool is_valid_device(const State& s, CUdevice device);
// The current context when it is usable: CUDA_ERROR_INVALID_CONTEXT without one,
// CUDA_ERROR_CONTEXT_IS_DESTROYED when it is an inactive primary context.
CUresult require_current_context(const State& s, CUcontext* context);

// The region holding [pointer, pointer + bytes), or null; bytes 0 asks for the
// region holding pointer itself.
Region* find_region(State& s, CUdeviceptr pointer, size_t bytes, CUdeviceptr* base = nullptr);
// Records a live region whose bytes start at address; hands out a fresh buffer id.
CUdeviceptr add_region(State& s, ERegionKind kind, CUdeviceptr address, size_t size, CUcontext context, void* block,
                       size_t blockLength);
// Lands the context's pending copies in the order they were issued.
void complete_copies(CUcontext context);
// Lands every context's pending copies: before memory one of them may touch goes.
void complete_all_copies(State& s);
// Returns a region's memory (free or munmap) and forgets it; pending copies land first.
void release_region(State& s, std::map<CUdeviceptr, Region>::iterator it);
// Closes an import's descriptor and forgets it.
void destroy_external_memory(State& s, std::map<CUexternalMemory, ExternalMemory>::iterator it);
// Frees everything a primary context owns; called when its last reference goes.
void reset_context(State& s, CUcontext context);

}  // namespace cuda_emulation
}  // namespace vorn
