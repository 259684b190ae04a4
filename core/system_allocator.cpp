#include "core/system_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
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
constexpr uint64_t kMappedBlockBytes = uint64_t(1) << 20;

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

// posix_memalign refuses alignments that are not powers of two or not multiples
// of the pointer size. The refusal is made here rather than by the platform so
// that every build (sanitizers included) sees the same null result.
void* platform_allocate(uint64_t bytes, uint32_t alignment) {
    if (alignment < sizeof(void*) || !is_power_of_two(alignment)) return nullptr;
    if (is_mapped(bytes, alignment)) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped != MAP_FAILED ? mapped : nullptr;
    }
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
}

// The padding is the alignment, or 16 for smaller ones (system_padding).
void platform_free(void* start, uint64_t total, uint32_t padding) {
    if (is_mapped(total, padding))
        ::munmap(start, whole_pages(total));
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
