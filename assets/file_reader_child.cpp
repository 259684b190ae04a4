#include "assets/file_reader_child.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "assets/reader_child_end.h"

namespace vorn {

namespace {

// Appends to the output after the header page, within the room the engine
// gave it (the file-size limit holds the same bound).
class DescriptorFlatSink final : public FlatSink {
public:
    DescriptorFlatSink(int fd, uint64_t room) : mFd(fd), mRoom(room) {}

    bool write(const void* bytes, uint64_t size) override {
        if (size > mRoom - mWritten) {
            mPassed = true;
            return false;
        }
        const auto* at = static_cast<const uint8_t*>(bytes);
        for (uint64_t done = 0; done < size;) {
            const ssize_t n = pwrite(mFd, at + done, size_t(std::min<uint64_t>(size - done, 1u << 30)),
                                     off_t(kImageReaderHeaderBytes + mWritten + done));
            if (n < 0 && errno == EINTR) continue;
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
    uint64_t mWritten = 0;
    bool mPassed = false;
};

}  // namespace

void run_file_reader_child(const ImageReaderRequest& request, const uint8_t* bytes, int output, ImageReaderResult* result,
                           FileReaderFunction readFile) {
    const uint64_t room = request.outputBytes > kImageReaderHeaderBytes ? request.outputBytes - kImageReaderHeaderBytes : 0;
    DescriptorFlatSink sink(output, room);
    FileReaderRefusal refusal;
    if (readFile == nullptr) std::snprintf(refusal.reason, sizeof(refusal.reason), "this reader program reads no files");
    const bool read = readFile != nullptr && readFile(request.format, bytes, request.inputBytes, sink, refusal);
    std::snprintf(result->reason, sizeof(result->reason), "%s", refusal.reason);
    EImageReaderState state = EImageReaderState::Decoded;
    if (sink.passed())
        state = EImageReaderState::TooLarge;
    else if (!read)
        state = EImageReaderState::Failed;
    result->byteCount = sink.written();
    __atomic_store_n(&result->state, uint32_t(state), __ATOMIC_RELEASE);
    end_reader_child();
}

}  // namespace vorn
