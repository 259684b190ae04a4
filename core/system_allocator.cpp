#include "core/system_allocator.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace vorn {

namespace {

constexpr const char* kNonPowerOfTwo = "System allocator: Non power of two alignment not allowed.";

// posix_memalign refuses alignments that are not powers of two or not multiples
// of the pointer size. The refusal is made here rather than by the platform so
// that every build (sanitizers included) sees the same null result.
void* platform_allocate(uint64_t bytes, uint32_t alignment) {
    if (alignment < sizeof(void*) || !is_power_of_two(alignment)) return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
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
    void* start = platform_allocate(total, alignment);
    if (start == nullptr) return nullptr;

    uint8_t* oldStart = static_cast<uint8_t*>(block) - read_padding(block);
    uint64_t oldTotal = read_total(block);
    std::memcpy(start, oldStart, oldTotal < total ? oldTotal : total);
    std::free(oldStart);
    return finish_block(start, total, padding);
}

void SystemAllocator::deallocate(void* block) {
    if (block == nullptr) return;
    std::free(static_cast<uint8_t*>(block) - read_padding(block));
}

uint64_t SystemAllocator::get_allocation_size(void* block) {
    if (block == nullptr) return 0;
    return read_total(block);
}

}  // namespace vorn
