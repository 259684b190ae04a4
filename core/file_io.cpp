/*
 * Reads whole files through one guarded open and hands writes to replace_file. open_regular_file
 * opens only regular files and never blocks. ReadFile wraps it so that every early return closes
 * the descriptor, and read_fully loops until the exact byte count has arrived. read_whole_file and
 * read_file_into_vector size their block from the opened file's size and publish the block only
 * after the full read succeeds.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_replace.h"

namespace vorn {

namespace {

// A regular file open for reading, with its size.
class ReadFile {
public:
    explicit ReadFile(const char* path) : mStatus(open_regular_file(path, &mFd, &mSize)) {}
    ~ReadFile() {
        if (mFd >= 0) ::close(mFd);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    EFileStatus status() const { return mStatus; }
    uint64_t size() const { return mSize; }

    bool read_exactly(void* destination, uint64_t n) { return read_fully(mFd, destination, n); }

private:
    int mFd = -1;
    uint64_t mSize = 0;
    // Declared after mFd and mSize, so their default initialisers run first and do not overwrite
    // what open_regular_file stores through them from the constructor.
    EFileStatus mStatus;
};

}  // namespace

bool read_fully(int descriptor, void* destination, uint64_t size) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size > 0) {
        // Each read asks for at most 1 GiB, keeping the request well inside ssize_t; a 3 GiB file
        // takes at least three reads.
        const size_t chunk = size < (uint64_t(1) << 30) ? size_t(size) : size_t(1) << 30;
        const ssize_t got = ::read(descriptor, out, chunk);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 is an end of file before all size bytes arrived.
        if (got <= 0) return false;
        out += got;
        size -= uint64_t(got);
    }
    return true;
}

EFileStatus open_regular_file(const char* path, int* descriptor, uint64_t* size) {
    *descriptor = -1;
    *size = 0;
    struct stat info;
    if (path == nullptr || ::stat(path, &info) != 0) return EFileStatus::OpenFailed;
    // A device is never opened: opening one can have effects of its own.
    if (!S_ISREG(info.st_mode)) return EFileStatus::IoError;
    // Without O_NONBLOCK, a FIFO put in the file's place since the stat would
    // wait for a writer; the descriptor is checked again below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return EFileStatus::OpenFailed;
    // The opened descriptor is checked again instead of the path, because the reads use the
    // descriptor whatever the path names now. O_NONBLOCK is then cleared so that reads wait for
    // data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return EFileStatus::IoError;
    }
    *descriptor = fd;
    *size = uint64_t(info.st_size);
    return EFileStatus::Ok;
}

EFileStatus read_whole_file(const char* path, AssetData& out, Allocator* allocator, uint64_t maxBytes) {
    ReadFile file(path);
    if (file.status() != EFileStatus::Ok) return file.status();
    const uint64_t size = file.size();
    // TooLarge is tested before the 32-bit limit, so a file over the caller's cap reports TooLarge
    // rather than IoError.
    if (size > maxBytes) return EFileStatus::TooLarge;
    // AssetData holds a 32-bit size: a larger file cannot be represented.
    if (size > 0xFFFFFFFFull) return EFileStatus::IoError;
    // An empty file allocates nothing and leaves out untouched.
    if (size == 0) return EFileStatus::Empty;
    void* block = allocator->allocate(size, 8);
    if (block == nullptr) return EFileStatus::OutOfMemory;
    if (!file.read_exactly(block, size)) {
        allocator->deallocate(block);
        return EFileStatus::IoError;
    }
    out.mBuff.data = static_cast<uint8_t*>(block);
    out.mBuff.size = uint32_t(size);
    return EFileStatus::Ok;
}

EFileStatus write_whole_file(const char* path, const AssetData& data) { return replace_file(path, data.mBuff.data, data.mBuff.size); }

EFileStatus write_vector_to_file(const char* path, const Vector<uint8_t>& bytes) { return replace_file(path, bytes.mData, bytes.mSize); }

uint32_t read_file_into_vector(const char* path, Vector<uint8_t>& bytes, bool nulTerminate, uint64_t maxBytes) {
    ReadFile file(path);
    if (file.status() != EFileStatus::Ok) return uint32_t(file.status());
    const uint64_t size = file.size();
    if (size > maxBytes) return uint32_t(EFileStatus::TooLarge);
    const uint64_t extra = nulTerminate ? 1 : 0;
    // With nulTerminate set, a file of exactly 0xFFFFFFFF bytes needs one byte more and is refused
    // here.
    if (size + extra > 0xFFFFFFFFull) return uint32_t(EFileStatus::IoError);
    const uint32_t total = uint32_t(size + extra);
    // Only an empty file without a terminator reaches this branch: the vector is emptied and Ok is
    // returned, unlike the Empty that read_whole_file gives.
    if (total == 0) {
        bytes.resize(0);
        return uint32_t(EFileStatus::Ok);
    }
    // Read into fresh storage first, so that a failed read leaves the vector as it was.
    uint8_t* block = static_cast<uint8_t*>(bytes.mAllocator->allocate(total, 8));
    if (block == nullptr) return uint32_t(EFileStatus::OutOfMemory);
    if (!file.read_exactly(block, size)) {
        bytes.mAllocator->deallocate(block);
        return uint32_t(EFileStatus::IoError);
    }
    if (nulTerminate) block[size] = 0;
    // Only now, with the read complete, does the vector give up its old storage; size and capacity
    // both equal total, the terminator included.
    bytes.deallocate();
    bytes.mData = block;
    bytes.mSize = total;
    bytes.mCapacity = total;
    return uint32_t(EFileStatus::Ok);
}

uint32_t read_text_file(const char* path, Vector<uint8_t>& bytes, uint64_t maxBytes) {
    return read_file_into_vector(path, bytes, true, maxBytes);
}

uint32_t read_binary_file(const char* path, Vector<uint8_t>& bytes, uint64_t maxBytes) {
    return read_file_into_vector(path, bytes, false, maxBytes);
}

}  // namespace vorn
