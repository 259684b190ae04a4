#pragma once
// A reader child's file read (image_reader_child.h forks it and sets its
// limits): the named reader over the mapped bytes, its flat result written
// into the output in-memory file after the header page.

#include <cstdint>

#include "assets/image_reader_protocol.h"
#include "assets/reader_dispatch.h"

namespace vorn {

// Runs the reader request.format names through readFile (none: refused)
// and exits; never returns.
[[noreturn]] void run_file_reader_child(const ImageReaderRequest& request, const uint8_t* bytes, int output,
                                        ImageReaderResult* result, FileReaderFunction readFile);

// Runs each file of a ReadFiles request (image_reader_protocol.h) in turn,
// each into its own header entry and room, the first entry at results; a
// file its reader refuses leaves the others to run. Exits; never returns.
[[noreturn]] void run_file_readers_child(const ImageReaderRequest& request, const uint8_t* bytes, int output,
                                         ImageReaderResult* results, FileReaderFunction readFile);

}  // namespace vorn
