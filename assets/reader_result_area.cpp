#include "assets/reader_result_area.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/prefault.h"

namespace vorn {

void* ResultAreaAllocator::allocate(uint64_t size, uint32_t alignment) {
    // The area starts on a page: any alignment up to one holds.
    if (mArea != nullptr && !mTaken && size == mBytes && alignment <= uint64_t(::sysconf(_SC_PAGESIZE))) {
        mTaken = true;
        return mArea;
    }
    return mBacking->allocate(size, alignment);
}

void* ResultAreaAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    if (block == nullptr) return allocate(size, alignment);
    if (!holds(block)) return mBacking->reallocate(block, size, alignment);
    void* moved = mBacking->allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, mArea, std::min(size, mBytes));
    mTaken = false;
    return moved;
}

void ResultAreaAllocator::deallocate(void* block) {
    if (holds(block))
        mTaken = false;
    else
        mBacking->deallocate(block);
}

uint64_t ResultAreaAllocator::get_allocation_size(void* block) {
    return holds(block) ? mBytes : mBacking->get_allocation_size(block);
}

uint8_t* map_result_area(int output, uint64_t offset, uint64_t bytes) {
    // A page past the file's end would end the process when written.
    struct stat file {};
    if (bytes == 0 || ::fstat(output, &file) != 0 || offset > uint64_t(file.st_size) ||
        bytes > uint64_t(file.st_size) - offset)
        return nullptr;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, output, off_t(offset));
    if (mapped == MAP_FAILED) return nullptr;
    // Made now, while the decoder reads its header and gathers its data,
    // rather than a fault a page as it writes the texels.
    prefault_for_writing(mapped, bytes);
    return static_cast<uint8_t*>(mapped);
}

}  // namespace vorn
