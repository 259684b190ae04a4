#pragma once
// Small model files a load is about to read, read ahead in reader processes
// several at once (the reader servers' other lanes, image_reader_server.h).
// A small file's trip to a reader process and back costs many times its
// parse, and a load reads its files one after another: read ahead, the
// trips overlap, and several small files share one trip. The load sees no difference. Each file is still read once:
// the in-order read takes the bytes read ahead where its descriptor is still
// the file they came from (device, inode, size and change times), and the
// reader's result where that reader ran the same request under limits no
// larger than its own (read_in_file_reader); otherwise it reads and runs as
// before. A read ahead logs nothing: what it meets, the in-order read meets
// again and reports.

#include <sys/types.h>

#include <cstdint>

#include "assets/file_reader_request.h"
#include "core/vector.h"

namespace vorn {

// One file as it was read ahead, owned by the in-order read that takes it.
struct ReadAheadFile {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;
    Vector<uint8_t> bytes;
    ReaderRunAhead run;

    explicit ReadAheadFile(Allocator* allocator) : bytes(allocator) {}
    ~ReadAheadFile() { run.release(); }
    ReadAheadFile(const ReadAheadFile&) = delete;
    ReadAheadFile& operator=(const ReadAheadFile&) = delete;
};

// How a file's reader job is made from its bytes, as the in-order read
// makes it; false where the in-order read refuses the bytes before any
// reader runs (then they are only read ahead).
using ReadAheadJobMaker = bool (*)(const uint8_t* bytes, uint64_t size, FileReaderJob& job);

// The files of a load, read ahead on threads of its own while it lives, in
// the order given, a few at a time and at most a window ahead of the last
// one taken. Made on the load's thread, whose in-order reads take from it
// (take_read_ahead_file); ends, waiting for the reads it runs, when it goes.
// Where the machine has one processor, or images are decoded in the
// engine's process, it reads nothing.
class FileReadAhead {
public:
    FileReadAhead(Allocator* allocator, const char* const* paths, uint32_t count, ReadAheadJobMaker makeJob);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    struct State;

private:
    State* mState = nullptr;
    State* mOuter = nullptr;  // the read ahead this one hides, of a load around this one
};

// The file read ahead as path on this thread, when descriptor is still that
// file; null otherwise (not read ahead, changed since, or its read failed).
// The caller owns it (ReadAheadHeld).
ReadAheadFile* take_read_ahead_file(const char* path, int descriptor);

// Frees a file taken.
void release_read_ahead_file(ReadAheadFile* file);

// A file taken, freed when it goes.
class ReadAheadHeld {
public:
    explicit ReadAheadHeld(ReadAheadFile* file) : mFile(file) {}
    ~ReadAheadHeld() { reset(); }
    ReadAheadHeld(const ReadAheadHeld&) = delete;
    ReadAheadHeld& operator=(const ReadAheadHeld&) = delete;

    explicit operator bool() const { return mFile != nullptr; }
    ReadAheadFile* operator->() const { return mFile; }
    void reset() {
        release_read_ahead_file(mFile);
        mFile = nullptr;
    }

private:
    ReadAheadFile* mFile;
};

// The most bytes of a file read ahead: past a few hundred kilobytes the
// trip costs little beside the parse.
inline constexpr uint64_t kMostReadAheadBytes = 256 * 1024;

}  // namespace vorn
