#pragma once
// The fixed memory block of the region allocators.

#include <cstdint>

#include "core/log.h"
#include "core/vector.h"

namespace vorn::detail {

// Sizes block to size bytes from its allocator. A block the parent cannot
// provide stays empty, so the allocator reports out of memory instead of
// carving from a null block.
inline void take_region_block(PodArray<uint8_t>& block, uint32_t size, const char* owner) {
    block.resize(size);
    if (block.mSize != size) VORN_LOG_ERROR("Memory", "%s: could not obtain a block of %u bytes.", owner, size);
}

// The block's address at offset, with the container's bounds check ("i < mSize")
// but without forming a reference into an empty block.
inline uint8_t* region_address(PodArray<uint8_t>& block, uint32_t offset) {
    VORN_ASSERT_TEXT(offset < block.mSize, "i < mSize");
    return block.mData + offset;
}

}  // namespace vorn::detail
