/*
 * Tests importing into CUDA memory that a Vulkan driver exported as a memfd.
 * import_cuda_external_memory takes the descriptor and maps a buffer of the requested size. The
 * copy helpers move bytes between that buffer, host memory and other device allocations, and
 * destroy releases the mapping and the import. The fixture makes device 0 in SetUp and destroys it
 * in TearDown. import_fresh keeps a duplicate descriptor so tests can read and write the exported
 * bytes without CUDA, and each test closes that duplicate itself. Later tests check which path
 * closes a descriptor and that every operation restores the caller's context stack.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "tests/gfx/cuda/cuda_test_driver.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

// With the 4096-byte data offset, the default export is a 12288-byte file.
constexpr uint64_t kAllocationSize = 8192;
constexpr uint64_t kDataOffset = 4096;

// Memory as a Vulkan driver like lavapipe exports it: a memfd with a 32-byte
// header {file size, data offset, driver id} and the allocation's bytes at the
// data offset.
int export_like_a_driver(uint64_t allocationSize = kAllocationSize) {
    int fd = memfd_create("vorn-exported-memory", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    // A smaller allocationSize makes the file shorter than the size claimed later at import, which
    // is how a failing import is produced.
    const uint64_t fileSize = kDataOffset + allocationSize;
    EXPECT_EQ(ftruncate(fd, off_t(fileSize)), 0);
    // Four 64-bit words fill the 32-byte header that comes before the data.
    const uint64_t header[4] = {fileSize, kDataOffset, 0x1234, 0x5678};
    EXPECT_EQ(pwrite(fd, header, sizeof header, 0), ssize_t(sizeof header));
    return fd;
}

class CudaExternalMemoryTest : public CudaInteropTest {
protected:
    void SetUp() override {
        CudaInteropTest::SetUp();
        // If the base fixture skipped or failed fatally, device stays null; TearDown still passes
        // it to destroy_cuda_device, which accepts null.
        if (IsSkipped() || HasFatalFailure()) return;
        device = create_cuda_device(0);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        destroy_cuda_device(device);
        CudaInteropTest::TearDown();
    }

    // Imports a fresh export and keeps a second descriptor of the same memory,
    // as the exporting Vulkan driver keeps its allocation.
    CudaExternalMemory* import_fresh(uint32_t mappedSize = uint32_t(kAllocationSize)) {
        int fd = export_like_a_driver();
        // The duplicate is made before the import, which takes over fd. exporterView is the test's
        // own view of the memory, and the test must close it.
        exporterView = dup(fd);
        return import_cuda_external_memory(device, fd, kAllocationSize, mappedSize);
    }

    std::vector<uint8_t> read_exported(uint64_t offset, size_t count) const {
        std::vector<uint8_t> bytes(count);
        // Reads through the duplicate at kDataOffset + offset, bypassing CUDA entirely.
        EXPECT_EQ(pread(exporterView, bytes.data(), count, off_t(kDataOffset + offset)), ssize_t(count));
        return bytes;
    }

    CudaDevice* device = nullptr;
    int exporterView = -1;
};

TEST_F(CudaExternalMemoryTest, HostCopiesReachTheExportedAllocation) {
    CudaExternalMemory* memory = import_fresh();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->mDevice, device);
    EXPECT_NE(get_cuda_external_memory_pointer(memory), 0u);
    EXPECT_EQ(get_cuda_external_memory_pointer(nullptr), 0u);

    std::vector<uint8_t> pattern(256);
    // The bytes run from 255 down to 0, so a shifted or partial copy would not match.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(255 - i);
    EXPECT_TRUE(copy_host_to_external_memory(memory, pattern.data(), uint32_t(pattern.size())));
    // The exporter sees the copy once it has landed.
    synchronize_cuda_device(device);
    EXPECT_EQ(read_exported(0, pattern.size()), pattern);

    const char exporterWrote[] = "written by the exporter";
    ASSERT_EQ(pwrite(exporterView, exporterWrote, sizeof exporterWrote, off_t(kDataOffset)), ssize_t(sizeof exporterWrote));
    char seen[sizeof exporterWrote] = {};
    // The test reads back in this direction without synchronising first; the bytes the exporter
    // wrote with pwrite must already be visible.
    EXPECT_TRUE(copy_external_memory_to_host(memory, seen, sizeof seen));
    EXPECT_STREQ(seen, exporterWrote);

    destroy_cuda_external_memory(memory);
    close(exporterView);
}

TEST_F(CudaExternalMemoryTest, DeviceToDeviceCopiesInAndOut) {
    CudaExternalMemory* memory = import_fresh();
    ASSERT_NE(memory, nullptr);
    CUdeviceptr scratch = cuda_alloc(device, 128);
    ASSERT_NE(scratch, 0u);
    const char text[] = "device to external memory";
    ASSERT_TRUE(copy_host_to_device(scratch, text, sizeof text));

    // The last argument is the offset into the external memory, so the bytes are read back at data
    // offset 1000.
    EXPECT_TRUE(copy_device_to_external_memory(scratch, memory, sizeof text, 1000));
    synchronize_cuda_device(device);
    std::vector<uint8_t> atOffset = read_exported(1000, sizeof text);
    EXPECT_EQ(std::memcmp(atOffset.data(), text, sizeof text), 0);

    const char back[] = "external memory to device";
    ASSERT_EQ(pwrite(exporterView, back, sizeof back, off_t(kDataOffset)), ssize_t(sizeof back));
    // Round trip: bytes the exporter wrote at offset 0 go into scratch + 64 and then back out at
    // offset 4000.
    EXPECT_TRUE(copy_external_memory_to_device(memory, scratch + 64, sizeof back));
    CUdeviceptr other = cuda_alloc(device, 64);
    EXPECT_TRUE(copy_device_to_external_memory(scratch + 64, memory, sizeof back, 4000));
    synchronize_cuda_device(device);
    EXPECT_EQ(std::memcmp(read_exported(4000, sizeof back).data(), back, sizeof back), 0);

    cuda_free(device, other);
    cuda_free(device, scratch);
    destroy_cuda_external_memory(memory);
    close(exporterView);
}

TEST_F(CudaExternalMemoryTest, FailingDeviceCopyIsReportedWithTheCallName) {
    // The mapped size is 64, so 65 bytes is one byte past the mapped range.
    CudaExternalMemory* memory = import_fresh(64);
    ASSERT_NE(memory, nullptr);
    CaptureLogger logger;
    int notDeviceMemory = 0;
    // A host address on the device side makes cuMemcpyDtoD fail with invalid argument, reported in
    // the same five-line form as other driver failures.
    EXPECT_FALSE(copy_external_memory_to_device(memory, CUdeviceptr(uintptr_t(&notDeviceMemory)), 4));
    std::vector<std::string> lines;
    for (const LogLine& line : logger.lines) lines.push_back(line.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"Driver API ERROR:", "Caller: operator()",
                                               "Call:   CudaDriverLoader::cuMemcpyDtoD, ",
                                               "Launch status: invalid argument", "Kernel status: no error"}));
    // Past the mapped range.
    char buffer[65] = {};
    // Both directions refuse 65 bytes against the 64 that are mapped.
    EXPECT_FALSE(copy_host_to_external_memory(memory, buffer, 65));
    EXPECT_FALSE(copy_external_memory_to_host(memory, buffer, 65));
    destroy_cuda_external_memory(memory);
    close(exporterView);
}

// After a successful import the descriptor belongs to the driver, which closes
// it when the import is destroyed. Closing it once more would close whatever
// file got the number in between: the emulation takes the number again at once
// to show it.
TEST_F(CudaExternalMemoryTest, DestroyDoesNotCloseTheDescriptorAgain) {
    CudaExternalMemory* memory = import_fresh();
    ASSERT_NE(memory, nullptr);
    const int fd = int(memory->mFd);
    // While this is set to 1, the emulation takes each closed descriptor number again at once, so
    // a second close inside destroy would close that new file. Setting it back to 0 before the
    // check stops any further reuse.
    cuda_test_driver().reoccupyClosedDescriptors(1);
    destroy_cuda_external_memory(memory);
    cuda_test_driver().reoccupyClosedDescriptors(0);
    EXPECT_TRUE(descriptor_is_open(fd)) << "the descriptor was closed a second time";
    // fd now names the file the emulation put on that number, so the test closes it.
    close(fd);
    close(exporterView);
}

TEST_F(CudaExternalMemoryTest, DestroyFreesTheMappingAndTheImport) {
    CudaExternalMemory* memory = import_fresh();
    ASSERT_NE(memory, nullptr);
    // One import holds one mapping and one external-memory object. Destroy must bring both counts
    // back to zero, and a null memory is ignored.
    EXPECT_EQ(emulation_stats().liveMappings, 1u);
    EXPECT_EQ(emulation_stats().liveExternalMemories, 1u);
    destroy_cuda_external_memory(memory);
    EXPECT_EQ(emulation_stats().liveMappings, 0u);
    EXPECT_EQ(emulation_stats().liveExternalMemories, 0u);
    destroy_cuda_external_memory(nullptr);
    close(exporterView);
}

TEST_F(CudaExternalMemoryTest, FailedMappingDestroysTheImport) {
    int fd = export_like_a_driver();
    CaptureLogger logger;
    // The mapping asks for more than was imported.
    EXPECT_EQ(import_cuda_external_memory(device, fd, 4096, 8192), nullptr);
    // The import itself succeeds and only the mapping fails. The wrapper then destroys the import,
    // and the descriptor does not stay open.
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuExternalMemoryGetMappedBuffer, "), 1u);
    EXPECT_EQ(emulation_stats().liveExternalMemories, 0u);
    EXPECT_FALSE(descriptor_is_open(fd)) << "the import kept the descriptor";
}

TEST_F(CudaExternalMemoryTest, FailedImportClosesTheDescriptor) {
    // Smaller than the allocation size claimed.
    int fd = export_like_a_driver(1024);
    CaptureLogger logger;
    // The file is 4096 + 1024 = 5120 bytes against the 8192 claimed, so cuImportExternalMemory
    // fails. The descriptor is closed on this failure too, so the caller does not close it after a
    // failed import.
    EXPECT_EQ(import_cuda_external_memory(device, fd, kAllocationSize, 1024), nullptr);
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuImportExternalMemory, "), 1u);
    EXPECT_FALSE(descriptor_is_open(fd));
}

// 0 is what a failed export returns; it must not be imported or closed.
TEST_F(CudaExternalMemoryTest, DescriptorZeroIsRefusedAndLeftOpen) {
    CaptureLogger logger;
    // Descriptors 0 and -1 are each refused with one error and create nothing, and descriptor 0
    // must still be open afterwards.
    EXPECT_EQ(import_cuda_external_memory(device, 0, kAllocationSize, 64), nullptr);
    EXPECT_EQ(import_cuda_external_memory(device, -1, kAllocationSize, 64), nullptr);
    EXPECT_EQ(logger.error_count(), 2u);
    EXPECT_EQ(emulation_stats().liveExternalMemories, 0u);
    EXPECT_TRUE(descriptor_is_open(0));
}

// Whatever an operation does, the caller's current context is current again
// afterwards, with nothing left above it on the stack.
TEST_F(CudaExternalMemoryTest, EveryOperationLeavesTheContextStackAsItFoundIt) {
    CudaDevice* other = create_cuda_device(1);
    ASSERT_NE(other, nullptr);
    CudaExternalMemory* memory = import_fresh();
    ASSERT_NE(memory, nullptr);
    CUdeviceptr scratch = cuda_alloc(device, 64);
    // A device on a made-up context that cannot be pushed, and a copy of the real import pointed
    // at that device, drive the paths where pushing fails. brokenMemory is a stack copy and is
    // never destroyed.
    CudaDevice* broken = make_cuda_device(0, reinterpret_cast<CUcontext>(uintptr_t(0x40)));
    CudaExternalMemory brokenMemory = *memory;
    brokenMemory.mDevice = broken;
    char host[64] = {};
    int notDeviceMemory = 0;
    const CUdeviceptr bogus = CUdeviceptr(uintptr_t(&notDeviceMemory));

    // Each import here is handed a fresh export whose descriptor the wrapper takes, including on
    // failure, so the test has none of these to close.
    struct Operation {
        const char* name;
        std::function<void()> run;
    } operations[] = {
        {"synchronize", [&] { synchronize_cuda_device(device); }},
        {"alloc and free", [&] { cuda_free(device, cuda_alloc(device, 16)); }},
        {"failed alloc", [&] { cuda_alloc(device, 0xFFFFFFFFu); }},
        {"failed free", [&] { cuda_free(device, bogus); }},
        {"alloc in a context that cannot be pushed", [&] { cuda_alloc(broken, 16); }},
        {"host to device", [&] { copy_host_to_device(scratch, host, 8); }},
        {"failed host to device", [&] { copy_host_to_device(scratch, host, 65); }},
        {"host to external", [&] { copy_host_to_external_memory(memory, host, 64); }},
        {"failed external to host", [&] { copy_external_memory_to_host(memory, nullptr, 64); }},
        {"device to external", [&] { copy_device_to_external_memory(scratch, memory, 64, 0); }},
        {"failed external to device", [&] { copy_external_memory_to_device(memory, bogus, 8); }},
        {"copy with a context that cannot be pushed", [&] { copy_host_to_external_memory(&brokenMemory, host, 8); }},
        {"import and destroy", [&] { destroy_cuda_external_memory(import_cuda_external_memory(device, export_like_a_driver(), kAllocationSize, 64)); }},
        {"failed import", [&] { import_cuda_external_memory(device, export_like_a_driver(16), kAllocationSize, 64); }},
        {"failed mapping", [&] { import_cuda_external_memory(device, export_like_a_driver(), 64, 128); }},
        {"import with a context that cannot be pushed", [&] { import_cuda_external_memory(broken, export_like_a_driver(), kAllocationSize, 64); }},
    };
    // Swallows the reports of the failing operations.
    CaptureLogger quiet;
    for (const Operation& operation : operations) {
        // Another device's context is pushed first. An operation that forgets to pop its own
        // context, or pops one too many, then changes what is current, and the checks below catch
        // it.
        ASSERT_EQ(cuda_test_driver().ctxPushCurrent(other->mContext), CUDA_SUCCESS);
        operation.run();
        EXPECT_EQ(current_context(), other->mContext) << operation.name;
        EXPECT_EQ(cuda_test_driver().ctxPopCurrent(nullptr), CUDA_SUCCESS) << operation.name;
        EXPECT_EQ(current_context(), nullptr) << operation.name;
    }
    // Only the fixture's import is still live: the import-and-destroy pair and every failed import
    // left nothing behind.
    EXPECT_EQ(emulation_stats().liveExternalMemories, 1u);

    // make_delete is used rather than destroy_cuda_device, since the made-up context was never
    // retained.
    make_delete(broken->mAllocator, broken);
    cuda_free(device, scratch);
    destroy_cuda_external_memory(memory);
    close(exporterView);
    destroy_cuda_device(other);
}

}  // namespace
}  // namespace vorn::test
