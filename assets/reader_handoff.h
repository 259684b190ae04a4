#pragma once
// What every request to a reader process (image_reader_server.h) does alike
// on the engine's side: hand the file's bytes over sealed, log the reader's
// lines again, say how it ended, and read its result back.

#include <cstddef>
#include <cstdint>

#include "assets/image_reader_protocol.h"
#include "assets/image_reader_server.h"

namespace vorn {

// An in-memory file of the bytes, sealed so that the reader sees what the
// engine checked; memfdName names it for /proc. -1, with why, when it cannot
// be made.
int seal_reader_bytes(const char* memfdName, const uint8_t* data, uint64_t size, char* why, size_t whySize);

// Bytes at an offset of such a file.
struct ReaderBytesPiece {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
};

// The same of a file of size bytes made of pieces, each written at its
// offset; the bytes between them are zero.
int seal_reader_pieces(const char* memfdName, const ReaderBytesPiece* pieces, uint32_t count, uint64_t size, char* why,
                       size_t whySize);

// Logs the reader's log lines again, as the engine's own.
void relay_reader_log(const ImageReaderResult& result);

// The limits a reader ran under, as its end names them.
struct ReaderBounds {
    uint64_t processorSeconds = 0;
    uint64_t addressSpaceBytes = 0;
    double wallSeconds = 0.0;
};

// How the reader ended, in words ("its reader process passed its
// processor-time limit of 3 s"); false when it ended on its own.
bool reader_ending_words(const ImageReaderOutcome& outcome, const ReaderBounds& bounds, char* words, size_t size);

// Reads the result's header (at offset into the header page: a ReadFiles
// request's entry), once its reader has ended. False, with why, when it
// cannot be read.
bool read_reader_header(int output, ImageReaderResult& header, char* why, size_t whySize, uint64_t offset = 0);

// Reads count bytes of the result after its header page (offset bytes
// after it) into to. False, with why, when they cannot be read.
bool read_reader_result(int output, uint8_t* to, uint64_t count, char* why, size_t whySize, uint64_t offset = 0);

}  // namespace vorn
