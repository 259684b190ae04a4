// A damaged library file never crashes the load, never leaks, and leaves the
// library as it was.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "tests/assets/shader_library_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::CaptureLogger;
using test::LibraryBytes;
using test::ShaderLibraryTest;

// The message prefix; specific refusals add detail after it, as the trailing-bytes test shows.
constexpr const char* kCorrupt = "Shader Library: Library file is corrupt";

// A valid library of three sources, with the offset of every count field.
struct ValidLibrary {
    // A complete, loadable library file.
    std::string bytes;
    // The name and offset of each 32-bit count: N the table length, M the source count, and E, C
    // and L for each source's entry-point, code and name lengths.
    std::vector<std::pair<std::string, uint32_t>> countFields;
};

ValidLibrary valid_library() {
    ValidLibrary library;
    LibraryBytes file;
    // N is written first, at offset 0, ahead of the table entries.
    library.countFields.push_back({"N", file.offset()});
    // The entries cycle through 0x100, 0x101 and 0x102, the values the three sources are written
    // with below.
    file.table(test::make_table(kBuiltinShaderCount, [](uint32_t i) { return 0x100ull + i % 3; }));
    library.countFields.push_back({"M", file.offset()});
    file.u32(3);
    const char* names[] = {"zero", "one", "two"};
    for (uint32_t i = 0; i < 3; ++i) {
        // Source one has an empty entry point, so its C field follows its E field by just 4 bytes.
        const std::string entry = i == 1 ? "" : "main";
        // Code of 8, 12 and 16 bytes, filled with 'a', 'b' and 'c'.
        const std::string code(8 + 4 * i, char('a' + i));
        const uint32_t start = file.offset();
        file.source(0x100 + i, 0x20, entry, code, names[i]);
        // The entry-point length comes 12 bytes into each source. For source zero starting at s, E
        // is at s+12, C at s+20 after "main", and L at s+32 after 8 code bytes.
        const uint32_t e = start + 12;
        const uint32_t c = e + 4 + uint32_t(entry.size());
        const uint32_t l = c + 4 + uint32_t(code.size());
        library.countFields.push_back({std::string("E") + names[i], e});
        library.countFields.push_back({std::string("C") + names[i], c});
        library.countFields.push_back({std::string("L") + names[i], l});
    }
    library.bytes = file.bytes;
    return library;
}

// Native byte order, as the loader reads it.
void set_u32(std::string& bytes, uint32_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, sizeof(value)); }

// Parses bytes from an exact-size heap block, so a read past the end is caught.
bool load_bytes(ShaderLibrary& library, const std::string& bytes) {
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // The size passed is the exact byte count, with no terminator.
    return library.load_from_memory(data.data(), uint32_t(data.size()));
}

// After any load: either the file was refused as corrupt, with one message and
// the library untouched, or it was well formed and taken.
void expect_refused_or_taken(const ShaderLibrary& library, const CaptureLogger& log, bool loaded) {
    // The corrupt message alone decides which outcome this was.
    if (log.count_containing(kCorrupt) > 0) {
        EXPECT_FALSE(loaded);
        // A refusal logs its one message and nothing else.
        EXPECT_EQ(log.lines.size(), 1u) << log.dump();
        test::expect_untouched(library);
    } else {
        // Well formed: at most the stale message.
        EXPECT_LE(log.lines.size(), 1u) << log.dump();
        // The table reaches full size only when the load succeeds, so the return value must agree
        // with it.
        EXPECT_EQ(loaded, library.mBuiltinTable.size() == kBuiltinShaderCount);
    }
}

TEST_F(ShaderLibraryTest, TheValidCorpusFileLoads) {
    ShaderLibrary library(system());
    CaptureLogger log;
    EXPECT_TRUE(load_bytes(library, valid_library().bytes));
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    // One source per distinct table value.
    EXPECT_EQ(library.mSources.size(), 3u);
}

TEST_F(ShaderLibraryTest, EveryTruncationIsRefusedAndChangesNothing) {
    const std::string full = valid_library().bytes;
    // Every prefix, from empty up to one byte short of the full file.
    for (size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        ShaderLibrary library(system());
        CaptureLogger log;
        EXPECT_FALSE(load_bytes(library, full.substr(0, length)));
        // An empty file reads nothing and says nothing.
        EXPECT_EQ(log.count_containing(kCorrupt), length == 0 ? 0u : 1u) << log.dump();
        // No message other than the corrupt one may appear.
        EXPECT_EQ(log.lines.size(), log.count_containing(kCorrupt));
        test::expect_untouched(library);
    }
}

TEST_F(ShaderLibraryTest, TruncatedFilesAreRefusedThroughTheFileToo) {
    const std::string full = valid_library().bytes;
    // The 4-byte count followed by 8 bytes for each id.
    const size_t tableEnd = 4 + 8 * kBuiltinShaderCount;
    // Lengths around the count and table boundaries, plus one byte short of the whole file, loaded
    // through a file on disk instead of memory.
    for (size_t length : {size_t(1), size_t(3), size_t(4), size_t(5), tableEnd - 1, tableEnd, tableEnd + 3, tableEnd + 4, tableEnd + 30, full.size() - 1}) {
        SCOPED_TRACE(length);
        test::TempDir dir;
        dir.write("vorn_sl.slbin", full.substr(0, length));
        ShaderLibrary library(system());
        library.set_directory(dir.path().c_str());
        CaptureLogger log;
        EXPECT_FALSE(library.load());
        // Every listed length is at least 1, so each must give exactly one message.
        EXPECT_EQ(log.count_containing(kCorrupt), 1u) << log.dump();
        test::expect_untouched(library);
    }
}

TEST_F(ShaderLibraryTest, DamagedCountsAreRefused) {
    const ValidLibrary valid = valid_library();
    const uint32_t size = uint32_t(valid.bytes.size());
    // Values no count of this file can take.
    const uint32_t values[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFF0u, size, size + 1, size * 2};
    for (const auto& [field, offset] : valid.countFields) {
        for (uint32_t value : values) {
            SCOPED_TRACE(field + " = " + std::to_string(value));
            std::string bytes = valid.bytes;
            set_u32(bytes, offset, value);
            ShaderLibrary library(system());
            CaptureLogger log;
            EXPECT_FALSE(load_bytes(library, bytes));
            EXPECT_EQ(log.count_containing(kCorrupt), 1u) << log.dump();
            test::expect_untouched(library);
        }
    }
}

TEST_F(ShaderLibraryTest, RandomCountsAndBytesNeverCrashOrHalfLoad) {
    const ValidLibrary valid = valid_library();
    // A fixed seed, so that a failure repeats on every run.
    std::mt19937 random(20261213u);
    uint32_t refused = 0;
    uint32_t runs = 0;
    // Random values in every count field, small and large.
    for (const auto& [field, offset] : valid.countFields) {
        for (int i = 0; i < 40; ++i) {
            std::string bytes = valid.bytes;
            // Even runs get a full 32-bit value; odd runs get 0–63, which may happen to be a valid
            // count.
            const uint32_t value = i % 2 == 0 ? random() : random() % 64;
            set_u32(bytes, offset, value);
            SCOPED_TRACE(field + " = " + std::to_string(value));
            ShaderLibrary library(system());
            CaptureLogger log;
            expect_refused_or_taken(library, log, load_bytes(library, bytes));
            // A run counts as refused only when the corrupt message appeared.
            refused += log.count_containing(kCorrupt) > 0;
            ++runs;
        }
    }
    // Random bytes anywhere, a few at a time.
    for (int i = 0; i < 1000; ++i) {
        std::string bytes = valid.bytes;
        const int flips = 1 + int(random() % 4);
        // Overwrites 1 to 4 random positions, possibly the same one twice, with random bytes.
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = char(random());
        SCOPED_TRACE(i);
        ShaderLibrary library(system());
        CaptureLogger log;
        expect_refused_or_taken(library, log, load_bytes(library, bytes));
    }
    // Nearly every damaged count is caught by the size checks.
    EXPECT_GT(refused, runs * 9 / 10);
}

TEST_F(ShaderLibraryTest, BytesAfterTheLastSourceAreRefused) {
    ShaderLibrary library(system());
    CaptureLogger log;
    // One byte past the last source; the message states how many bytes follow it.
    EXPECT_FALSE(load_bytes(library, valid_library().bytes + "x"));
    EXPECT_EQ(log.count("Shader Library: Library file is corrupt: 1 bytes follow the last source."), 1u) << log.dump();
    test::expect_untouched(library);
}

TEST_F(ShaderLibraryTest, ARefusedFileLeavesALoadedLibraryAsItWas) {
    const std::string full = valid_library().bytes;
    ShaderLibrary library(system());
    ASSERT_TRUE(load_bytes(library, full));
    // A copy of the table, taken so it can be compared after the refused load.
    const std::vector<uint64_t> table(library.mBuiltinTable.begin(), library.mBuiltinTable.end());

    std::string damaged = full;
    set_u32(damaged, 0, 5);  // a short table: every later field is misread
    CaptureLogger log;
    // The damaged file is refused as corrupt.
    EXPECT_FALSE(load_bytes(library, damaged));
    EXPECT_EQ(log.count_containing(kCorrupt), 1u) << log.dump();
    EXPECT_EQ(std::vector<uint64_t>(library.mBuiltinTable.begin(), library.mBuiltinTable.end()), table);
    EXPECT_EQ(library.mSources.size(), 3u);
    // Id 1 maps to 0x100 + 1 % 3 = 0x101, which is the source named "one" from the first load.
    const ShaderSource* one = library.get_shader(1);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->mName.c_str(), "one");
}

}  // namespace
}  // namespace vorn
