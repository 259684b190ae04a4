#include "core/system_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/retained_blocks.h"
#include "core/sanitizers.h"

namespace vorn {

namespace {

constexpr const char* kNonPowerOfTwo = "System allocator: Non power of two alignment not allowed.";

// Blocks this large are mapped on their own and unmapped when freed. The C
// library maps large blocks too, but raises its threshold for doing so each
// time one is freed: after a few decoded images, blocks of tens of megabytes
// come from its heap, which keeps what they leave behind, so a load would
// hold far more than it decodes. (Under AddressSanitizer every block stays
// on the heap, where it is checked.)
[[maybe_unused]] constexpr uint64_t kMappedBlockBytes = uint64_t(1) << 20;

uint64_t page_bytes() {
    static const uint64_t bytes = uint64_t(::sysconf(_SC_PAGESIZE));
    return bytes;
}

uint64_t whole_pages(uint64_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

bool is_mapped(uint64_t total, uint32_t alignment) {
#ifdef VORN_ADDRESS_SANITIZER
    return false;
#else
    return total >= kMappedBlockBytes && alignment <= page_bytes();
#endif
}

// The size of the kernel's transparent huge pages, or 0 where it gives none.
uint64_t read_huge_page_bytes() {
    char enabled[128] = "";
    if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        if (std::fgets(enabled, sizeof(enabled), file) == nullptr) enabled[0] = '\0';
        std::fclose(file);
    }
    if (enabled[0] == '\0' || std::strstr(enabled, "[never]") != nullptr) return 0;
    unsigned long long bytes = 0;
    if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
        if (std::fscanf(file, "%llu", &bytes) != 1) bytes = 0;
        std::fclose(file);
    }
    // Past a few megabytes (64 KiB base pages make them 512 MiB) a block
    // would rarely fill one.
    if (bytes <= page_bytes() || bytes > (uint64_t(32) << 20) || !is_power_of_two(uint32_t(bytes))) return 0;
    return uint64_t(bytes);
}

uint64_t huge_page_bytes() {
    static const uint64_t bytes = read_huge_page_bytes();
    return bytes;
}

// A block of at least one huge page starts on a huge page's boundary, so
// that where the system gives huge pages to every large mapping it can take
// them (and a kept block gives one to its next owner, retained_blocks.h).
// It does not ask for them where the system gives them only on request:
// under a hypervisor that takes back the guest's free memory, each new huge
// page was made again by the host, and a table that grows through fresh
// blocks (a scene's, a USD mesh's) spent more than half of its time there,
// with stalls of a few hundred milliseconds for 32 MiB. The blocks that are
// filled whole (texels, mip chains) have their pages made in one call
// instead (core/prefault.h), and freed ones keep theirs for the next.
void* map_fresh(uint64_t bytes) {
    const uint64_t huge = huge_page_bytes();
    const uint64_t length = whole_pages(bytes);
    if (huge != 0 && length >= huge) {
        void* wide = ::mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Where the extra address space is refused (a reader under its
        // limit) the block is mapped as it is.
        if (wide != MAP_FAILED) {
            const uintptr_t begin = reinterpret_cast<uintptr_t>(wide);
            const uintptr_t aligned = (begin + huge - 1) & ~uintptr_t(huge - 1);
            if (aligned > begin) ::munmap(wide, aligned - begin);
            const uintptr_t end = begin + length + huge;
            if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
            return reinterpret_cast<void*>(aligned);
        }
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped != MAP_FAILED ? mapped : nullptr;
}

// A block freed a moment ago of at least this size keeps its pages; where
// none is kept, the kept ones are given back before a fresh mapping is made.
void* map_block(uint64_t bytes) {
    if (void* kept = retained_blocks::take(whole_pages(bytes))) return kept;
    retained_blocks::release_all();
    return map_fresh(bytes);
}

// posix_memalign refuses alignments that are not powers of two or not multiples
// of the pointer size. The refusal is made here rather than by the platform so
// that every build (sanitizers included) sees the same null result.
void* platform_allocate(uint64_t bytes, uint32_t alignment) {
    if (alignment < sizeof(void*) || !is_power_of_two(alignment)) return nullptr;
    if (is_mapped(bytes, alignment)) return map_block(bytes);
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
}

// The padding is the alignment, or 16 for smaller ones (system_padding).
void platform_free(void* start, uint64_t total, uint32_t padding) {
    if (is_mapped(total, padding))
        retained_blocks::keep(start, whole_pages(total), huge_page_bytes());
    else
        std::free(start);
}

// Writes the header in the 16 bytes before start + padding and returns that address.
void* finish_block(void* start, uint64_t total, uint32_t padding) {
    uint8_t* user = static_cast<uint8_t*>(start) + padding;
    std::memcpy(user - 16, &total, sizeof total);
    std::memcpy(user - 8, &padding, sizeof padding);
    return user;
}

uint32_t read_padding(const void* block) {
    uint32_t padding;
    std::memcpy(&padding, static_cast<const uint8_t*>(block) - 8, sizeof padding);
    return padding;
}

uint64_t read_total(const void* block) {
    uint64_t total;
    std::memcpy(&total, static_cast<const uint8_t*>(block) - 16, sizeof total);
    return total;
}

}  // namespace

void* SystemAllocator::allocate(uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    VORN_ASSERT_MSG(is_power_of_two(alignment), kNonPowerOfTwo);
    uint32_t padding = detail::system_padding(alignment);
    uint64_t total;
    if (!detail::add_padding(size, padding, &total)) return nullptr;
    void* start = platform_allocate(total, alignment);
    if (start == nullptr) return nullptr;
    return finish_block(start, total, padding);
}

void* SystemAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    VORN_ASSERT_MSG(is_power_of_two(alignment), kNonPowerOfTwo);
    if (block == nullptr) return allocate(size, alignment);

    uint32_t padding = detail::system_padding(alignment);
    uint64_t total;
    if (!detail::add_padding(size, padding, &total)) return nullptr;
    uint8_t* oldStart = static_cast<uint8_t*>(block) - read_padding(block);
    const uint64_t oldTotal = read_total(block);
    // A mapped block shrinks where it lies: no second block beside it.
    if (padding == read_padding(block) && total <= oldTotal && is_mapped(oldTotal, padding) && is_mapped(total, padding)) {
        const uint64_t keep = whole_pages(total);
        const uint64_t held = whole_pages(oldTotal);
        if (keep < held) ::munmap(oldStart + keep, held - keep);
        return finish_block(oldStart, total, padding);
    }
    // A mapped block that grows takes its pages along to the larger mapping
    // instead of copying them into fresh ones, which faulted every page in
    // again (a mip chain grown after its base level, a decoder's growing
    // buffer).
    if (padding == read_padding(block) && is_mapped(oldTotal, padding) && is_mapped(total, padding)) {
        retained_blocks::release_all();
        void* moved = ::mremap(oldStart, whole_pages(oldTotal), whole_pages(total), MREMAP_MAYMOVE);
        if (moved != MAP_FAILED) return finish_block(moved, total, padding);
    }
    void* start = platform_allocate(total, alignment);
    if (start == nullptr) return nullptr;

    std::memcpy(start, oldStart, oldTotal < total ? oldTotal : total);
    platform_free(oldStart, oldTotal, read_padding(block));
    return finish_block(start, total, padding);
}

void SystemAllocator::deallocate(void* block) {
    if (block == nullptr) return;
    platform_free(static_cast<uint8_t*>(block) - read_padding(block), read_total(block), read_padding(block));
}

uint64_t SystemAllocator::get_allocation_size(void* block) {
    if (block == nullptr) return 0;
    return read_total(block);
}

}  // namespace vorn
