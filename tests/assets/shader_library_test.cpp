/*
 * Exercises the shader library from end to end. Sources are put straight into its maps or written
 * by hand through LibraryBytes, saved by export_library, read back by load into a second instance
 * and fetched by builtin id through get_shader. Each test runs under the fixture's tracking
 * allocator, so any allocation a library keeps past its destruction fails the test in TearDown.
 * Each step's log is captured with CaptureLogger and compared message by message, and most file
 * tests point the library at a fresh TempDir through set_directory. The last tests cover the uuid
 * hash of a build description, its path handling, and the stage name and flag tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "core/log.h"
#include "tests/assets/shader_library_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::CaptureLogger;
using test::LibraryBytes;
using test::ShaderLibraryTest;
using test::TempDir;

// Messages are compared whole, so they must match the library's wording exactly; the missing-file
// case expects the first two in this order.
constexpr const char* kMissing1 = "Shader Library: Shader library is missing";
constexpr const char* kMissing2 = "Shader library was missing.";
constexpr const char* kStale = "Shader Library: Library is stale.";
constexpr const char* kNotInitialized = "Shader Library: Library not initialized.";
constexpr const char* kInvalidUuid = "Shader Library: Invalid shader uuid.";
constexpr const char* kNoSource = "Shader code requested on an unexisting shader source, invalid operation.";

// Reads the whole file in binary mode; a path that cannot be opened yields an empty string rather
// than an error, which is enough for the size and byte comparisons below.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps only the message text, in logging order, so a case can compare the full sequence with one
// EXPECT_EQ.
std::vector<std::string> messages(const CaptureLogger& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines) out.push_back(line.message);
    return out;
}

// Every line the library logs is an ERROR under the assertion tag.
void expect_assertion_lines(const CaptureLogger& log) {
    // Level and tag are checked apart from the text, and the message is streamed so a failure
    // names the line it came from.
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.level, uint32_t(ELogLevel::Error)) << line.message;
        EXPECT_EQ(line.tag, kAssertTag) << line.message;
    }
}

// A plain copy of one ShaderSource's fields, used both to fill a library and as the expected
// result of a read.
struct ExpectedSource {
    uint64_t uuid;
    uint32_t value;
    std::string entry;
    std::string code;
    std::string name;
};

// find_or_insert returns the existing source for a repeated uuid, so a second call with the same
// uuid overwrites it rather than adding one. Lengths are passed explicitly so texts with zero
// bytes inside are kept whole.
void add_source(ShaderLibrary& library, const ExpectedSource& want) {
    ShaderSource& source = *library.mSources.find_or_insert(want.uuid);
    source.mValue = want.value;
    source.mEntryPoint.assign(want.entry.c_str(), uint32_t(want.entry.size()));
    source.mCode.resize(uint32_t(want.code.size()));
    // The copy is skipped for empty code, where data() of the resized vector need not point at any
    // storage.
    if (!want.code.empty()) std::memcpy(source.mCode.data(), want.code.data(), want.code.size());
    source.mName.assign(want.name.c_str(), uint32_t(want.name.size()));
}

// The entry point length is compared on top of STREQ, because STREQ stops at the first zero byte
// and would accept a cut-short text; code is compared as a full std::string for the same reason.
void expect_source(const ShaderSource* source, const ExpectedSource& want) {
    ASSERT_NE(source, nullptr) << want.name;
    EXPECT_EQ(source->mValue, want.value);
    EXPECT_STREQ(source->mEntryPoint.c_str(), want.entry.c_str());
    EXPECT_EQ(source->mEntryPoint.length(), want.entry.size());
    EXPECT_EQ(test::code_of(*source), want.code);
    EXPECT_STREQ(source->mName.c_str(), want.name.c_str());
}

// A new library holds a table of kBuiltinShaderCount zero uuids and no sources, and library_path
// joins the directory with the fixed file name vorn_sl.slbin. Setting the directory to null or to
// an empty text both leave it empty.
TEST_F(ShaderLibraryTest, StartsEmptyWithAFullZeroTable) {
    ShaderLibrary library(system());
    test::expect_untouched(library);
    EXPECT_STREQ(library.mDirectory.c_str(), "");
    EXPECT_TRUE(library.startup());

    String path(system());
    library.set_directory("/opt/vorn/assets");
    library.library_path(path);
    EXPECT_STREQ(path.c_str(), "/opt/vorn/assets/vorn_sl.slbin");
    library.set_directory(nullptr);
    EXPECT_STREQ(library.mDirectory.c_str(), "");
    library.set_directory("x");
    library.set_directory("");
    EXPECT_STREQ(library.mDirectory.c_str(), "");
}

// The four sources cover code with zero bytes, an empty entry point, the largest uuid with 1000
// bytes of code and an empty name, and empty code; id 112 is the last table slot filled here.
TEST_F(ShaderLibraryTest, ExportedLibraryLoadsBackTheSameTableAndSources) {
    TempDir dir;
    const std::vector<ExpectedSource> wanted = {
        {0x1111222233334444ull, 0x20, "main", std::string("\x03\x02\x23\x07\0\0\1\0", 8), "fill.comp"},
        {0x5555ull, 0x1, "", std::string("\0\1\2\3", 4), "no entry point"},
        {0xFFFFFFFFFFFFFFFFull, 7, "trace_main", std::string(1000, 'x'), ""},
        {0x42ull, kShaderSourceDefaultValue, "e", "", "no code"},
    };
    ShaderLibrary out(system());
    out.set_directory(dir.path().c_str());
    for (const ExpectedSource& want : wanted) add_source(out, want);
    out.mBuiltinTable[0] = wanted[0].uuid;
    out.mBuiltinTable[5] = wanted[1].uuid;
    out.mBuiltinTable[6] = wanted[1].uuid;
    out.mBuiltinTable[50] = wanted[2].uuid;
    out.mBuiltinTable[112] = wanted[3].uuid;
    ASSERT_TRUE(out.export_library());

    // 4 bytes for the table count, 4 for the source count and 8 per table uuid; each source adds 8
    // for its uuid, 4 for its value and three 4-byte length prefixes, so 24 plus its text lengths,
    // e.g. 24 + 4 + 8 + 9 = 45 for the first.
    uint64_t expectedSize = 8 + 8 * kBuiltinShaderCount;
    for (const ExpectedSource& want : wanted) expectedSize += 24 + want.entry.size() + want.code.size() + want.name.size();
    EXPECT_EQ(slurp(dir.file("vorn_sl.slbin")).size(), expectedSize);

    ShaderLibrary in(system());
    in.set_directory(dir.path().c_str());
    CaptureLogger log;
    EXPECT_TRUE(in.load());
    EXPECT_TRUE(log.lines.empty()) << log.dump();

    ASSERT_EQ(in.mBuiltinTable.size(), kBuiltinShaderCount);
    for (uint32_t id = 0; id < kBuiltinShaderCount; ++id) EXPECT_EQ(in.mBuiltinTable[id], out.mBuiltinTable[id]) << id;
    EXPECT_EQ(in.mSources.size(), wanted.size());
    for (const ExpectedSource& want : wanted) expect_source(in.mSources.find_value(want.uuid), want);

    // get_shader resolves an id through the table to a uuid and then to the source, so ids 0, 50
    // and 112 land on the sources whose uuids were placed there.
    expect_source(in.get_shader(0), wanted[0]);
    expect_source(in.get_shader(50), wanted[2]);
    expect_source(in.get_shader(112), wanted[3]);
    // Two ids with one uuid share one source.
    EXPECT_EQ(in.get_shader(5), in.get_shader(6));
    expect_source(in.get_shader(6), wanted[1]);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST_F(ShaderLibraryTest, ExportWritesTheFileLayoutByteForByte) {
    TempDir dir;
    ShaderLibrary library(system());
    library.set_directory(dir.path().c_str());
    add_source(library, {0x0123456789ABCDEFull, 0x400, "hit", "CODE", "closest hit"});
    library.mBuiltinTable[1] = 0x0123456789ABCDEFull;
    ASSERT_TRUE(library.export_library());

    // The table comes first as a count and kBuiltinShaderCount uuids, then the source count, then
    // each source as uuid, value and three length-prefixed texts, all little-endian.
    LibraryBytes expected;
    expected.table(test::make_table(kBuiltinShaderCount, [](uint32_t i) { return i == 1 ? 0x0123456789ABCDEFull : 0ull; }));
    expected.u32(1);
    expected.source(0x0123456789ABCDEFull, 0x400, "hit", "CODE", "closest hit");
    EXPECT_EQ(slurp(dir.file("vorn_sl.slbin")), expected.bytes);
}

// Even ids name 0xA0 and odd ids 0xB0; the file lists 0xB0 twice, and load keeps one source per
// uuid holding the later entry's fields, so id 1 sees "second".
TEST_F(ShaderLibraryTest, HandWrittenLibraryLoadsWithTheLastEntryOfARepeatedUuid) {
    TempDir dir;
    LibraryBytes file;
    file.table(test::make_table(kBuiltinShaderCount, [](uint32_t i) { return i % 2 == 0 ? 0xA0ull : 0xB0ull; }));
    file.u32(3);
    file.source(0xB0, 1, "first", "1111", "b-first");
    file.source(0xA0, 2, "", "", "a");
    file.source(0xB0, 3, "second", "22222222", "b-second");
    dir.write("vorn_sl.slbin", file.bytes);

    ShaderLibrary library(system());
    library.set_directory(dir.path().c_str());
    CaptureLogger log;
    EXPECT_TRUE(library.load());
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    EXPECT_EQ(library.mSources.size(), 2u);
    expect_source(library.get_shader(0), {0xA0, 2, "", "", "a"});
    expect_source(library.get_shader(1), {0xB0, 3, "second", "22222222", "b-second"});
}

// Each case writes a file or none, loads it, then asks for one id and checks the result and the
// exact log of each step. The cases treat 113 uuids as the current table length: 112 or 114
// entries make load return false with the stale message, yet get_shader still serves ids that the
// stale table and its sources cover, logging that the library is not initialized. With no file or
// an empty one, get_shader logs an invalid uuid and then a missing source.
TEST_F(ShaderLibraryTest, MissingEmptyStaleAndSourcelessFilesReportAsDocumented) {
    const auto nonzero = [](uint32_t i) { return 0x1000ull + i; };
    struct Case {
        const char* name;
        bool writeFile;
        std::string bytes;
        bool loads;
        std::vector<std::string> loadMessages;
        uint32_t id;
        bool served;
        std::vector<std::string> getMessages;
    };
    // Builds a file of count table entries, uuid 0x1000 + i for entry i, and optionally one source
    // per entry named "shader i", so a served id can be recognized by its name.
    auto library_of = [&](uint32_t count, bool withSources) {
        LibraryBytes file;
        file.table(test::make_table(count, nonzero));
        file.u32(withSources ? count : 0);
        if (withSources)
            for (uint32_t i = 0; i < count; ++i) file.source(nonzero(i), i, "main", "SPV!", "shader " + std::to_string(i));
        return file.bytes;
    };
    const std::vector<Case> cases = {
        {"missing file", false, "", false, {kMissing1, kMissing2}, 3, false, {kInvalidUuid, kNoSource}},
        {"empty file", true, "", false, {}, 3, false, {kInvalidUuid, kNoSource}},
        {"112 entries: id inside", true, library_of(112, true), false, {kStale}, 3, true, {kNotInitialized}},
        {"112 entries: id 112", true, library_of(112, true), false, {kStale}, 112, false, {kNotInitialized}},
        {"114 entries: id 113", true, library_of(114, true), false, {kStale}, 113, true, {kNotInitialized}},
        {"113 uuids, no sources", true, library_of(113, false), true, {}, 3, false, {kNoSource}},
        {"113 entries: id past the table", true, library_of(113, true), true, {}, 113, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.writeFile) dir.write("vorn_sl.slbin", c.bytes);
        ShaderLibrary library(system());
        library.set_directory(dir.path().c_str());

        CaptureLogger loadLog;
        EXPECT_EQ(library.load(), c.loads);
        EXPECT_EQ(messages(loadLog), c.loadMessages);
        expect_assertion_lines(loadLog);

        CaptureLogger getLog;
        // A served source must carry the name "shader N" for the requested id, which shows the id
        // resolved through the table rather than to any source.
        const ShaderSource* source = library.get_shader(c.id);
        EXPECT_EQ(source != nullptr, c.served);
        if (source != nullptr) {
            EXPECT_STREQ(source->mName.c_str(), ("shader " + std::to_string(c.id)).c_str());
        }
        EXPECT_EQ(messages(getLog), c.getMessages);
        expect_assertion_lines(getLog);
    }
}

// Ids at or past the table length return null without logging, unlike a valid id whose uuid has no
// source.
TEST_F(ShaderLibraryTest, IdsBeyondTheTableGiveNullWithoutAMessage) {
    ShaderLibrary library(system());
    library.mBuiltinTable[0] = 7;
    add_source(library, {7, 0, "main", "SPV!", "seven"});
    CaptureLogger log;
    EXPECT_NE(library.get_shader(0), nullptr);
    EXPECT_EQ(library.get_shader(kBuiltinShaderCount), nullptr);
    EXPECT_EQ(library.get_shader(0xFFFFFFFFu), nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST_F(ShaderLibraryTest, LibraryLargerThanFourMebibytesLoads) {
    TempDir dir;
    // 5 << 20 is 5,242,880 bytes, past the 0x400000 (4 MiB) checked below; mixing i * 131 with i
    // >> 12 makes bytes differ across the buffer, so a shifted or repeated block would not compare
    // equal.
    std::string code(5u << 20, '\0');
    for (size_t i = 0; i < code.size(); ++i) code[i] = char(i * 131 + (i >> 12));
    {
        ShaderLibrary out(system());
        out.set_directory(dir.path().c_str());
        add_source(out, {99, 0x20, "main", code, "big"});
        out.mBuiltinTable[9] = 99;
        ASSERT_TRUE(out.export_library());
    }
    ASSERT_GT(slurp(dir.file("vorn_sl.slbin")).size(), size_t(0x400000));

    ShaderLibrary in(system());
    in.set_directory(dir.path().c_str());
    CaptureLogger log;
    EXPECT_TRUE(in.load());
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    const ShaderSource* source = in.get_shader(9);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(test::code_of(*source) == code);
}

// Export does not create missing directories: it returns false and logs one message.
TEST_F(ShaderLibraryTest, ExportIntoAMissingDirectoryFails) {
    TempDir dir;
    ShaderLibrary library(system());
    library.set_directory(dir.file("no/such/dir").c_str());
    CaptureLogger log;
    EXPECT_FALSE(library.export_library());
    EXPECT_EQ(messages(log), std::vector<std::string>{"Failed to export shader library."});
    expect_assertion_lines(log);
}

// A directory at the library's path cannot be read as a file; load returns false with one "Could
// not read" message and leaves the table zeroed and the source map empty, so a failed read does
// not half-fill the library.
TEST_F(ShaderLibraryTest, ReadingADirectoryFailsWithAMessage) {
    TempDir outer;
    std::filesystem::create_directory(outer.file("vorn_sl.slbin"));
    ShaderLibrary library(system());
    library.set_directory(outer.path().c_str());
    CaptureLogger log;
    EXPECT_FALSE(library.load());
    EXPECT_EQ(log.count_containing("Shader Library: Could not read"), 1u) << log.dump();
    test::expect_untouched(library);
}

// write_source and read_source handle a single source entry; write_source's output must be
// source_size bytes long, expected to be 16 plus the three text lengths, 16 + 9 + 8 + 4 = 37 here.
TEST_F(ShaderLibraryTest, SourceEntriesRoundTripAndRefuseEveryShortRead) {
    ShaderLibrary scratch(system());
    add_source(scratch, {1, 0x800, "miss_main", std::string("\x03\x02\x23\x07\x00\x06\x01\x00", 8), "miss"});
    const ShaderSource& original = *scratch.mSources.find_value(1);

    Vector<uint8_t> bytes(system());
    ASSERT_TRUE(ShaderLibrary::write_source(bytes, original));
    ASSERT_EQ(bytes.size(), ShaderLibrary::source_size(original));
    EXPECT_EQ(ShaderLibrary::source_size(original), 16u + 9u + 8u + 4u);

    // Every prefix from 0 bytes to the full entry is offered; only the full length may succeed,
    // and a failed read must leave the cursor at the start and the destination untouched, checked
    // through the marker value 77 and the name "untouched".
    for (uint32_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // An exact-size copy, so that reading one byte too far is caught.
        std::vector<uint8_t> data(bytes.begin(), bytes.begin() + length);
        const uint8_t* begin = data.data();
        const uint8_t* cursor = begin;
        ShaderSource read(system());
        read.mValue = 77;
        read.mName.assign("untouched");
        const bool ok = ShaderLibrary::read_source(cursor, begin + length, read);
        EXPECT_EQ(ok, length == bytes.size());
        if (ok) {
            EXPECT_EQ(cursor, begin + length);
            expect_source(&read, {1, 0x800, "miss_main", test::code_of(original), "miss"});
        } else {
            EXPECT_EQ(cursor, begin);
            EXPECT_EQ(read.mValue, 77u);
            EXPECT_STREQ(read.mName.c_str(), "untouched");
            EXPECT_TRUE(read.mCode.empty());
        }
    }
}

// create_instance makes the library that get_instance returns, and destroy_instance clears it so
// has_instance reports false; the directory is set before load so the file is found.
TEST_F(ShaderLibraryTest, StartUpSequenceThroughTheSingleton) {
    TempDir dir;
    LibraryBytes file;
    file.table(test::make_table(kBuiltinShaderCount, [](uint32_t i) { return i == 24 ? 0xC0FFEEull : 0ull; }));
    file.u32(1);
    file.source(0xC0FFEE, 0x20, "main", "SPV!", "sky");
    dir.write("vorn_sl.slbin", file.bytes);

    ShaderLibrary* library = ShaderLibrary::create_instance(system());
    ASSERT_EQ(ShaderLibrary::get_instance(), library);
    library->set_directory(dir.path().c_str());
    EXPECT_TRUE(library->load());
    const ShaderSource* sky = ShaderLibrary::get_instance()->get_shader(24);
    ASSERT_NE(sky, nullptr);
    EXPECT_STREQ(sky->mName.c_str(), "sky");
    ShaderLibrary::destroy_instance();
    EXPECT_FALSE(ShaderLibrary::has_instance());
}

// The golden values pin the hash output, so any change in what it covers or how it combines fields
// shows up here. Timestamp and include directories stay out of the hash, while path, entry point,
// each define and its position, the define count and the stage each change it.
TEST_F(ShaderLibraryTest, UuidHashesTheDocumentedFieldsOnly) {
    ShaderBuildDesc desc(system());
    desc.mStage = EShaderStage::Vertex;
    EXPECT_EQ(shader_description_hash(desc), 0x5301d75b54650e5full);

    desc.mSourcePath.assign("sky/sky_lut.comp");
    desc.mEntryPoint.assign("main");
    desc.mDefines.push_default().assign("MULTI_SCATTER=1");
    desc.mDefines.push_default().assign("FAST");
    desc.mStage = EShaderStage::Compute;
    const uint64_t golden = 0x8b91fa955b065c38ull;
    EXPECT_EQ(shader_description_hash(desc), golden);

    // Not covered: when the source changed and where headers are found.
    ShaderBuildDesc same(desc);
    same.mSourceTimestamp = 123456789;
    same.mIncludeDirectories.push_default().assign("/usr/include/vorn");
    EXPECT_EQ(shader_description_hash(same), golden);

    // Covered: each of the others.
    const std::vector<std::pair<const char*, void (*)(ShaderBuildDesc&)>> changes = {
        {"source path", [](ShaderBuildDesc& d) { d.mSourcePath.assign("sky/sky_lut2.comp"); }},
        {"entry point", [](ShaderBuildDesc& d) { d.mEntryPoint.assign("main2"); }},
        {"a define", [](ShaderBuildDesc& d) { d.mDefines[1].assign("SLOW"); }},
        {"define order", [](ShaderBuildDesc& d) { std::swap(d.mDefines[0], d.mDefines[1]); }},
        {"one define fewer", [](ShaderBuildDesc& d) { d.mDefines.resize(1); }},
        {"stage", [](ShaderBuildDesc& d) { d.mStage = EShaderStage::Fragment; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ShaderBuildDesc other(desc);
        change(other);
        EXPECT_NE(shader_description_hash(other), golden);
    }
}

// compute_uuid hashes the description with its source path made relative to the library directory
// after "." segments, doubled slashes and ".." are resolved, so three spellings of one file give
// one uuid, and the caller's path is not modified. A directory given with a trailing slash behaves
// the same. Paths outside it, including one that only shares a text prefix such as
// "/work/shadersX", and relative paths are hashed unchanged.
TEST_F(ShaderLibraryTest, UuidTakesTheSourcePathRelativeToTheLibraryDirectory) {
    ShaderLibrary library(system());
    library.set_directory("/work/shaders");
    ShaderBuildDesc desc(system());
    desc.mEntryPoint.assign("main");
    desc.mDefines.push_default().assign("MULTI_SCATTER=1");
    desc.mDefines.push_default().assign("FAST");
    const uint64_t golden = 0x8b91fa955b065c38ull;  // with the path "sky/sky_lut.comp"

    for (const char* path : {"/work/shaders/sky/sky_lut.comp", "/work/shaders/./sky//sky_lut.comp", "/work/other/../shaders/sky/sky_lut.comp"}) {
        SCOPED_TRACE(path);
        desc.mSourcePath.assign(path);
        EXPECT_EQ(library.compute_uuid(desc), golden);
        EXPECT_STREQ(desc.mSourcePath.c_str(), path);  // the caller's description is left alone
    }
    library.set_directory("/work/shaders/");
    desc.mSourcePath.assign("/work/shaders/sky/sky_lut.comp");
    EXPECT_EQ(library.compute_uuid(desc), golden);

    // A path outside the directory is hashed whole.
    for (const char* path : {"/elsewhere/sky/sky_lut.comp", "/work/shadersX/sky/sky_lut.comp", "sky/sky_lut.comp"}) {
        SCOPED_TRACE(path);
        desc.mSourcePath.assign(path);
        EXPECT_EQ(library.compute_uuid(desc), shader_description_hash(desc));
    }
}

// Each stage maps to a short name and a flag, and parsing the name gives the stage back. Parsing
// an unknown name or null returns false and leaves the output as it was.
TEST_F(ShaderLibraryTest, StageNamesAndFlags) {
    struct Case {
        EShaderStage stage;
        const char* name;
        uint32_t flag;
    } cases[] = {
        {EShaderStage::Vertex, "vert", 0x1},        {EShaderStage::Fragment, "frag", 0x10},  {EShaderStage::Compute, "comp", 0x20},
        {EShaderStage::RayGeneration, "rgen", 0x100}, {EShaderStage::Miss, "rmiss", 0x800},  {EShaderStage::ClosestHit, "rchit", 0x400},
        {EShaderStage::AnyHit, "rahit", 0x200},     {EShaderStage::Intersection, "rint", 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(shader_stage_name(c.stage), c.name);
        EXPECT_EQ(shader_stage_flag(c.stage), c.flag);
        EShaderStage parsed = EShaderStage::Vertex;
        EXPECT_TRUE(shader_stage_from_name(c.name, parsed));
        EXPECT_EQ(parsed, c.stage);
    }
    EShaderStage parsed = EShaderStage::Miss;
    EXPECT_FALSE(shader_stage_from_name("geom", parsed));
    EXPECT_FALSE(shader_stage_from_name(nullptr, parsed));
    EXPECT_EQ(parsed, EShaderStage::Miss);
}

}  // namespace
}  // namespace vorn
