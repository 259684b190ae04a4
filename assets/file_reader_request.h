#pragma once
// The engine's side of a file read in a reader process: the bytes the
// engine read (its bounded, one-read-per-file access) go to a reader child
// (image_reader_server.h) as a sealed in-memory file, with an in-memory file
// for the flat result sized from what the load's budget has left (unwritten
// pages cost nothing). The child runs under the image readers' limits
// (image_reader_decode.h): address space, processor time, a wall-clock
// bound, nothing opened or written but the result. A reader that crashes or
// passes a limit ends the file with a WARNING naming it and the limit; what
// comes back is copied out, untrusted, for the family to validate.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/file_readers.h"
#include "assets/image_reader_protocol.h"
#include "assets/reader_program.h"
#include "core/vector.h"

namespace vorn {

struct FileReaderJob {
    EFileReader reader = EFileReader::Stl;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    const char* name = nullptr;      // the file, for the messages
    uint64_t resultRoom = 0;         // the most result bytes; 0: what the load has left
    uint64_t expectedResultBytes = 0;// what the header says comes back, which earns processor time
    uint64_t expectedPeak = 0;       // what the engine already took for the reader's work
    // The program whose readers run the job, its reader by number; null:
    // the image reader program's, reader above.
    const ReaderProgram* program = nullptr;
    uint32_t programReader = 0;
};

// Runs the job; the flat result in result (on its allocator). Success; or
// InvalidData / OutOfMemory, with file_reader_failure() saying why: the
// reader's own refusal (logged by the caller, as before), or its process's
// end, which is logged here as a WARNING naming the file.
EAssetResult read_in_file_reader(const FileReaderJob& job, Vector<uint8_t>& result);
const char* file_reader_failure();

// Tests only: the kind the next jobs send instead of ReadFile (a reader that
// misbehaves on purpose); ReadFile again restores it.
void set_file_reader_test_kind(EImageReaderKind kind);

}  // namespace vorn
