/*
 * Tests the small name and path helpers used by the asset code. These cover the text names of
 * kinds, statuses and results; mapping file status to an asset result; choosing a file format from
 * an extension or path; extracting extensions and parent directories; spotting internal URIs;
 * fixed-width hex parsing; base64 decoding; and reading file modification times. Each test drives
 * one helper with a table of inputs, including null, empty and out-of-range values.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <string>
#include <vector>

#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "assets/text_decode.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

using Names = AssetTest;

TEST_F(Names, KindNamesRoundTripCaseSensitively) {
    const char* expected[] = {"unknown",   "binary",         "texture",           "ibl",         "mesh",
                              "material",  "sampler",        "primitive",         "camera_profile", "animation",
                              "gaussian_field", "voxel_light_field", "sparse_grid", "lut",       "scene",
                              "captured_dataset"};
    // The 16 kinds are numbered 0 to 15 in the order of the expected list. The name must map back
    // to the same kind, and 16 or more maps to "invalid".
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_STREQ(asset_kind_name(EAssetKind(i)), expected[i]);
        EXPECT_EQ(asset_kind_from_name(expected[i]), EAssetKind(i));
    }
    EXPECT_STREQ(asset_kind_name(EAssetKind(16)), "invalid");
    EXPECT_STREQ(asset_kind_name(EAssetKind(0xFFFFFFFFu)), "invalid");
    // Lookup by name is exact and case-sensitive, and "invalid" is not itself a kind, so each of
    // these falls back to Unknown.
    for (const char* other : {"invalid", "Texture", "texture ", "", "mesh|"}) {
        EXPECT_EQ(asset_kind_from_name(other), EAssetKind::Unknown) << other;
    }
    EXPECT_EQ(asset_kind_from_name(nullptr), EAssetKind::Unknown);
}

TEST_F(Names, StatusAndResultNames) {
    struct {
        int32_t value;
        const char* status;
        const char* result;
    } cases[] = {{-2, "Invalid Status", "Invalid Result"},
                 {-1, "Failed", "Invalid Result"},
                 {0, "Empty", "Success"},
                 {1, "Created", "Out of Memory"},
                 {2, "Loading", "URI Not Found"},
                 {3, "Ready", "Invalid Data"},
                 {4, "Complete", "Asset Not Found"},
                 {5, "Invalid Status", "Asset Wrong State"},
                 {6, "Invalid Status", "Invalid Result"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(asset_status_name(EAssetStatus(c.value)), c.status) << c.value;
        EXPECT_STREQ(asset_result_name(EAssetResult(c.value)), c.result) << c.value;
    }
}

TEST_F(Names, FileStatusMapsToAssetResult) {
    EXPECT_EQ(asset_result_from_file_status(EFileStatus::Ok), EAssetResult::Success);
    EXPECT_EQ(asset_result_from_file_status(EFileStatus::OpenFailed), EAssetResult::UriNotFound);
    EXPECT_EQ(asset_result_from_file_status(EFileStatus::OutOfMemory), EAssetResult::OutOfMemory);
    // Only Ok, OpenFailed and OutOfMemory get their own result; every other status, including one
    // outside the enum such as 7, becomes InvalidData.
    EXPECT_EQ(asset_result_from_file_status(EFileStatus::Empty), EAssetResult::InvalidData);
    EXPECT_EQ(asset_result_from_file_status(EFileStatus::IoError), EAssetResult::InvalidData);
    EXPECT_EQ(asset_result_from_file_status(EFileStatus(7)), EAssetResult::InvalidData);
}

TEST_F(Names, FormatsFromWholeExtensions) {
    struct {
        const char* extension;
        EFileFormat format;
    } cases[] = {{".json", EFileFormat::Json},   {".obj", EFileFormat::Obj},     {".stl", EFileFormat::Stl},
                 {".gltf", EFileFormat::Gltf},   {".glb", EFileFormat::Glb},     {".png", EFileFormat::Png},
                 {".jpg", EFileFormat::Jpg},     {".jpeg", EFileFormat::Jpg},    {".bmp", EFileFormat::Bmp},
                 {".tga", EFileFormat::Tga},     {".hdr", EFileFormat::Hdr},     {".dds", EFileFormat::Dds},
                 {".exr", EFileFormat::Exr},     {".urdf", EFileFormat::Urdf},   {".ply", EFileFormat::Ply},
                 {".spz", EFileFormat::Spz},     {".cube", EFileFormat::Cube},   {".smcube", EFileFormat::SmCube},
                 {".usd", EFileFormat::Usd},     {".usda", EFileFormat::Usda},   {".usdc", EFileFormat::Usdc},
                 {".usdz", EFileFormat::Usdz},   {".PNG", EFileFormat::Unknown}, {".pn", EFileFormat::Unknown},
                 {".pngx", EFileFormat::Unknown}, {"png", EFileFormat::Unknown}, {"", EFileFormat::Unknown},
                 {".gz", EFileFormat::Unknown}};
    for (const auto& c : cases) {
        EXPECT_EQ(file_format_from_extension(c.extension, uint32_t(strlen(c.extension))), c.format) << c.extension;
    }
    // The length decides what is compared.
    EXPECT_EQ(file_format_from_extension(".usdz", 4), EFileFormat::Usd);
    EXPECT_EQ(file_format_from_extension(nullptr, 0), EFileFormat::Unknown);

    EXPECT_STREQ(file_format_extension(EFileFormat::Jpg), ".jpg");
    EXPECT_STREQ(file_format_extension(EFileFormat::SmCube), ".smcube");
    for (uint32_t unknown : {12u, 22u, 23u, 24u, 1000u}) {
        EXPECT_STREQ(file_format_extension(EFileFormat(unknown)), ".unknown") << unknown;
    }
    // Every format value from 0 to 22 except 12 and 22 has its own extension. That extension maps
    // back to the value; 12 and 22 are skipped because their extension is ".unknown".
    for (uint32_t value = 0; value < 23; ++value) {
        if (value == 12 || value == 22) continue;
        const char* extension = file_format_extension(EFileFormat(value));
        EXPECT_EQ(file_format_from_extension(extension, uint32_t(strlen(extension))), EFileFormat(value));
    }
}

TEST_F(Names, ExtensionsAreLowerCasedFromTheLastDotOfTheLastComponent) {
    struct {
        const char* path;
        const char* extension;
        EFileFormat format;
    } cases[] = {{"Photo.JPEG", ".jpeg", EFileFormat::Jpg},
                 {"archive.tar.gz", ".gz", EFileFormat::Unknown},
                 {".hidden", "", EFileFormat::Unknown},
                 {"dir.d/file", "", EFileFormat::Unknown},
                 {"dir.d/.hidden", "", EFileFormat::Unknown},
                 {".", "", EFileFormat::Unknown},
                 {"..", "", EFileFormat::Unknown},
                 {"a/..", "", EFileFormat::Unknown},
                 {"a/b/", "", EFileFormat::Unknown},
                 {"..x", ".x", EFileFormat::Unknown},
                 {"name.", ".", EFileFormat::Unknown},
                 {"/abs/Mesh.Gltf", ".gltf", EFileFormat::Gltf},
                 {"scene.UsDz", ".usdz", EFileFormat::Usdz},
                 {"", "", EFileFormat::Unknown}};
    // One String is reused for every case, so each call must overwrite the previous result rather
    // than append to it.
    String extension(memory_globals::get_system_allocator());
    for (const auto& c : cases) {
        get_file_extension(c.path, extension);
        EXPECT_STREQ(extension.c_str(), c.extension) << c.path;
        EXPECT_EQ(file_format_from_path(c.path), c.format) << c.path;
        EXPECT_EQ(file_format_from_extension(extension.c_str(), extension.length()), c.format) << c.path;
    }
    get_file_extension(nullptr, extension);
    EXPECT_STREQ(extension.c_str(), "");
    EXPECT_EQ(file_format_from_path(nullptr), EFileFormat::Unknown);
    extension.destroy();
}

TEST_F(Names, ParentDirectoriesAsAPathDecompositionGivesThem) {
    // Trailing separators are dropped, so "a//m.obj" gives "a" and "a/b/" gives "a/b", while the
    // root stays "/" and a bare file name gives "".
    const char* cases[][2] = {
        {"a/b/m.obj", "a/b"}, {"a//m.obj", "a"}, {"/m.stl", "/"},  {"//m.stl", "/"},
        {"m.stl", ""},        {"./m.stl", "."},  {"a/b/", "a/b"}, {"", ""},
    };
    // Starting from "stale" checks that the empty results below really clear the output.
    String parent(memory_globals::get_system_allocator(), "stale");
    for (const auto& c : cases) {
        get_parent_directory(c[0], parent);
        EXPECT_STREQ(parent.c_str(), c[1]) << c[0];
    }
    get_parent_directory(nullptr, parent);
    EXPECT_STREQ(parent.c_str(), "");
    parent.destroy();
}

TEST_F(Names, InternalUrisAreRecognisedByTheirExactPrefix) {
    // The prefix must be exactly "internal:", lower case, at the very start; the prefix alone
    // counts.
    EXPECT_TRUE(is_internal_uri("internal:"));
    EXPECT_TRUE(is_internal_uri("internal:textures/sky.hdr"));
    EXPECT_FALSE(is_internal_uri("Internal:x"));
    EXPECT_FALSE(is_internal_uri("internal"));
    EXPECT_FALSE(is_internal_uri(" internal:x"));
    EXPECT_FALSE(is_internal_uri(""));
    EXPECT_FALSE(is_internal_uri(nullptr));
}

TEST_F(Names, HexIdsAreReadFromExactlyTheLeadingDigits) {
    // The count is the text's length and must be at least 8 for u32 or 16 for u64; exactly that
    // many leading characters are read as hex. So "0000002A:rest" gives 0x2A, and any shorter text
    // or non-hex character within those digits, including a sign, space or "0x", gives 0.
    EXPECT_EQ(parse_hex_u32(8, "DeadBeef"), 0xDEADBEEFu);
    EXPECT_EQ(parse_hex_u32(12, "0000002A:rest"), 0x2Au);
    EXPECT_EQ(parse_hex_u32(7, "1234567"), 0u);
    EXPECT_EQ(parse_hex_u32(8, "1234567g"), 0u);
    EXPECT_EQ(parse_hex_u32(8, "+1234567"), 0u);
    EXPECT_EQ(parse_hex_u32(8, " 1234567"), 0u);
    EXPECT_EQ(parse_hex_u32(8, "0x123456"), 0u);
    EXPECT_EQ(parse_hex_u32(8, nullptr), 0u);
    EXPECT_EQ(parse_hex_u64(16, "0123456789abcdef"), 0x0123456789ABCDEFull);
    EXPECT_EQ(parse_hex_u64(20, "FFFFFFFFFFFFFFFF1234"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(parse_hex_u64(15, "123456789abcdef"), 0u);
    EXPECT_EQ(parse_hex_u64(16, "123456789abcdeX0"), 0u);
    // Leading zeros are digits like any other.
    EXPECT_EQ(parse_hex_u64(16, "00000000000000FF"), 0xFFull);
}

TEST_F(Names, Base64DecodesUntilTheFirstCharacterOutsideTheAlphabet) {
    Vector<uint8_t> out(memory_globals::get_system_allocator());
    auto text = [&out] { return std::string(out.begin(), out.end()); };
    // 8 characters decode to 6 bytes. Decoding stops at '=' or any character outside the alphabet,
    // keeping whole bytes only: "TW*Fu!" stops after "TW", whose 12 bits give the single byte 'M'.
    base64_decode(8, "TWFuTWFu", out);
    EXPECT_EQ(text(), "ManMan");
    base64_decode(4, "TWE=", out);
    EXPECT_EQ(text(), "Ma");
    base64_decode(8, "TQ==TWFu", out);
    EXPECT_EQ(text(), "M") << "stops at the padding";
    // '+' is 62 and '/' is 63, so the bits are 111110 111111 111110 111111, which regroup into the
    // bytes 0xFB, 0xFF and 0xBF.
    base64_decode(4, "+/+/", out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), (std::vector<uint8_t>{0xFB, 0xFF, 0xBF}));
    base64_decode(6, "TW*Fu!", out);
    EXPECT_EQ(text(), "M");
    base64_decode(0, "TWFu", out);
    EXPECT_TRUE(out.empty()) << "out is emptied first";
    out.deallocate();
}

TEST_F(Names, FileTimestampsFollowTheFile) {
    TempDir dir;
    std::string path = dir.write("stamp.bin", "abc");
    EXPECT_EQ(get_file_timestamp(dir.file("missing.bin").c_str()), 0u);
    EXPECT_EQ(get_file_timestamp(nullptr), 0u);

    // times[0] is the access time and times[1] the modification time. Only times[1] changes below
    // and the result follows it, so the stamp is the modification time in nanoseconds: 1000 s plus
    // 500 ns gives 1000000000500.
    struct timespec times[2] = {{1000, 500}, {1000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    uint64_t first = get_file_timestamp(path.c_str());
    EXPECT_EQ(first, 1000000000500ull);
    times[1] = {2000, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(get_file_timestamp(path.c_str()), 2000000000000ull);
    // A file stamped at the epoch still exists, so its stamp is not 0.
    times[1] = {0, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // A file stamped at the epoch would read 0, which is also the value for a missing file, so an
    // existing file is expected never to report 0.
    EXPECT_NE(get_file_timestamp(path.c_str()), 0u);
}

}  // namespace
}  // namespace vorn::test
