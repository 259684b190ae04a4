// What the shader build produces: the engine's library with every built-in
// id, the test library packed from the test shaders, and a packer that
// refuses a bad manifest without leaving a file behind.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "tests/assets/shader_library_fixture.h"
#include "tests/gfx/shaders/test_records.h"
#include "tests/gfx/shaders/test_shader_ids.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::CaptureLogger;
using test::ShaderLibraryTest;

// Reads the whole file as binary; a file that cannot be opened gives an empty string, because the
// failed stream yields an empty iterator range.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the packer; its exit status, or -1 when it did not exit normally.
int run_packer(const std::string& arguments) {
    // The path is quoted so that a space in it still works; all output is discarded, so only the
    // exit status counts.
    const std::string command = std::string("\"") + VORN_SHADER_PACKER + "\" " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A packer ended by a signal has no exit status, so it counts as -1 here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ShaderLibraryTest, TheBuiltLibraryHoldsEveryBuiltinId) {
    // The library starts with a 32-bit table count in native byte order, which the memcpy reads as
    // is.
    const std::string bytes = slurp(std::string(VORN_BUILT_ASSETS_DIR) + "/vorn_sl.slbin");
    ASSERT_GE(bytes.size(), 4u);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof(count));
    EXPECT_EQ(count, kBuiltinShaderCount);

    ShaderLibrary library(system());
    library.set_directory(VORN_BUILT_ASSETS_DIR);
    CaptureLogger log;
    EXPECT_TRUE(library.load());
    // log.lines holds what the load logged, so an empty list means no warnings.
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    // One table entry per built-in id, including ids that have no shader.
    ASSERT_EQ(library.mBuiltinTable.size(), kBuiltinShaderCount);
    // Every id with a shader has its source; ids without one are 0.
    for (uint32_t id = 0; id < kBuiltinShaderCount; ++id) {
        // A zero entry marks an id with no shader, which has nothing to fetch.
        if (library.mBuiltinTable[id] == 0) continue;
        SCOPED_TRACE(id);
        const ShaderSource* source = library.get_shader(id);
        ASSERT_NE(source, nullptr);
        // SPIR-V is a stream of 32-bit words, so a source's code length is a multiple of 4.
        EXPECT_EQ(source->mCode.size() % 4, 0u);
        EXPECT_GT(source->mCode.size(), 0u);
    }
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST_F(ShaderLibraryTest, TheTestLibraryMatchesItsManifestAndTheCompiledShaders) {
    struct Case {
        uint32_t id;
        const char* source;
        EShaderStage stage;
        // One define, or no define when null.
        const char* define;  // or null
        const char* name;
    } cases[] = {
        {test::kTestShaderFillBuffer, "fill_buffer.comp", EShaderStage::Compute, nullptr, "fill_buffer.comp"},
        {test::kTestShaderFillBufferPush, "fill_buffer.comp", EShaderStage::Compute, "FILL_FROM_PUSH_CONSTANTS=1", "fill_buffer_push"},
        {test::kTestShaderTriangleVertex, "triangle.vert", EShaderStage::Vertex, nullptr, "triangle.vert"},
        {test::kTestShaderTriangleFragment, "triangle.frag", EShaderStage::Fragment, nullptr, "triangle.frag"},
        {test::kTestShaderRayGeneration, "trace.rgen", EShaderStage::RayGeneration, nullptr, "trace.rgen"},
        {test::kTestShaderMiss, "trace.rmiss", EShaderStage::Miss, nullptr, "trace.rmiss"},
        {test::kTestShaderClosestHit, "trace.rchit", EShaderStage::ClosestHit, nullptr, "trace.rchit"},
        {test::kTestShaderRayQuery, "ray_query.comp", EShaderStage::Compute, nullptr, "ray_query.comp"},
        {test::kTestShaderReflectionCases, "reflection_cases.comp", EShaderStage::Compute, nullptr, "reflection_cases.comp"},
        {test::kTestShaderFillBufferAgain, "fill_buffer.comp", EShaderStage::Compute, nullptr, "fill_buffer.comp"},
    };

    // Loads the packed test library that the build writes.
    ShaderLibrary library(system());
    library.set_directory(VORN_TEST_SHADER_LIBRARY_DIR);
    CaptureLogger log;
    ASSERT_TRUE(library.load());
    EXPECT_TRUE(log.lines.empty()) << log.dump();

    // The uuids are computed as the packer does, relative to the shader directory.
    ShaderLibrary uuids(system());
    // This second library is never loaded; it only computes, from its directory, the uuid the
    // packer stored for each build description.
    uuids.set_directory(VORN_TEST_SHADER_SOURCE_DIR);
    // Marks the ids that the cases cover; every other id must have a zero entry.
    std::vector<bool> listed(kBuiltinShaderCount, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listed[c.id] = true;
        ShaderBuildDesc desc(system());
        desc.mSourcePath.assign((std::string(VORN_TEST_SHADER_SOURCE_DIR) + "/" + c.source).c_str());
        desc.mEntryPoint.assign("main");
        if (c.define != nullptr) desc.mDefines.push_default().assign(c.define);
        desc.mStage = c.stage;
        // A table entry is the uuid of its build: source, entry point, defines and stage.
        EXPECT_EQ(library.mBuiltinTable[c.id], uuids.compute_uuid(desc));

        const ShaderSource* source = library.get_shader(c.id);
        ASSERT_NE(source, nullptr);
        EXPECT_STREQ(source->mName.c_str(), c.name);
        EXPECT_STREQ(source->mEntryPoint.c_str(), "main");
        // mValue holds the stage as a flag, not as the enum value.
        EXPECT_EQ(source->mValue, shader_stage_flag(c.stage));
        // Without defines the code is the plain SPIR-V build of the same file.
        if (c.define == nullptr) {
            // Only builds without defines have a plain .spv file to compare against, because a
            // define changes the code.
            EXPECT_TRUE(test::code_of(*source) == slurp(std::string(VORN_TEST_SHADER_DIR) + "/" + c.source + ".spv"));
        }
    }
    // The ids the manifest does not list must stay empty.
    for (uint32_t id = 0; id < kBuiltinShaderCount; ++id) {
        if (!listed[id]) {
            EXPECT_EQ(library.mBuiltinTable[id], 0u) << id;
        }
    }

    // One build listed twice is one source; another define is another program.
    EXPECT_EQ(library.get_shader(test::kTestShaderFillBuffer), library.get_shader(test::kTestShaderFillBufferAgain));
    // Ten cases but nine sources, because kTestShaderFillBuffer and kTestShaderFillBufferAgain
    // share one build.
    EXPECT_EQ(library.mSources.size(), 9u);
    // The same file built with FILL_FROM_PUSH_CONSTANTS=1 must give different code.
    EXPECT_FALSE(test::code_of(*library.get_shader(test::kTestShaderFillBuffer)) ==
                 test::code_of(*library.get_shader(test::kTestShaderFillBufferPush)));
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST_F(ShaderLibraryTest, PackerWritesWhatItsManifestLists) {
    test::TempDir dir;
    const std::string spirv = std::string(VORN_TEST_SHADER_DIR) + "/triangle.frag.spv";
    const std::string source = std::string(VORN_TEST_SHADER_SOURCE_DIR) + "/triangle.frag";
    // The fields are tab-separated: id, stage, entry point, source, SPIR-V file, name, and then
    // any number of defines; a comment line and a blank line come first and are skipped.
    const std::string manifest = dir.write("manifest", "# a comment\n\n40\tfrag\tmain\t" + source + "\t" + spirv + "\tfragment\tA=1\tB\n");
    // Exit status 0 means the packer wrote the library into the output directory.
    ASSERT_EQ(run_packer("--manifest " + manifest + " --source-dir " VORN_TEST_SHADER_SOURCE_DIR " --output-dir " + dir.path()), 0);

    ShaderLibrary library(system());
    library.set_directory(dir.path().c_str());
    ASSERT_TRUE(library.load());
    EXPECT_EQ(library.mSources.size(), 1u);
    // Id 40 is the id the manifest line gave.
    const ShaderSource* fragment = library.get_shader(40);
    ASSERT_NE(fragment, nullptr);
    EXPECT_STREQ(fragment->mName.c_str(), "fragment");
    EXPECT_TRUE(test::code_of(*fragment) == slurp(spirv));

    ShaderBuildDesc desc(system());
    // The hashed path is relative to the source directory, and the defines are in manifest order.
    desc.mSourcePath.assign("triangle.frag");
    desc.mEntryPoint.assign("main");
    desc.mDefines.push_default().assign("A=1");
    desc.mDefines.push_default().assign("B");
    desc.mStage = EShaderStage::Fragment;
    // The stored entry is the plain description hash of this build.
    EXPECT_EQ(library.mBuiltinTable[40], shader_description_hash(desc));
}

TEST_F(ShaderLibraryTest, PackerRefusesABadManifestAndLeavesNoFile) {
    const std::string spirv = std::string(VORN_TEST_SHADER_DIR) + "/fill_buffer.comp.spv";
    const std::string other = std::string(VORN_TEST_SHADER_DIR) + "/ray_query.comp.spv";
    const std::string source = std::string(VORN_TEST_SHADER_SOURCE_DIR) + "/fill_buffer.comp";
    // Builds a valid six-field line with the name "name", so each case below varies only the field
    // it tests.
    auto line = [&](const std::string& id, const std::string& stage, const std::string& spv) {
        return id + "\t" + stage + "\tmain\t" + source + "\t" + spv + "\tname\n";
    };
    test::TempDir scratch;
    // This file exists but its contents are not SPIR-V.
    const std::string notSpirv = scratch.write("not.spv", "this is not SPIR-V at all");
    struct Case {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"id past the table", line("113", "comp", spirv)},
        {"id not a number", line("7a", "comp", spirv)},
        {"unknown stage", line("1", "geom", spirv)},
        {"id listed twice", line("1", "comp", spirv) + line("1", "comp", spirv)},
        {"missing SPIR-V file", line("1", "comp", scratch.file("missing.spv"))},
        {"not SPIR-V", line("1", "comp", notSpirv)},
        {"same build, different code", line("1", "comp", spirv) + line("2", "comp", other)},
        {"too few fields", "1\tcomp\tmain\n"},
    };
    // Each case gets a fresh directory, so the check for a leftover file sees only that run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string manifest = dir.write("manifest", c.manifest);
        // Every refusal exits with status 1.
        EXPECT_EQ(run_packer("--manifest " + manifest + " --source-dir " VORN_TEST_SHADER_SOURCE_DIR " --output-dir " + dir.path()), 1);
        // A refused manifest must not leave a partly written library.
        EXPECT_FALSE(std::filesystem::exists(dir.file("vorn_sl.slbin")));
    }
    // No arguments, and a --manifest with no value, are refused in the same way.
    EXPECT_EQ(run_packer(""), 1);
    EXPECT_EQ(run_packer("--manifest"), 1);
}

TEST_F(ShaderLibraryTest, PackerWithAnEmptyManifestWritesEveryIdEmpty) {
    test::TempDir dir;
    const std::string manifest = dir.write("manifest", "");
    // The source directory is never read when the manifest lists nothing.
    ASSERT_EQ(run_packer("--manifest " + manifest + " --source-dir " + dir.path() + " --output-dir " + dir.path()), 0);
    test::LibraryBytes expected;
    // table writes the count and then kBuiltinShaderCount zero entries; u32(0) adds a source count
    // of zero.
    expected.table(std::vector<uint64_t>(kBuiltinShaderCount, 0));
    expected.u32(0);
    EXPECT_EQ(slurp(dir.file("vorn_sl.slbin")), expected.bytes);
}

TEST(SharedGpuRecords, CppLayoutMatchesTheShaders) {
    // The sizes are checked at compile time in the shared header; these are
    // the std430 offsets the shaders read.
    EXPECT_EQ(offsetof(gpu::TestVertex, colour), 16u);
    EXPECT_EQ(offsetof(gpu::RayGridParams, originZ), 16u);
    EXPECT_EQ(offsetof(gpu::RayHitRecord, distance), 8u);
    // Three elements take 48 bytes, which means each element is 16 bytes with no padding between
    // them.
    EXPECT_EQ(sizeof(gpu::FillParams[3]), 48u);
}

}  // namespace
}  // namespace vorn
