/*
 * Runs readers inside a forked child and writes their flat results into the output file after the
 * header page. One request holds either a single file or a batch. Each file's reader writes
 * through a DescriptorFlatSink bounded by that file's room, and read_into turns the outcome into a
 * header state. Each file's state is stored last, once its bytes and reason are in place. The
 * child then ends through end_reader_child.
 */
#include "assets/file_reader_child.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assets/reader_child_end.h"
#include "assets/reader_result_log.h"
#include "core/log.h"

namespace vorn {

namespace {

// Appends to the output after the header page, within the room the engine
// gave it (the file-size limit holds the same bound).
class DescriptorFlatSink final : public FlatSink {
public:
    // At offset past the header page.
    DescriptorFlatSink(int fd, uint64_t room, uint64_t offset = 0) : mFd(fd), mRoom(room), mOffset(offset) {}

    bool write(const void* bytes, uint64_t size) override {
        // Comparing against the room still left cannot overflow, because mWritten never exceeds
        // mRoom. With room 100, written 90 and size 20, 20 > 10, so the sink writes nothing and
        // marks passed.
        if (size > mRoom - mWritten) {
            mPassed = true;
            return false;
        }
        const auto* at = static_cast<const uint8_t*>(bytes);
        for (uint64_t done = 0; done < size;) {
            // pwrite may write less than asked, so the loop keeps going until size bytes are down.
            // Each call writes at most 1 GiB, at the header page plus this file's offset plus what
            // is already written.
            const ssize_t n = pwrite(mFd, at + done, size_t(std::min<uint64_t>(size - done, 1u << 30)),
                                     off_t(kImageReaderHeaderBytes + mOffset + mWritten + done));
            if (n < 0 && errno == EINTR) continue;
            // An error or a zero-byte write fails without setting passed, so read_into does not
            // report it as TooLarge.
            if (n <= 0) return false;
            done += uint64_t(n);
        }
        mWritten += size;
        return true;
    }
    uint64_t written() const override { return mWritten; }
    bool passed() const { return mPassed; }

private:
    int mFd;
    uint64_t mRoom;
    uint64_t mOffset;
    uint64_t mWritten = 0;
    bool mPassed = false;
};

// Runs reader over the bytes into sink; the state the result's header
// records, and the refusal's reason in result.
EImageReaderState read_into(uint32_t reader, const uint8_t* bytes, uint64_t size, DescriptorFlatSink& sink,
                            ImageReaderResult* result, FileReaderFunction readFile) {
    FileReaderRefusal refusal;
    if (readFile == nullptr) std::snprintf(refusal.reason, sizeof(refusal.reason), "this reader program reads no files");
    const bool read = readFile != nullptr && readFile(reader, bytes, size, sink, refusal);
    std::snprintf(result->reason, sizeof(result->reason), "%s", refusal.reason);
    result->byteCount = sink.written();
    // An overrun counts as TooLarge whatever the reader returned.
    if (sink.passed()) return EImageReaderState::TooLarge;
    return read ? EImageReaderState::Decoded : EImageReaderState::Failed;
}

}  // namespace

void run_file_readers_child(const ImageReaderRequest& request, const uint8_t* bytes, int output,
                            ImageReaderResult* results, FileReaderFunction readFile) {
    const uint32_t count = request.fileCount;
    // If outputBytes is no larger than the header page, room is 0 rather than a wrapped-around
    // value.
    const uint64_t room = request.outputBytes > kImageReaderHeaderBytes ? request.outputBytes - kImageReaderHeaderBytes : 0;
    // A file count of 0, or more than a batch holds, ends the child with status 3 before any
    // reader runs.
    if (count == 0 || count > kMostReaderBatchFiles) _exit(3);
    // Every file and room inside what the engine sized, before any is read.
    const uint64_t last = count - 1;
    const ImageReaderBatchFile& lastFile = request.files[last];
    const uint64_t inputEnd = reader_batch_input_offset(request, uint32_t(last));
    const uint64_t roomEnd = reader_batch_result_offset(request, uint32_t(last));
    // The sums are tested as differences from their bounds, so a huge byte count or room cannot
    // wrap past them.
    if (inputEnd > request.inputBytes || lastFile.bytes > request.inputBytes - inputEnd || roomEnd > room ||
        lastFile.room > room - roomEnd)
        _exit(3);
    // Each file's lines in its own header.
    ReaderResultLogger logger(results);
    // From here on, log lines in this child go to logger, which retarget points at each file's
    // result in turn.
    log_globals::override_logger(&logger);
    for (uint32_t i = 0; i < count; ++i) {
        const ImageReaderBatchFile& file = request.files[i];
        ImageReaderResult* result = results + i;
        // The first entry is left as the caller passed it, and later entries start cleared.
        if (i > 0) std::memset(result, 0, sizeof(ImageReaderResult));
        logger.retarget(result);
        DescriptorFlatSink sink(output, file.room, reader_batch_result_offset(request, i));
        // If no bytes were mapped, each reader gets a null pointer with the file's length.
        const uint8_t* at = bytes != nullptr ? bytes + reader_batch_input_offset(request, i) : nullptr;
        const EImageReaderState state = read_into(file.reader, at, file.bytes, sink, result, readFile);
        // The release store makes the reason and byteCount written above visible to anyone who
        // sees this state.
        __atomic_store_n(&result->state, uint32_t(state), __ATOMIC_RELEASE);
    }
    end_reader_child();
}

void run_file_reader_child(const ImageReaderRequest& request, const uint8_t* bytes, int output, ImageReaderResult* result,
                           FileReaderFunction readFile) {
    const uint64_t room = request.outputBytes > kImageReaderHeaderBytes ? request.outputBytes - kImageReaderHeaderBytes : 0;
    DescriptorFlatSink sink(output, room);
    // A single request runs request.format over the whole input, writing at offset 0 past the
    // header page.
    const EImageReaderState state = read_into(request.format, bytes, request.inputBytes, sink, result, readFile);
    __atomic_store_n(&result->state, uint32_t(state), __ATOMIC_RELEASE);
    end_reader_child();
}

}  // namespace vorn
