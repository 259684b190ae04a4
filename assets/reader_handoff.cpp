/*
 * Engine-side helpers shared by every reader request. seal_reader_pieces writes bytes into an
 * in-memory file and seals it before returning its descriptor; seal_reader_bytes does the same for
 * one whole piece. relay_reader_log replays the log records a reader packed into its result
 * header. reader_ending_words turns a reader's outcome into a sentence. read_reader_header and
 * read_reader_result read the result file through read_result_at, and both reads and writes loop
 * over short transfers and EINTR.
 */
#include "assets/reader_handoff.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/server_spawn.h"

namespace vorn {

namespace {

// Reads and writes move at most this much a call.
constexpr uint64_t kMostPerCall = 1u << 30;
// Files of up to 64 KiB skip the fallocate call.
constexpr uint64_t kFewPagesBytes = 64 * 1024;

// Reads count bytes of the result at offset into to; false, with why, when
// they cannot be read.
bool read_result_at(int output, uint8_t* to, uint64_t count, uint64_t offset, char* why, size_t whySize) {
    for (uint64_t done = 0; done < count;) {
        // pread at an explicit offset leaves the descriptor's file position untouched, so the
        // header and the result can be read in any order.
        const ssize_t n = pread(output, to + done, size_t(std::min<uint64_t>(count - done, kMostPerCall)),
                                off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A read of zero bytes means the file ends before count bytes. That, or any error other
        // than EINTR, fails with a reason.
        if (n <= 0) {
            std::snprintf(why, whySize, "%s", n < 0 ? std::strerror(errno) : "cut short");
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

}  // namespace

int seal_reader_pieces(const char* memfdName, const ReaderBytesPiece* pieces, uint32_t count, uint64_t size, char* why,
                       size_t whySize) {
    char reason[160];
    // MFD_ALLOW_SEALING is what lets the seals be added once the bytes are in.
    const int fd = high_descriptor(memfd_create(memfdName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) {
        std::snprintf(why, whySize, "%s", descriptor_error(errno, reason, sizeof(reason)));
        return -1;
    }
    // The file's pages made in one call, then filled: written one page at
    // a time, each was made as it was filled. Where that is refused the
    // write makes them. A file of a few pages gains nothing from the call.
    if (size > kFewPagesBytes) (void)fallocate(fd, 0, 0, off_t(size));
    // Setting the full size first makes any gaps between pieces read as zero.
    bool written = ftruncate(fd, off_t(size)) == 0;
    if (!written) std::snprintf(why, whySize, "%s", std::strerror(errno));
    for (uint32_t i = 0; i < count && written; ++i) {
        const ReaderBytesPiece& piece = pieces[i];
        for (uint64_t done = 0; done < piece.size;) {
            // Each write moves at most 1 GiB and is repeated until the whole piece is written.
            const ssize_t n = pwrite(fd, piece.data + done, size_t(std::min<uint64_t>(piece.size - done, kMostPerCall)),
                                     off_t(piece.offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::snprintf(why, whySize, "%s", n < 0 ? std::strerror(errno) : "nothing written");
                written = false;
                break;
            }
            done += uint64_t(n);
        }
    }
    if (!written) {
        close(fd);
        return -1;
    }
    // The seals come only after every write, because F_SEAL_WRITE forbids further writes and
    // F_SEAL_SEAL stops any seal change after it.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

int seal_reader_bytes(const char* memfdName, const uint8_t* data, uint64_t size, char* why, size_t whySize) {
    const ReaderBytesPiece whole{data, size, 0};
    return seal_reader_pieces(memfdName, &whole, 1, size, why, whySize);
}

void relay_reader_log(const ImageReaderResult& result) {
    // The length is clamped to the log array's size, so the scan never leaves it whatever count
    // the reader wrote.
    const uint32_t length = std::min<uint32_t>(result.logLength, kImageReaderLogBytes);
    uint32_t at = 0;
    while (at < length) {
        // Each record is a level byte, a NUL-terminated tag and a NUL-terminated line. A record
        // missing either terminator ends the relay, and that record is not logged.
        const uint32_t level = uint8_t(result.log[at++]);
        const char* tag = result.log + at;
        const void* tagEnd = std::memchr(tag, '\0', length - at);
        if (tagEnd == nullptr) return;
        at = uint32_t(static_cast<const char*>(tagEnd) - result.log) + 1;
        const char* line = result.log + at;
        const void* lineEnd = std::memchr(line, '\0', length - at);
        if (lineEnd == nullptr) return;
        at = uint32_t(static_cast<const char*>(lineEnd) - result.log) + 1;
        VORN_LOG(level, tag, "%s", line);
    }
}

bool reader_ending_words(const ImageReaderOutcome& outcome, const ReaderBounds& bounds, char* words, size_t size) {
    const int status = outcome.status;
    // A timeout is reported ahead of whatever the status says.
    if (outcome.timedOut) {
        std::snprintf(words, size, "its reader process did not finish within its wall-clock bound of %.0f s",
                      bounds.wallSeconds);
        return true;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // SIGKILL is reported as the processor limit, as SIGXCPU is. Any other signal is reported
        // as a crash, with the address-space limit in MiB (bytes >> 20, so 536870912 gives 512).
        if (signal == SIGXCPU || signal == SIGKILL)
            std::snprintf(words, size, "its reader process passed its processor-time limit of %llu s",
                          (unsigned long long)bounds.processorSeconds);
        else
            std::snprintf(words, size,
                          "its reader process crashed with signal %d (%s), within an address-space limit of %llu MiB",
                          signal, strsignal(signal), (unsigned long long)(bounds.addressSpaceBytes >> 20));
        return true;
    }
    // A normal exit with status 0 returns false and leaves words as they were.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::snprintf(words, size, "its reader process ended with status %d", WEXITSTATUS(status));
        return true;
    }
    return false;
}

bool read_reader_header(int output, ImageReaderResult& header, char* why, size_t whySize, uint64_t offset) {
    return read_result_at(output, reinterpret_cast<uint8_t*>(&header), sizeof(header), offset, why, whySize);
}

bool read_reader_result(int output, uint8_t* to, uint64_t count, char* why, size_t whySize, uint64_t offset) {
    // Result bytes start after the header page of kImageReaderHeaderBytes.
    return read_result_at(output, to, count, kImageReaderHeaderBytes + offset, why, whySize);
}

}  // namespace vorn
