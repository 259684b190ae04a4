#pragma once
// The reader child: forked from the image reader server (image_reader_main.cpp)
// for one request, it maps the file's bytes and the result's in-memory file,
// closes every descriptor, puts itself under the limits the kernel holds
// (address space, processor time, no file written or opened) and decodes.

#include <cstdint>

#include "assets/image_reader_protocol.h"
#include "assets/reader_dispatch.h"

namespace vorn {

// Runs request over input (the file's bytes) into output (the result) and
// ends (reader_child_end.h); never returns. mappedBytes is the address space the process held
// when it was forked, which its limit comes on top of; dispatch, what the
// program runs for each kind.
[[noreturn]] void run_image_reader_child(const ImageReaderRequest& request, int input, int output, uint64_t mappedBytes,
                                         const ReaderDispatch& dispatch);

}  // namespace vorn
