#pragma once
// A reader server program the engine holds in memory and starts on its
// first request (image_reader_server.h): the image reader's, and any built
// the same way above the asset layer (the model reader). Each has a server
// of its own, in its own slot.

#include <cstdint>

#include "assets/reader_dispatch.h"

namespace vorn {

inline constexpr uint32_t kReaderProgramSlots = 2;
// The servers each program may run at once (image_reader_server.h).
inline constexpr uint32_t kReaderLanes = 6;

struct ReaderProgram {
    uint32_t slot = 0;  // below kReaderProgramSlots, one per program
    const char* name = "";  // its process's name
    const unsigned char* begin = nullptr;  // the program's bytes
    const unsigned char* end = nullptr;
    // Its file readers, run in the engine's own process where the fuzz
    // drivers' switch says so (image_reader_decode.h).
    FileReaderFunction readFile = nullptr;
    // Whether its C heap takes huge pages (the image decoders' large blocks).
    bool hugePages = false;
};

// The image reader program's.
const ReaderProgram& image_reader_program();

}  // namespace vorn
