/*
 * Checks the whole-file readers and writers. Sparse files stand in for 3 and 4 GiB sizes without
 * using disk. A counting allocator can fail a chosen request and tracks live blocks. A watchdog
 * fails any call that blocks on a FIFO. Table cases cover several things: status codes; how many
 * allocations were requested; that outputs are left exactly as they were on failure; and that no
 * block outlives a case. Writes are checked against missing directories, directories, /dev/full,
 * truncation and round trips through the readers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/file_io.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Reads every byte, NULs included, through a binary stream; a file that cannot be opened yields an
// empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the given size that takes no disk space.
std::string make_sparse_file(const test::TempDir& dir, const char* name, off_t size) {
    std::string path = dir.file(name);
    // ftruncate extends the new file to the size without writing data. EXPECT is used instead of
    // ASSERT because the helper returns a value.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// A file whose size promises more than a read delivers: sysfs attributes
// report a whole page and hold a short line.
std::string find_short_read_file() {
    const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state", "/sys/kernel/profiling",
                                "/sys/devices/system/cpu/online"};
    for (const char* path : candidates) {
        struct stat info;
        // Skips attributes that are absent or report no size, since those cannot show a short
        // read.
        if (::stat(path, &info) != 0 || info.st_size <= 0) continue;
        std::string content = slurp(path);
        // The first candidate whose actual content is shorter than its stat size is used.
        if (!content.empty() && off_t(content.size()) < info.st_size) return path;
    }
    // An empty path tells the caller to skip its test.
    return {};
}

TEST(ReadWholeFile, StatusTable) {
    test::TempDir dir;
    const std::string hello = dir.write("hello.bin", std::string("he\0llo", 6));
    const std::string empty = dir.write("empty.bin", "");
    const std::string missing = dir.file("missing.bin");
    // 0x100000000 is 4 GiB, one past the largest 32-bit size.
    const std::string tooLarge = make_sparse_file(dir, "huge.bin", off_t(0x100000000ll));

    // 3 GiB fits in 32 bits, so only the 2 GiB cap can refuse it; this separates the cap from the
    // size limit.
    const std::string threeGiB = make_sparse_file(dir, "three.bin", off_t(3ll << 30));

    struct Case {
        const char* name;
        std::string path;
        int failNext;
        EFileStatus expected;
        uint64_t expectedRequests;
        uint64_t maxBytes = UINT64_MAX;
    } cases[] = {
        {"regular", hello, 0, EFileStatus::Ok, 1},
        {"missing", missing, 0, EFileStatus::OpenFailed, 0},
        {"empty", empty, 0, EFileStatus::Empty, 0},
        {"directory", dir.path(), 0, EFileStatus::IoError, 0},
        {"out of memory", hello, 1, EFileStatus::OutOfMemory, 1},
        {"4 GiB does not fit the 32-bit size", tooLarge, 0, EFileStatus::IoError, 0},
        {"as large as the cap", hello, 0, EFileStatus::Ok, 1, 6},
        {"a byte past the cap", hello, 0, EFileStatus::TooLarge, 0, 5},
        {"3 GiB past a 2 GiB cap", threeGiB, 0, EFileStatus::TooLarge, 0, 2ull << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingAllocator allocator;
        // The out-of-memory case sets this so its single allocation request fails.
        allocator.failNext = c.failNext;
        uint8_t sentinel = 0;
        // Size 77 and the sentinel pointer mark out, so the test can check that failure leaves
        // both untouched.
        AssetData out{{77, &sentinel}};
        EXPECT_EQ(read_whole_file(c.path.c_str(), out, &allocator, c.maxBytes), c.expected);
        // A directory may fail before or after the allocation, never with data.
        if (std::string(c.name) != "directory") {
            // Ok and out of memory each make exactly one request. Missing, empty, oversized and
            // over-the-cap files make none.
            EXPECT_EQ(allocator.allocateCalls, c.expectedRequests);
        }
        if (c.expected == EFileStatus::Ok) {
            ASSERT_EQ(out.mBuff.size, 6u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.mBuff.data), 6), std::string("he\0llo", 6));
            // Exactly the file's six bytes are requested, and the block must be 8-byte aligned.
            EXPECT_EQ(allocator.requests[0], 6u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(out.mBuff.data) % 8, 0u);
            allocator.deallocate(out.mBuff.data);
        } else {
            EXPECT_EQ(out.mBuff.size, 77u);
            EXPECT_EQ(out.mBuff.data, &sentinel);
        }
        // Every case, including the failed allocation, ends with no live block.
        EXPECT_EQ(allocator.live_count(), 0u);
    }
}

TEST(ReadWholeFile, NullPathCannotBeOpened) {
    test::CountingAllocator allocator;
    AssetData out;
    EXPECT_EQ(read_whole_file(nullptr, out, &allocator, UINT64_MAX), EFileStatus::OpenFailed);
}

TEST(ReadWholeFile, ShortReadIsAnIoErrorAndGivesTheBlockBack) {
    const std::string path = find_short_read_file();
    if (path.empty()) GTEST_SKIP() << "no file here reports more bytes than it holds";
    test::CountingAllocator allocator;
    AssetData out;
    // The size promised one block, which is requested and then handed back; out is reset to size 0
    // and a null pointer.
    EXPECT_EQ(read_whole_file(path.c_str(), out, &allocator, UINT64_MAX), EFileStatus::IoError);
    EXPECT_EQ(allocator.allocateCalls, 1u);
    EXPECT_EQ(allocator.live_count(), 0u);
    EXPECT_EQ(out.mBuff.size, 0u);
    EXPECT_EQ(out.mBuff.data, nullptr);
}

TEST(WriteWholeFile, WritesTruncatesAndRoundTrips) {
    test::TempDir dir;
    // The old contents are longer than the new five bytes, so a missing truncation would leave a
    // tail behind.
    const std::string path = dir.write("out.bin", "previous contents that are longer");
    uint8_t bytes[] = {1, 0, 2, 0xFF, 3};
    AssetData data{{5, bytes}};
    ASSERT_EQ(write_whole_file(path.c_str(), data), EFileStatus::Ok);
    EXPECT_EQ(slurp(path), std::string("\x01\x00\x02\xFF\x03", 5));

    test::CountingAllocator allocator;
    AssetData back;
    ASSERT_EQ(read_whole_file(path.c_str(), back, &allocator, UINT64_MAX), EFileStatus::Ok);
    ASSERT_EQ(back.mBuff.size, 5u);
    EXPECT_EQ(std::memcmp(back.mBuff.data, bytes, 5), 0);
    allocator.deallocate(back.mBuff.data);
}

TEST(WriteWholeFile, SizeZeroCreatesAnEmptyFile) {
    test::TempDir dir;
    const std::string path = dir.file("empty.bin");
    // A zero-size AssetData must still create a regular, empty file.
    ASSERT_EQ(write_whole_file(path.c_str(), AssetData{}), EFileStatus::Ok);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    test::CountingAllocator allocator;
    Vector<uint8_t> none(&allocator);
    const std::string fromVector = dir.file("empty-vector.bin");
    ASSERT_EQ(write_vector_to_file(fromVector.c_str(), none), EFileStatus::Ok);
    EXPECT_EQ(std::filesystem::file_size(fromVector), 0u);
}

TEST(WriteWholeFile, FailuresAreReported) {
    test::TempDir dir;
    // Small enough to sit in the stream's buffer until the file is closed, so
    // only the close can report that the device is full.
    std::string small(100, 'x');
    // 4 MiB does not fit the stream's buffer, so /dev/full refuses it during writing rather than
    // at close.
    std::string large(4 << 20, 'y');
    struct Case {
        const char* name;
        std::string path;
        const std::string* payload;
        EFileStatus expected;
    } cases[] = {
        {"directory missing", dir.file("no/such/dir/out.bin"), &small, EFileStatus::OpenFailed},
        {"path is a directory", dir.path(), &small, EFileStatus::OpenFailed},
        {"full device, refused at close", "/dev/full", &small, EFileStatus::IoError},
        {"full device, refused while writing", "/dev/full", &large, EFileStatus::IoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetData data{{uint32_t(c.payload->size()), reinterpret_cast<uint8_t*>(const_cast<char*>(c.payload->data()))}};
        EXPECT_EQ(write_whole_file(c.path.c_str(), data), c.expected);

        // Each case is repeated through write_vector_to_file, with the payload copied into an
        // allocator-backed vector.
        test::CountingAllocator allocator;
        Vector<uint8_t> bytes(&allocator);
        bytes.resize(uint32_t(c.payload->size()));
        std::memcpy(bytes.mData, c.payload->data(), c.payload->size());
        EXPECT_EQ(write_vector_to_file(c.path.c_str(), bytes), c.expected);
    }
    EXPECT_EQ(write_whole_file(nullptr, AssetData{}), EFileStatus::OpenFailed);
}

TEST(WriteVectorToFile, RoundTripsThroughReadBinaryFile) {
    test::TempDir dir;
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    // Values wrap to a byte: for example, i = 40 gives 280, stored as 24.
    for (uint32_t i = 0; i < 1000; ++i) bytes.push_back(uint8_t(i * 7));
    const std::string path = dir.file("v.bin");
    ASSERT_EQ(write_vector_to_file(path.c_str(), bytes), EFileStatus::Ok);
    Vector<uint8_t> back(&allocator);
    ASSERT_EQ(read_binary_file(path.c_str(), back, UINT64_MAX), 0u);
    ASSERT_EQ(back.mSize, 1000u);
    EXPECT_EQ(std::memcmp(back.mData, bytes.mData, 1000), 0);
}

TEST(ReadFileIntoVector, ResultTable) {
    test::TempDir dir;
    const std::string five = dir.write("five.txt", std::string("ab\0de", 5));
    const std::string empty = dir.write("empty.txt", "");
    const std::string missing = dir.file("missing.txt");
    // Fits the 32-bit size only without the terminating NUL.
    const std::string maximal = make_sparse_file(dir, "maximal.bin", off_t(0xFFFFFFFFll));
    const std::string tooLarge = make_sparse_file(dir, "huge.bin", off_t(0x100000000ll));

    struct Case {
        const char* name;
        std::string path;
        bool nulTerminate;
        int failNext;
        // 0 is success, 1 missing, 2 out of memory, 4 unreadable or too large, 5 past the cap. The
        // final test compares these to EFileStatus values.
        uint32_t expected;
        std::string expectedBytes;  // when expected is 0
        uint64_t maxBytes = UINT64_MAX;
    } cases[] = {
        {"text", five, true, 0, 0, std::string("ab\0de\0", 6)},
        {"binary", five, false, 0, 0, std::string("ab\0de", 5)},
        {"empty text", empty, true, 0, 0, std::string("\0", 1)},
        {"empty binary", empty, false, 0, 0, ""},
        {"missing", missing, true, 0, 1, ""},
        {"directory", dir.path(), false, 0, 4, ""},
        {"out of memory", five, false, 1, 2, ""},
        {"no room for the NUL", maximal, true, 0, 4, ""},
        {"too large", tooLarge, false, 0, 4, ""},
        // The cap counts the file's bytes, not the NUL behind them.
        {"text as large as the cap", five, true, 0, 0, std::string("ab\0de\0", 6), 5},
        {"a byte past the cap", five, false, 0, 5, "", 4},
        {"4 GiB past a 1 MiB cap", tooLarge, true, 0, 5, "", 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingAllocator allocator;
        Vector<uint8_t> bytes(&allocator);
        // Three known bytes are preloaded: success must replace them, and failure must keep them.
        for (uint8_t b : {9, 8, 7}) bytes.push_back(b);
        uint8_t* before = bytes.mData;
        allocator.failNext = c.failNext;
        const uint64_t calls = allocator.allocateCalls;
        EXPECT_EQ(read_file_into_vector(c.path.c_str(), bytes, c.nulTerminate, c.maxBytes), c.expected);
        // Refusal at the cap comes from the size check before any allocation.
        if (c.expected == 5) {
            EXPECT_EQ(allocator.allocateCalls, calls) << "refused before anything is allocated";
        }
        if (c.expected == 0) {
            ASSERT_EQ(bytes.mSize, c.expectedBytes.size());
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.mData), bytes.mSize), c.expectedBytes);
        } else {
            ASSERT_EQ(bytes.mSize, 3u);
            // On failure the vector keeps its original buffer, not a fresh copy with the same
            // bytes.
            EXPECT_EQ(bytes.mData, before);
            EXPECT_EQ(bytes[0], 9);
            EXPECT_EQ(bytes[2], 7);
        }
        // The vector's block is released before the leak check.
        bytes.deallocate();
        EXPECT_EQ(allocator.live_count(), 0u);
    }
}

TEST(ReadFileIntoVector, ShortReadFailsAndLeavesTheVector) {
    const std::string path = find_short_read_file();
    if (path.empty()) GTEST_SKIP() << "no file here reports more bytes than it holds";
    for (bool nul : {false, true}) {
        test::CountingAllocator allocator;
        Vector<uint8_t> bytes(&allocator);
        bytes.push_back(42);
        // A short read gives code 4 in both modes and leaves the one stored byte as it was.
        EXPECT_EQ(read_file_into_vector(path.c_str(), bytes, nul, UINT64_MAX), 4u);
        ASSERT_EQ(bytes.mSize, 1u);
        EXPECT_EQ(bytes[0], 42);
        bytes.deallocate();
        EXPECT_EQ(allocator.live_count(), 0u);
    }
}

TEST(ReadTextFile, AppendsOneNul) {
    test::TempDir dir;
    const std::string path = dir.write("t.txt", "hello");
    test::CountingAllocator allocator;
    Vector<uint8_t> bytes(&allocator);
    ASSERT_EQ(read_text_file(path.c_str(), bytes, UINT64_MAX), 0u);
    // Six bytes: the five of "hello" plus the one appended NUL.
    ASSERT_EQ(bytes.mSize, 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.mData), "hello");
}

// Devices, FIFOs and directories are refused before anything is allocated
// or read, and a FIFO without a writer at once instead of waiting for one. A
// symbolic link counts as what it names.
TEST(ReadWholeFile, OnlyRegularFilesAreRead) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_TRUE(test::make_fifo(fifo));
    const std::string deviceLink = dir.file("zero-link");
    // A link to a device must be refused just like the device itself.
    ASSERT_EQ(::symlink("/dev/zero", deviceLink.c_str()), 0);
    const std::string regular = dir.write("regular.bin", "abc");
    const std::string regularLink = dir.file("regular-link");
    ASSERT_EQ(::symlink(regular.c_str(), regularLink.c_str()), 0);

    struct Case {
        std::string path;
        EFileStatus expected;
    } cases[] = {
        {"/dev/zero", EFileStatus::IoError}, {"/dev/null", EFileStatus::IoError}, {deviceLink, EFileStatus::IoError},
        {fifo, EFileStatus::IoError},        {dir.path(), EFileStatus::IoError},  {regularLink, EFileStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test::CountingAllocator allocator;
        EFileStatus whole = EFileStatus::Ok;
        uint32_t vector = 0;
        // Both readers run inside the watchdog, so neither may block on the FIFO.
        EXPECT_TRUE(test::runs_without_waiting(
            [&] {
                AssetData out;
                whole = read_whole_file(c.path.c_str(), out, &allocator, UINT64_MAX);
                allocator.deallocate(out.mBuff.data);
                Vector<uint8_t> bytes(&allocator);
                vector = read_text_file(c.path.c_str(), bytes, UINT64_MAX);
                bytes.deallocate();
            },
            {fifo}));
        EXPECT_EQ(whole, c.expected);
        // The vector reader's code must equal the whole-file reader's status read as a number.
        EXPECT_EQ(vector, uint32_t(c.expected));
        if (c.expected != EFileStatus::Ok) {
            // Non-regular targets are refused before any allocation request.
            EXPECT_EQ(allocator.allocateCalls, 0u);
        }
        EXPECT_EQ(allocator.live_count(), 0u);
    }
}

}  // namespace
}  // namespace vorn
