#include "core/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorn {

namespace {

// Older C libraries do not name it; the kernel's number is fixed.
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// Below this, the faults cost less than the call.
constexpr uint64_t kLeastBytes = uint64_t(256) << 10;

}  // namespace

void prefault_for_writing(void* block, uint64_t bytes) {
    if (block == nullptr || bytes < kLeastBytes) return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= begin) return;
    // A refusal (EINVAL on an older kernel, ENOMEM at a limit) leaves the
    // pages to be faulted in as they are written.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

}  // namespace vorn
