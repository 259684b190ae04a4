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

// From now on, in this process, prefault_for_writing makes the pages on a
// thread of its own and returns at once: a process that writes a block from
// its start as soon as it has it (a reader inflating a stream, decoding
// texels) has the pages ahead of it made on another processor meanwhile,
// and takes the faults it reaches first as usual. For a process of one
// decode; where no thread can be started the pages are made in the call.
void prefault_in_background();

}  // namespace vorn
