#include "core/prefault.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "core/allocator.h"
#include "core/memory_globals.h"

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
// The background thread's stack: it only makes calls.
constexpr size_t kThreadStackBytes = size_t(64) << 10;
constexpr uintptr_t kBackgroundCallBytes = uintptr_t(1) << 20;

std::atomic<bool> gInBackground{false};

struct PageRange {
    uintptr_t begin;
    uintptr_t end;
};

// A refusal (EINVAL on an older kernel, ENOMEM at a limit or for a block
// freed meanwhile) leaves the pages to be faulted in as they are written.
void make_pages(PageRange range) {
    (void)::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, kPopulateWrite);
}

void* make_pages_thread(void* argument) {
    auto* range = static_cast<PageRange*>(argument);
    const PageRange pages = *range;
    make_delete(memory_globals::get_system_allocator(), range);
    // A megabyte a call: each call holds the process's map, which the
    // writer's own mapping and unmapping wait for.
    for (uintptr_t at = pages.begin; at < pages.end; at += kBackgroundCallBytes)
        make_pages({at, pages.end - at > kBackgroundCallBytes ? at + kBackgroundCallBytes : pages.end});
    return nullptr;
}

bool make_pages_in_background(PageRange range) {
    if (!memory_globals::is_initialized()) return false;
    Allocator* system = memory_globals::get_system_allocator();
    auto* argument = make_new<PageRange>(system, range);
    if (argument == nullptr) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        make_delete(system, argument);
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, make_pages_thread, argument) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) make_delete(system, argument);
    return started;
}

}  // namespace

void prefault_for_writing(void* block, uint64_t bytes) {
    if (block == nullptr || bytes < kLeastBytes) return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const PageRange range{(reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1),
                          (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1)};
    if (range.end <= range.begin) return;
    if (gInBackground.load(std::memory_order_relaxed) && make_pages_in_background(range)) return;
    make_pages(range);
}

void prefault_in_background() { gInBackground.store(true, std::memory_order_relaxed); }

}  // namespace vorn
