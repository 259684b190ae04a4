#pragma once
// What the engine and its image reader process (image_reader_main.cpp) say
// to each other. The engine sends one request at a time over the control
// socket with two descriptors: the file's bytes as a sealed in-memory file,
// and an in-memory file the engine sized for the result, which the reader
// child maps and fills (a header page, then the texels). The server answers
// once the child has ended, with its wait status and its peak.

#include <cstdint>

namespace vorn {

enum class EImageReaderKind : uint32_t {
    Decode = 1,
    // Runs the file reader the request's format names (EFileReader,
    // file_readers.h) and writes its flat result after the header page.
    ReadFile = 2,
    // Runs the file readers of several small files one after another
    // (ImageReaderRequest::files): one trip to a reader process for all.
    ReadFiles = 3,
    // Kinds only tests send: a reader that misbehaves on purpose, so that
    // the engine's handling of each way a decoder can fail is exercised.
    TestCrash = 100,     // dies on a SIGSEGV
    TestAllocate = 101,  // allocates and touches memory until refused
    TestSpin = 102,      // loops on the processor without end
    TestSleep = 103,     // waits without using the processor
};

// A ReadFiles request's files, at most this many: their headers share the
// result's header page.
inline constexpr uint32_t kMostReaderBatchFiles = 8;

// One file of a ReadFiles request: its bytes follow the files before it in
// the input, each at a 16-byte boundary; its result header is the header
// page's entry at its index, and its result lies in a room of its own after
// the header page, behind the rooms of the files before it.
struct ImageReaderBatchFile {
    uint32_t reader = 0;  // its file reader, as a ReadFile request's format
    uint32_t unused = 0;
    uint64_t bytes = 0;
    uint64_t room = 0;
};

struct ImageReaderRequest {
    uint32_t kind = 0;    // EImageReaderKind
    uint32_t format = 0;  // EFileFormat
    uint32_t srgb = 0;
    uint32_t announce = 0;  // 1: the engine reaps orphans, and is told each reader's process id
    uint64_t inputBytes = 0;        // the file's bytes in the first descriptor
    uint64_t outputBytes = 0;       // the size of the second, header page included
    uint64_t addressSpaceBytes = 0; // the child's RLIMIT_AS past what the server has mapped; 0: none
    uint64_t processorSeconds = 0;  // the child's RLIMIT_CPU (soft; the hard limit is a second later)
    uint32_t fileCount = 0;         // ReadFiles: the files below
    uint32_t unused = 0;
    ImageReaderBatchFile files[kMostReaderBatchFiles];
};

// How the child ended its decode, in the result's header.
enum class EImageReaderState : uint32_t {
    None = 0,          // it wrote nothing: it died first
    Decoded = 1,       // the texels follow the header
    Failed = 2,        // the decoder refused the bytes; reason says why
    OutOfMemory = 3,   // an allocation failed, at the address-space limit
    TooLarge = 4,      // the texels would pass the room the engine gave them
};

// A whole page on any host, so that the texels after it can be mapped alone.
inline constexpr uint64_t kImageReaderHeaderBytes = 65536;
inline constexpr uint32_t kImageReaderLogBytes = 3072;

struct ImageReaderResult {
    uint32_t state;   // EImageReaderState
    int32_t result;   // the decoder's EAssetResult
    uint32_t format;  // the texture record's shape
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t mips;
    uint64_t byteCount;  // texel bytes at kImageReaderHeaderBytes
    char reason[192];    // the decoder's failure reason, NUL-terminated
    // The decoder's log lines, each a level byte, its tag and message, NUL
    // after each: the engine logs them again as its own.
    uint32_t logLength;
    char log[kImageReaderLogBytes];
};
static_assert(sizeof(ImageReaderResult) * kMostReaderBatchFiles <= kImageReaderHeaderBytes);

// Where a ReadFiles request's file index starts in the input, and where its
// result starts after the header page.
inline uint64_t reader_batch_input_offset(const ImageReaderRequest& request, uint32_t index) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < index; ++i) at += (request.files[i].bytes + 15) & ~uint64_t(15);
    return at;
}
inline uint64_t reader_batch_result_offset(const ImageReaderRequest& request, uint32_t index) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < index; ++i) at += request.files[i].room;
    return at;
}

// The server's answers to a request: started 1 with the child's wait status
// and the most memory it held of its own; or started 0 when it could not
// fork a child (errorNumber says why). The server forks the next request's
// child ahead, once the request before has been answered. Where orphans come
// back to the engine (announce set; the server's second argument says so
// until a request does) the engine reaps a child its server left, and is
// told each child's process id as status: started 3 as the server forks it
// ahead, or started 2 once it runs a request, before started 1. Each started
// 1 names the child that ran in child.
inline constexpr int32_t kImageReaderSpareWaits = 3;

struct ImageReaderAnswer {
    int32_t started;
    int32_t errorNumber;
    int32_t status;
    int32_t child;
    uint64_t peakBytes;
};

// The one word the engine may send while a child runs: end it now.
inline constexpr char kImageReaderKill = 'k';

// The one word a child forked ahead sends its server: its result is
// written, and it waits to be killed (reader_child_end.h).
inline constexpr char kReaderChildDone = 'd';

}  // namespace vorn
