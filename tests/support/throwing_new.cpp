// Replaceable operator new and delete for sanitizer-build executables that
// host OpenUSD. Its crate reader sizes its tables by the counts a file
// states and relies on std::bad_alloc for a count no memory can hold: a
// damaged file is then refused. AddressSanitizer's own operator new aborts
// the process on such a request instead of throwing, so a damaged file that
// every release build refuses would end the run. These forward to malloc,
// which AddressSanitizer still checks, and throw as the standard says for a
// request malloc cannot serve or one past 1 GiB or the machine's memory: no
// test or fuzz input needs a block that large, and the fuzz runner reports
// any larger malloc of the engine's as a finding.
//
// The over-aligned forms are left to the sanitizer; each form is freed by
// its own delete, so the two never meet.

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t largest_block() {
    static const std::size_t bytes = [] {
        const std::size_t limit = std::size_t(1) << 30;
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        const std::size_t memory = pages > 0 && size > 0 ? std::size_t(pages) * std::size_t(size) : limit;
        return memory < limit ? memory : limit;
    }();
    return bytes;
}

void* allocate(std::size_t size) noexcept {
    if (size > largest_block()) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
