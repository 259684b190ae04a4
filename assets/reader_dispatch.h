#pragma once
// What a reader program's children run for each request kind: the file
// readers of the program (by the number a request's format carries) and
// whether it decodes images. The image reader program dispatches to the
// asset readers and the image decoders; a program above the asset layer
// (the model reader) brings its own file readers.

#include <cstdint>

#include "assets/file_readers.h"

namespace vorn {

// Runs reader number `reader` over the bytes into sink; false, with the
// refusal's reason, when the bytes break the format or pass the sink's room.
using FileReaderFunction = bool (*)(uint32_t reader, const uint8_t* bytes, uint64_t size, FlatSink& sink,
                                    FileReaderRefusal& refusal);

struct ReaderDispatch {
    FileReaderFunction readFile = nullptr;  // ReadFile requests; none: refused
    bool decodesImages = false;             // Decode requests; otherwise refused
};

}  // namespace vorn
