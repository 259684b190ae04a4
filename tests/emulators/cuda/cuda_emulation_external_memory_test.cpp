/*
 * Tests importing an opaque file descriptor as external memory, mapping a range of it as a device
 * pointer, and who owns the descriptor afterwards. Helpers build a memfd with a known byte
 * pattern, along with the handle and buffer descriptors. A dup of the descriptor, the witness,
 * reads and writes the same file independently, since a successful import takes the original and
 * destroying the import closes it. Tests follow retain_and_push, import, map, copy, cuMemFree on
 * the mapping, destroy, pop_and_release. They also check that a mapping outlives its import, while
 * the last context release removes both.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/emulators/cuda/cuda_emulation_api.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

// This is twice the 4096-byte import most tests use, so a 4096-byte import fits either at offset 0
// or at a header data offset of 4096.
constexpr uint64_t kFileSize = 8192;

// F_GETFD fails on a descriptor number that is not open, which lets tests see whether the
// emulation closed a descriptor.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A memfd of kFileSize bytes filled with a position pattern; the first 16
// bytes then hold the two header words given.
int make_memfd(uint64_t firstWord, uint64_t secondWord) {
    int fd = memfd_create("vorn-cuda-emulation-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> bytes(kFileSize);
    // Byte i is (i * 13 + (i >> 8)) mod 256. Without the i >> 8 term the pattern repeats every 256
    // bytes, and offsets 100 and 4196 would hold the same byte. With it, byte 100 is 1300 mod 256
    // = 20 and byte 4196 is (54548 + 16) mod 256 = 36, so a read shows which start the emulation
    // chose.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 8));
    // The header words are stored in host byte order over bytes 0 to 15 of the pattern.
    std::memcpy(bytes.data(), &firstWord, 8);
    std::memcpy(bytes.data() + 8, &secondWord, 8);
    // EXPECT is used rather than ASSERT because gtest's fatal assertions can only be used in
    // functions returning void.
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return fd;
}

std::vector<uint8_t> read_file(int fd, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    // pread takes an explicit offset, so it neither uses nor moves the descriptor's file position.
    EXPECT_EQ(pread(fd, bytes.data(), count, off_t(offset)), ssize_t(count));
    return bytes;
}

CUDA_EXTERNAL_MEMORY_HANDLE_DESC opaque_fd(int fd, unsigned long long size) {
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = {};
    desc.type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD;
    desc.handle.fd = fd;
    desc.size = size;
    // Every other field, reserved words included, stays zeroed. The failure test changes one field
    // at a time from this descriptor.
    desc.flags = CUDA_EXTERNAL_MEMORY_DEDICATED;
    return desc;
}

CUDA_EXTERNAL_MEMORY_BUFFER_DESC buffer(unsigned long long offset, unsigned long long size) {
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC desc = {};
    desc.offset = offset;
    desc.size = size;
    return desc;
}

using CudaEmulationExternalMemory = CudaEmulationTest;

// The allocation starts at the header's data offset only when the header is
// recognised: first word = file size, offset page-aligned and inside the file.
TEST_F(CudaEmulationExternalMemory, ExportHeaderDecidesWhereTheBytesStart) {
    // Each case writes a header and maps 64 bytes at offset 100 of a 4096-byte import. Only the
    // first case is recognised, so its bytes come from file offset 4196. The rest read from offset
    // 100: a first word one more than the file size, an offset of 100 that is not page-aligned, an
    // offset equal to the file size, and an all-zero header.
    struct Case {
        uint64_t firstWord;
        uint64_t dataOffset;
        uint64_t expectedStart;
    } cases[] = {
        {kFileSize, 4096, 4096},
        {kFileSize + 1, 4096, 0},
        {kFileSize, 100, 0},
        {kFileSize, kFileSize, 0},
        {0, 0, 0},
    };
    retain_and_push(0);
    for (const Case& c : cases) {
        int fd = make_memfd(c.firstWord, c.dataOffset);
        // The import owns fd and destroying it closes fd, so the file is read back through a dup
        // that shares the same open file.
        int witness = dup(fd);
        CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
        CUexternalMemory memory = nullptr;
        ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
        CUdeviceptr pointer = 0;
        CUDA_EXTERNAL_MEMORY_BUFFER_DESC range = buffer(100, 64);
        ASSERT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &range), CUDA_SUCCESS);
        std::vector<uint8_t> seen(64);
        ASSERT_EQ(cu.memcpyDtoH(seen.data(), pointer, 64), CUDA_SUCCESS);
        EXPECT_EQ(seen, read_file(witness, c.expectedStart + 100, 64)) << "header " << c.firstWord << ", " << c.dataOffset;
        // The mapping is freed before its import is destroyed, and the witness is closed, so each
        // round leaves nothing for TearDown to find.
        EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
        EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
        close(witness);
    }
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, MappedBytesAreSharedWithTheExporter) {
    retain_and_push(0);
    int fd = make_memfd(kFileSize, 4096);
    int witness = dup(fd);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
    CUexternalMemory memory = nullptr;
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC range = buffer(0, 4096);
    ASSERT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &range), CUDA_SUCCESS);

    const char written[] = "written through CUDA";
    // The header puts the data at 4096, so mapped offset 10 is file offset 4106. Host-to-device
    // copies can be deferred, so cuCtxSynchronize makes the bytes land before the file is read.
    ASSERT_EQ(cu.memcpyHtoD(pointer + 10, written, sizeof written), CUDA_SUCCESS);
    ASSERT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS);
    std::vector<uint8_t> inFile = read_file(witness, 4096 + 10, sizeof written);
    EXPECT_EQ(std::memcmp(inFile.data(), written, sizeof written), 0);

    const char fromExporter[] = "written by the exporter";
    // A write made directly to the file shows up through the mapping with no copy into it, because
    // the mapping and the file share their bytes.
    ASSERT_EQ(pwrite(witness, fromExporter, sizeof fromExporter, 4096 + 2000), ssize_t(sizeof fromExporter));
    char seen[sizeof fromExporter] = {};
    ASSERT_EQ(cu.memcpyDtoH(seen, pointer + 2000, sizeof seen), CUDA_SUCCESS);
    EXPECT_STREQ(seen, fromExporter);

    CUcontext owner = nullptr;
    unsigned int memoryType = 0;
    // pointer + 4095 is the last mapped byte and still resolves to a context.
    EXPECT_EQ(cu.pointerGetAttribute(&owner, CU_POINTER_ATTRIBUTE_CONTEXT, pointer + 4095), CUDA_SUCCESS);
    EXPECT_NE(owner, nullptr);
    EXPECT_EQ(cu.pointerGetAttribute(&memoryType, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, pointer), CUDA_SUCCESS);
    EXPECT_EQ(memoryType, unsigned(CU_MEMORYTYPE_HOST));
    // 4090 + 8 = 4098 runs past the 4096 mapped bytes, so the copy is refused.
    EXPECT_EQ(cu.memcpyHtoD(pointer + 4090, written, 8), CUDA_ERROR_INVALID_VALUE);

    EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
    close(witness);
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, FailedImportsLeaveTheDescriptorWithTheCaller) {
    CUexternalMemory memory = nullptr;
    int fd = make_memfd(0, 0);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC good = opaque_fd(fd, 4096);
    // With no current context, the import fails before the descriptor is looked at.
    EXPECT_EQ(cu.importExternalMemory(&memory, &good), CUDA_ERROR_INVALID_CONTEXT);
    retain_and_push(0);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A dup closed at once gives a descriptor number that is known not to be open.
    int closedFd = dup(fd);
    close(closedFd);
    // Each case copies the good descriptor and changes one field, so only that field can cause the
    // failure.
    auto with = [&](auto change) {
        CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = good;
        change(desc);
        return desc;
    };
    struct Case {
        const char* what;
        CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc;
        CUresult expected;
    } cases[] = {
        {"Win32 handle type", with([](auto& d) { d.type = 2; }), CUDA_ERROR_INVALID_VALUE},
        {"unknown flag", with([](auto& d) { d.flags = 2; }), CUDA_ERROR_INVALID_VALUE},
        {"reserved word set", with([](auto& d) { d.reserved[3] = 1; }), CUDA_ERROR_INVALID_VALUE},
        {"size 0", with([](auto& d) { d.size = 0; }), CUDA_ERROR_INVALID_VALUE},
        {"size past the file", with([](auto& d) { d.size = kFileSize + 1; }), CUDA_ERROR_INVALID_VALUE},
        {"negative descriptor", with([](auto& d) { d.handle.fd = -1; }), CUDA_ERROR_INVALID_HANDLE},
        {"closed descriptor", with([&](auto& d) { d.handle.fd = closedFd; }), CUDA_ERROR_INVALID_HANDLE},
        {"pipe", with([&](auto& d) { d.handle.fd = pipeFds[0]; }), CUDA_ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        memory = nullptr;
        // memory is reset before each call so the check shows that a failed import writes no
        // handle.
        EXPECT_EQ(cu.importExternalMemory(&memory, &c.desc), c.expected) << c.what;
        EXPECT_EQ(memory, nullptr) << c.what;
    }
    EXPECT_EQ(cu.importExternalMemory(nullptr, &good), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.importExternalMemory(&memory, nullptr), CUDA_ERROR_INVALID_VALUE);
    // After every failure, the null-argument ones included, both descriptors stay open for the
    // caller to close, and no external memory is live.
    EXPECT_TRUE(is_open(fd));
    EXPECT_TRUE(is_open(pipeFds[0]));
    EXPECT_EQ(cuda_emulation_stats().liveExternalMemories, 0u);
    close(fd);
    close(pipeFds[0]);
    close(pipeFds[1]);
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, MappingChecksItsRangeAndHandle) {
    retain_and_push(0);
    int fd = make_memfd(0, 0);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
    CUexternalMemory memory = nullptr;
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    // Nonzero buffer flags are refused at mapping.
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC flagged = buffer(0, 64);
    flagged.flags = 1;
    // Cases: a zero size; 4000 + 97 = 4097, one byte past the 4096-byte import; an offset past the
    // import; nonzero flags; and a handle that no import returned.
    struct Case {
        const char* what;
        CUexternalMemory memory;
        CUDA_EXTERNAL_MEMORY_BUFFER_DESC desc;
        CUresult expected;
    } cases[] = {
        {"size 0", memory, buffer(0, 0), CUDA_ERROR_INVALID_VALUE},
        {"past the import", memory, buffer(4000, 97), CUDA_ERROR_INVALID_VALUE},
        {"offset past the import", memory, buffer(4097, 1), CUDA_ERROR_INVALID_VALUE},
        {"flags", memory, flagged, CUDA_ERROR_INVALID_VALUE},
        {"unknown handle", reinterpret_cast<CUexternalMemory>(uintptr_t(0x7777)), buffer(0, 64),
         CUDA_ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, c.memory, &c.desc), c.expected) << c.what;
    }
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC whole = buffer(0, 4096);
    EXPECT_EQ(cu.externalMemoryGetMappedBuffer(nullptr, memory, &whole), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, nullptr), CUDA_ERROR_INVALID_VALUE);
    // No refused mapping leaves a live mapping behind, so no cuMemFree is needed before the
    // destroy.
    EXPECT_EQ(cuda_emulation_stats().liveMappings, 0u);
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, DescriptorThatCannotBeMappedWritableFailsAtMapping) {
    TempDir dir;
    std::string path = dir.path() + "/read-only.bin";
    {
        // The file is created through a write-only descriptor and sized to 8192 zero bytes, then
        // reopened read-only. Its all-zero header is not recognised.
        int writer = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(ftruncate(writer, off_t(kFileSize)), 0);
        close(writer);
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    retain_and_push(0);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
    CUexternalMemory memory = nullptr;
    // The import accepts the read-only descriptor. The problem only shows when the mapping is
    // made, as CUDA_ERROR_MAP_FAILED.
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC whole = buffer(0, 4096);
    EXPECT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &whole), CUDA_ERROR_MAP_FAILED);
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
    // Destroying the import closes the descriptor even though no mapping was ever made.
    EXPECT_FALSE(is_open(fd));
    pop_and_release(0);
}

// A successful import owns the descriptor: destroying it closes the descriptor
// once, and the handle is dead afterwards. A mapped buffer stays usable until
// cuMemFree, as the driver documents.
TEST_F(CudaEmulationExternalMemory, DestroyClosesTheDescriptorAndKillsTheHandle) {
    retain_and_push(0);
    int fd = make_memfd(kFileSize, 4096);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
    CUexternalMemory memory = nullptr;
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC whole = buffer(0, 4096);
    ASSERT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &whole), CUDA_SUCCESS);
    EXPECT_TRUE(is_open(fd));

    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
    // Destroy closes the descriptor. Afterwards the handle is unknown to both destroy and mapping,
    // and null is refused the same way.
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &whole), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cu.destroyExternalMemory(nullptr), CUDA_ERROR_INVALID_HANDLE);

    // The mapping survives its import: it is still live and writable after the descriptor was
    // closed, and cuMemFree frees it exactly once.
    EXPECT_EQ(cuda_emulation_stats().liveMappings, 1u);
    const char text[] = "still mapped";
    EXPECT_EQ(cu.memcpyHtoD(pointer, text, sizeof text), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(pointer), CUDA_ERROR_INVALID_VALUE);
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, ReoccupiedDescriptorNumberStaysOpenAfterDestroy) {
    retain_and_push(0);
    int fd = make_memfd(0, 0);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 64);
    CUexternalMemory memory = nullptr;
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    // With the hook set to 1, the descriptor number that destroy closes is taken straight away by
    // another open file. Resetting it to 0 before anything else returns the library to normal.
    cu.reoccupyClosedDescriptors(1);
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_SUCCESS);
    cu.reoccupyClosedDescriptors(0);
    // Same number, another file now.
    EXPECT_TRUE(is_open(fd));
    char byte = 'x';
    // make_memfd wrote with pwrite, so the memfd's file position is still 0 and reading it would
    // yield a byte. Reading 0 bytes shows the number now refers to another, empty file, which
    // destroy did not close again.
    EXPECT_EQ(read(fd, &byte, 1), 0);
    // The test closes that number itself, since the file behind it came from the hook rather than
    // from the import.
    close(fd);
    pop_and_release(0);
}

TEST_F(CudaEmulationExternalMemory, LastContextReleaseDestroysImportsAndMappings) {
    retain_and_push(0);
    int fd = make_memfd(0, 0);
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = opaque_fd(fd, 4096);
    CUexternalMemory memory = nullptr;
    ASSERT_EQ(cu.importExternalMemory(&memory, &desc), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    CUDA_EXTERNAL_MEMORY_BUFFER_DESC whole = buffer(0, 4096);
    ASSERT_EQ(cu.externalMemoryGetMappedBuffer(&pointer, memory, &whole), CUDA_SUCCESS);
    // This drops the last reference to device 0's primary context, and the import and mapping go
    // with it. The descriptor is closed, the handle is dead, and no cuMemFree or destroy is needed
    // afterwards.
    pop_and_release(0);
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(cuda_emulation_stats().liveMappings, 0u);
    EXPECT_EQ(cu.destroyExternalMemory(memory), CUDA_ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace vorn::test
