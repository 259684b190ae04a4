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
#include "assets/image_reader_server.h"
#include "assets/load_budget.h"
#include "assets/reader_program.h"
#include "core/vector.h"

namespace vorn {

// A job's reader run ahead of its load (file_read_ahead.h), kept for the
// in-order read: it takes the result over where it would have run the same
// request under limits at least as large, and otherwise its sealed bytes.
struct ReaderRunAhead {
    const ReaderProgram* program = nullptr;
    ImageReaderRequest request;
    double wallSeconds = 0.0;
    int input = -1;   // the bytes, sealed
    int output = -1;  // the reader's result
    // Where the job's result header and result lie in output: past the
    // first entry and room where it ran among others (ReadFiles).
    uint64_t headerOffset = 0;
    uint64_t resultOffset = 0;
    bool ran = false;
    ImageReaderOutcome outcome;

    // Closes what it holds.
    void release();
};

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
    // Whether the result is charged to the load while held; not where the
    // load took its bytes ahead, for what the result becomes (splats).
    bool chargeResult = true;
    // The same job's reader run ahead of the load; null for none.
    ReaderRunAhead* ahead = nullptr;
};

// A reader's flat result as the engine holds it while it builds its records
// from it: its bytes are charged to the load the object joins (or opens) for
// as long as they are held, beside those records, and given back when they
// go. Made where the load reads the file, and gone before that scope ends.
class FileReaderResult {
public:
    explicit FileReaderResult(Allocator* allocator) : mBytes(allocator) {}
    ~FileReaderResult() { deallocate(); }
    FileReaderResult(const FileReaderResult&) = delete;
    FileReaderResult& operator=(const FileReaderResult&) = delete;

    const uint8_t* data() const { return mBytes.data(); }
    uint8_t* data() { return mBytes.data(); }
    uint64_t size() const { return mBytes.size(); }
    // The bytes go, and their charge with them.
    void deallocate();
    // The bytes, for a record that keeps them as its own storage (moved out
    // by the caller): the record's own accounting takes over from here.
    Vector<uint8_t>& taken();

private:
    friend EAssetResult read_in_file_reader(const FileReaderJob& job, FileReaderResult& result);
    ScopedLoadBudget mBudget;
    Vector<uint8_t> mBytes;
    uint64_t mCharged = 0;
};

// Runs the job; the flat result in result (on its allocator), charged to the
// load. Success; or InvalidData / OutOfMemory, with file_reader_failure()
// saying why: the reader's own refusal (logged by the caller, as before), or
// its process's end, which is logged here as a WARNING naming the file.
EAssetResult read_in_file_reader(const FileReaderJob& job, FileReaderResult& result);
const char* file_reader_failure();

// Runs the job ahead of its load in the reader server of lane (1 up to
// kReaderLanes), under the limits of a load that has no room left, which no
// in-order read passes; into ahead, which holds nothing it ran where it
// could not be sent. Logs nothing: what it meets, the in-order read meets
// again. Any thread may run it.
void run_file_reader_ahead(const FileReaderJob& job, uint32_t lane, ReaderRunAhead& ahead);

// The same for count jobs (up to kMostReaderBatchFiles) in one reader child,
// one after another: a small file's trip costs many times its parse. The
// child runs under the smallest limits any of them would have alone, and
// the address space of all their bytes; each job's result is its own, taken
// as run_file_reader_ahead's, and each is charged with the child's peak,
// which any of them may have reached. What ends the child ends each file's
// run ahead, and each in-order read then runs its own.
void run_file_readers_ahead(const FileReaderJob* jobs, uint32_t count, uint32_t lane, ReaderRunAhead* const* aheads);

// Tests only: the kind the next jobs send instead of ReadFile (a reader that
// misbehaves on purpose); ReadFile again restores it.
void set_file_reader_test_kind(EImageReaderKind kind);

}  // namespace vorn
