#pragma once
// Making a block's pages before it is filled: one call to the kernel in
// place of a fault per page as the bytes are first written, for a large
// block about to be written whole (texels copied or decoded into it).

#include <cstdint>

namespace vorn {

// Asks the kernel to make the pages that lie wholly inside [block, block +
// bytes) present and writable. Only a hint: where the kernel cannot
// (before Linux 5.14, or under a memory limit) the writes fault as usual.
void prefault_for_writing(void* block, uint64_t bytes);

}  // namespace vorn
