#pragma once
// Where an allocation's bytes lie in a file descriptor a Vulkan driver
// exported, for stand-ins that map such descriptors.
//
// Some drivers (lavapipe among them) export a memfd that starts with a header
// {u64 file size, u64 data offset, 16-byte driver id} and keep the
// allocation's bytes at that data offset. The header is taken as present when
// its first word is the file size and its offset is page-aligned and inside
// the file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorn::cuda_emulation {

struct ExportHeader {
    uint64_t fileSize;
    uint64_t dataOffset;
    uint8_t driverId[16];
};
static_assert(sizeof(ExportHeader) == 32);

// The offset of the allocation's first byte in the file: 0 without a header.
inline uint64_t exported_data_offset(int fd, uint64_t fileSize) {
    ExportHeader header;
    if (fileSize < sizeof header) return 0;
    if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) return 0;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    if (header.fileSize != fileSize) return 0;
    if (header.dataOffset % page != 0 || header.dataOffset >= fileSize) return 0;
    return header.dataOffset;
}

// A shared mapping of bytes [offset, offset + size) of a file: mmap wants a
// page-aligned file offset, so the mapping starts at the page holding the
// first byte. address is null when mmap failed.
struct FileMapping {
    void* block = nullptr;  // what munmap takes
    size_t length = 0;
    uint8_t* address = nullptr;
};

inline FileMapping map_file_range(int fd, uint64_t offset, uint64_t size) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t alignedOffset = offset & ~(page - 1);
    const size_t lead = size_t(offset - alignedOffset);
    FileMapping mapping;
    mapping.length = lead + size_t(size);
    void* block = mmap(nullptr, mapping.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(alignedOffset));
    if (block == MAP_FAILED) return {};
    mapping.block = block;
    mapping.address = static_cast<uint8_t*>(block) + lead;
    return mapping;
}

}  // namespace vorn::cuda_emulation
