/*
 * Implements the helpers that every CUDA emulation entry point relies on, plus the two diagnostic
 * exports. One process-wide State holds the devices, their primary contexts, the region map and
 * the imports, while each thread keeps its own context stack; the entry points call these helpers
 * with State::mutex held. Regions are kept in a map ordered by base address, so the region holding
 * any pointer is found with one upper_bound. Copies stay queued on their context until
 * complete_copies runs. Releasing a region first lands the queues of every context. reset_context
 * combines these steps when a primary context loses its last reference.
 */
#include "emulators/cuda/emulation_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorn::cuda_emulation {

State& state() {
    // Never destroyed: other libraries' destructors may still call in at exit.
    static State* instance = new State();
    return *instance;
}

std::vector<CUcontext>& context_stack() {
    // Each thread starts with an empty stack and never sees another thread's pushes.
    thread_local std::vector<CUcontext> stack;
    return stack;
}

bool is_known_context(const State& s, CUcontext context) {
    // Only the first deviceCount objects count, so a context beyond the configured count, or any
    // other pointer, is unknown.
    for (int i = 0; i < s.deviceCount; ++i) {
        if (context == &s.contexts[i]) return true;
    }
    return false;
}

bool is_valid_device(const State& s, CUdevice device) { return device >= 0 && device < s.deviceCount; }

CUresult require_current_context(const State& s, CUcontext* context) {
    std::vector<CUcontext>& stack = context_stack();
    if (stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    CUcontext top = stack.back();
    if (!is_known_context(s, top)) return CUDA_ERROR_INVALID_CONTEXT;
    // A released primary context stays known, so it is reported as destroyed rather than invalid.
    if (top->retainCount == 0) return CUDA_ERROR_CONTEXT_IS_DESTROYED;
    *context = top;
    return CUDA_SUCCESS;
}

CUdeviceptr add_region(State& s, ERegionKind kind, CUdeviceptr address, size_t size, CUcontext context, void* block,
                       size_t blockLength) {
    Region region;
    region.kind = kind;
    region.size = size;
    region.context = context;
    // Ids start at 1 and rise with every region, so no id is reused.
    region.bufferId = s.nextBufferId++;
    region.block = block;
    region.blockLength = blockLength;
    s.regions.emplace(address, region);
    return address;
}

Region* find_region(State& s, CUdeviceptr pointer, size_t bytes, CUdeviceptr* base) {
    // The last region starting at or before pointer is the only candidate. For a region at 0x1000
    // of 0x100 bytes, pointer 0x10F0 with 0x10 bytes fits, 0x11 bytes does not, and 0x1100 lies
    // outside. The checks use subtraction so that pointer plus bytes cannot overflow.
    auto it = s.regions.upper_bound(pointer);
    if (it == s.regions.begin()) return nullptr;
    --it;
    const CUdeviceptr start = it->first;
    const size_t offset = size_t(pointer - start);
    Region& region = it->second;
    if (offset >= region.size) return nullptr;
    if (bytes > region.size - offset) return nullptr;
    if (base != nullptr) *base = start;
    return &region;
}

void complete_copies(CUcontext context) {
    for (const PendingCopy& copy : context->pendingCopies) {
        // An empty staged buffer marks a device-to-device copy, because host-to-device copies of
        // zero bytes are never queued. memmove tolerates overlapping ranges.
        const void* from = copy.staged.empty() ? reinterpret_cast<const void*>(uintptr_t(copy.source)) : copy.staged.data();
        std::memmove(reinterpret_cast<void*>(uintptr_t(copy.destination)), from, copy.bytes);
    }
    context->pendingCopies.clear();
}

void complete_all_copies(State& s) {
    for (CUctx_st& context : s.contexts) complete_copies(&context);
}

void release_region(State& s, std::map<CUdeviceptr, Region>::iterator it) {
    // A copy queued on any context may read or write this region, so every queue lands before the
    // memory goes.
    complete_all_copies(s);
    Region& region = it->second;
    if (region.kind == ERegionKind::Allocation) {
        // This subtracts the unrounded size, which is what cuMemAlloc charged.
        region.context->usedBytes -= region.size;
        std::free(region.block);
    } else {
        munmap(region.block, region.blockLength);
    }
    s.regions.erase(it);
}

void destroy_external_memory(State& s, std::map<CUexternalMemory, ExternalMemory>::iterator it) {
    const int fd = it->second.fd;
    close(fd);
    if (s.reoccupyClosedDescriptors) {
        // Stand in for another thread that opens a file right after the close.
        int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // open returns the lowest free number. If that is fd itself, the placeholder already
        // occupies it and stays open; otherwise dup2 puts /dev/null on fd. If open fails, fd stays
        // closed.
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
    s.externalMemories.erase(it);
}

void reset_context(State& s, CUcontext context) {
    complete_copies(context);
    // next is taken before the release because erase invalidates it.
    for (auto it = s.regions.begin(); it != s.regions.end();) {
        auto next = std::next(it);
        if (it->second.context == context) release_region(s, it);
        it = next;
    }
    for (auto it = s.externalMemories.begin(); it != s.externalMemories.end();) {
        auto next = std::next(it);
        if (it->second.context == context) destroy_external_memory(s, it);
        it = next;
    }
}

}  // namespace vorn::cuda_emulation

namespace vorn {

VORN_CUDA_EMULATION_EXPORT void vorn_cuda_emulation_get_stats(CudaEmulationStats* stats) {
    // This needs no cuInit and counts the queues of all eight contexts, including those beyond the
    // device count.
    if (stats == nullptr) return;
    cuda_emulation::State& s = cuda_emulation::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *stats = {};
    for (const auto& [base, region] : s.regions) {
        if (region.kind == cuda_emulation::ERegionKind::Allocation) {
            ++stats->liveAllocations;
            stats->allocatedBytes += region.size;
        } else {
            ++stats->liveMappings;
        }
    }
    stats->liveExternalMemories = uint32_t(s.externalMemories.size());
    for (const CUctx_st& context : s.contexts) stats->pendingCopies += uint32_t(context.pendingCopies.size());
    stats->deviceCount = uint32_t(s.deviceCount);
    stats->hostToDeviceCopies = s.hostToDeviceCopies;
    stats->deviceToHostCopies = s.deviceToHostCopies;
    stats->deviceToDeviceCopies = s.deviceToDeviceCopies;
}

VORN_CUDA_EMULATION_EXPORT void vorn_cuda_emulation_reoccupy_closed_descriptors(int enabled) {
    cuda_emulation::State& s = cuda_emulation::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reoccupyClosedDescriptors = enabled != 0;
}

}  // namespace vorn
