// OBJ, glTF and URDF files parsed in the model reader process: the parsed
// file is the one the same reader gives in the engine's process (the MTL
// libraries and buffer files the engine read for it included), the engine
// refuses a result whose counts do not hold, and a reader that crashes or
// passes a limit ends its file with a message naming the file and what it
// passed while the engine goes on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "assets/file_reader_request.h"
#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "importers/file_bundle.h"
#include "importers/gltf_file_data.h"
#include "importers/gltf_flat.h"
#include "importers/gltf_importer.h"
#include "importers/model_readers.h"
#include "importers/obj_file_data.h"
#include "importers/obj_flat.h"
#include "importers/obj_importer.h"
#include "importers/urdf_importer.h"
#include "importers/xml_flat.h"
#include "scene/scene_asset.h"
#include "tests/assets/reader_failure_cases.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/sanitizers.h"

namespace vorn::test {
namespace {

// An OBJ and the files beside it.
struct ModelReaderObjCase {
    const char* what;
    std::string obj;
    std::vector<std::pair<std::string, std::string>> beside;
};

// Builds an OBJ of one polygon: `corners` vertices spaced evenly round the unit circle at z = 0,
// then a single "f" line naming vertices 1 to `corners`, since OBJ counts vertices from 1. For
// corners = 4 the angles are 0, a quarter, a half and three quarters of a turn, and the face is "f
// 1 2 3 4". std::to_string writes each coordinate with six decimals.
std::string model_reader_face(uint32_t corners) {
    std::string text;
    for (uint32_t i = 0; i < corners; ++i) {
        // 6.283185307179586 is a full turn in radians, so corner i sits at i / corners of the
        // turn.
        const double angle = 6.283185307179586 * double(i) / double(corners);
        text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
    }
    text += "f";
    for (uint32_t i = 1; i <= corners; ++i) text += " " + std::to_string(i);
    return text + "\n";
}

// Each case is written to disk and parsed both in this process and in the reader process. The
// tests that pick a case by index depend on this order: 0 names two libraries, 1 names one library
// twice plus an absent one and one outside the directory.
std::vector<ModelReaderObjCase> model_reader_obj_cases() {
    // Four positions, three texture coordinates and one normal, shared by the faces each case
    // appends. The first face of case 0 uses all three index kinds, the second uses positions
    // only.
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";
    return {
        {"two libraries",
         "mtllib a.mtl\nmtllib sub/b.mtl\n" + quad + "o first\nusemtl Red\nf 1/1/1 2/2/1 3/3/1\no second\nusemtl Blue\nf 1 3 4\n",
         {{"a.mtl", "newmtl Red\nKd 1 0 0\nPr 0.25\nmap_Kd -s 2 2 1 red.png\n"},
          {"sub/b.mtl", "newmtl Blue\nKd 0 0 1\nd 0.5\nPm 1\nmap_Pm metal.png\n"}}},
        {"one library under two names and one missing",
         "mtllib a.mtl\nmtllib ./a.mtl absent.mtl\nmtllib ../outside.mtl\n" + quad + "usemtl Green\nf 1 2 3 4\n",
         {{"a.mtl", "newmtl Green\nKd 0 1 0\n"}}},
        {"vertex colours and a face past the library's corners", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n" +
                                                                      model_reader_face(300),
         {}},
        {"a library whose name a backslash joins", "mtllib my\\ lib.mtl\n" + quad + "usemtl Grey\nf 1 2 3\n",
         {{"my lib.mtl", "newmtl Grey\nKd 0.5 0.5 0.5\n"}}},
    };
}

// Fixture for the OBJ tests. The glTF and URDF fixtures derive from it, so its TearDown and saved
// limits hold for them too. `mDir`, `write`, `import_mesh`, `loaded` and `db` come from
// ImporterTest.
class ModelReader : public ImporterTest {
protected:
    // The tests change process-wide reader settings. This puts back the read-file kind,
    // reader-process parsing and the limits saved at construction, so a test that stops early on
    // an ASSERT cannot leave the next one with a failing reader.
    void TearDown() override {
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        decode_images_in_this_process(false);
        set_image_reader_limits(mSaved);
        ImporterTest::TearDown();
    }

    // The parsed file, here or in a reader process, and what was logged.
    ObjFileData* parse(const std::string& path, bool here, std::string& logged) {
        // `here` true parses in the engine's own process, false sends the file to the reader
        // process. The setting goes back to false right after the call, so later imports in the
        // test use the reader.
        decode_images_in_this_process(here);
        CaptureLogger log;
        AssetData payload;
        // The directory passed is mDir, so library and buffer names in the file are looked up
        // beside the test's files.
        const bool parsed = parse_obj_file(path.c_str(), mDir.path().c_str(), &payload);
        decode_images_in_this_process(false);
        logged = log.dump();
        // An EXPECT, because an ASSERT cannot return a value from this helper. Callers ASSERT on
        // the pointer instead. A null return means the parse failed, and the log is printed with
        // the failure.
        EXPECT_TRUE(parsed) << logged;
        // The caller owns the returned data and frees it with release().
        return parsed ? obj_data_from(payload) : nullptr;
    }

    // Frees through make_delete with the database's allocator. Every pointer parse() returns goes
    // back through here.
    void release(ObjFileData* data) { make_delete(db().allocator(), data); }

    // The mesh at path loaded while its reader fails as c makes it fail: the
    // file is left out, with a message naming it and what ended its reader;
    // the load done again works, the mesh it gives judged by loadsAgain.
    template <typename Check>
    void expect_failure_ends_the_file(const std::string& path, const ReaderFailureCase& c, Check loadsAgain) {
        // The limits and reader kind are set just for the first import, so only that load's reader
        // fails in the way `c` describes.
        set_image_reader_limits(reader_failure_limits(c));
        set_file_reader_test_kind(c.kind);
        CaptureLogger log;
        const AssetRef failed = import_mesh(path);
        // Restored before any check, so the second import below runs with a normal reader even
        // when an expectation has already failed.
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        set_image_reader_limits(mSaved);
        // get_asset still returns the failed entry, and its status must be anything but Ready.
        EXPECT_NE(db().get_asset(failed)->status, EAssetStatus::Ready) << "the file is left out";
        // The failed asset is released before the same path is imported again.
        db().release(failed, true);
        // Exactly one message names the file, so a failure is reported once, not once per retry or
        // per stage.
        EXPECT_EQ(log.count_containing("File " + path + " could not be read"), 1u) << log.dump();
        // `c.words` is the text the failure case expects to find in the message about what ended
        // the reader.
        EXPECT_GE(log.count_containing(c.words), 1u) << log.dump();
        const AssetRef again = import_mesh(path);
        // The second load must work. `loadsAgain` gets the mesh and judges what it holds.
        loadsAgain(loaded(again));
        db().release(again, true);
    }

    // Read when the fixture is built, before any test changes the limits. TearDown and the failure
    // helper both restore from it.
    ImageReaderLimits mSaved = image_reader_limits();
};

// tinyobj's types have no operator== for whole shapes or materials, so this compares field by
// field. The ASSERTs on sizes stop the loops before they index past the shorter side. Floats
// compare exactly, because both sides parse the same text with the same library.
void expect_same_obj(const ObjFileData& here, const ObjFileData& there) {
    EXPECT_EQ(here.attrib.vertices, there.attrib.vertices);
    EXPECT_EQ(here.attrib.normals, there.attrib.normals);
    EXPECT_EQ(here.attrib.texcoords, there.attrib.texcoords);
    EXPECT_EQ(here.attrib.colors, there.attrib.colors);
    ASSERT_EQ(here.shapes.size(), there.shapes.size());
    for (size_t s = 0; s < here.shapes.size(); ++s) {
        const tinyobj::mesh_t& a = here.shapes[s].mesh;
        const tinyobj::mesh_t& b = there.shapes[s].mesh;
        EXPECT_EQ(here.shapes[s].name, there.shapes[s].name);
        ASSERT_EQ(a.indices.size(), b.indices.size());
        // Each corner's three indices are checked on their own. A -1 on one side and a real index
        // on the other shows up as a mismatch here.
        for (size_t i = 0; i < a.indices.size(); ++i) {
            EXPECT_EQ(a.indices[i].vertex_index, b.indices[i].vertex_index);
            EXPECT_EQ(a.indices[i].normal_index, b.indices[i].normal_index);
            EXPECT_EQ(a.indices[i].texcoord_index, b.indices[i].texcoord_index);
        }
        EXPECT_EQ(a.num_face_vertices, b.num_face_vertices);
        EXPECT_EQ(a.material_ids, b.material_ids);
    }
    ASSERT_EQ(here.materials.size(), there.materials.size());
    for (size_t m = 0; m < here.materials.size(); ++m) {
        const tinyobj::material_t& a = here.materials[m];
        const tinyobj::material_t& b = there.materials[m];
        EXPECT_EQ(a.name, b.name);
        // memcmp checks the three diffuse floats bit for bit, so even a sign-of-zero difference
        // counts.
        EXPECT_EQ(0, std::memcmp(a.diffuse, b.diffuse, sizeof(a.diffuse)));
        EXPECT_EQ(a.dissolve, b.dissolve);
        EXPECT_EQ(a.roughness, b.roughness);
        EXPECT_EQ(a.metallic, b.metallic);
        EXPECT_EQ(a.diffuse_texname, b.diffuse_texname);
        EXPECT_EQ(a.metallic_texname, b.metallic_texname);
        // Of the texture options, only the diffuse scale is compared. Case 0 sets it with "-s 2 2
        // 1".
        EXPECT_EQ(0, std::memcmp(a.diffuse_texopt.scale, b.diffuse_texopt.scale, sizeof(a.diffuse_texopt.scale)));
    }
}

// Every case writes its side files and then model.obj under the same name, overwriting the
// previous case's OBJ. The two parses of that file must give the same data and the same log text.
TEST_F(ModelReader, AnObjParsedInTheReaderProcessIsTheOneParsedInTheEnginesProcess) {
    for (const ModelReaderObjCase& c : model_reader_obj_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, text] : c.beside) write(name, text);
        const std::string path = write("model.obj", c.obj);
        std::string hereLog, thereLog;
        ObjFileData* here = parse(path, true, hereLog);
        ObjFileData* there = parse(path, false, thereLog);
        ASSERT_NE(here, nullptr);
        ASSERT_NE(there, nullptr);
        // Keeps the comparison meaningful: two equally empty parses would match as well.
        EXPECT_FALSE(there->attrib.vertices.empty());
        expect_same_obj(*here, *there);
        // Compared byte for byte, so any warning the reader process words or orders differently
        // fails the case.
        EXPECT_EQ(hereLog, thereLog) << "the same warnings";
        release(here);
        release(there);
    }
}

// Case 0 in the reader process: the libraries the engine read for it must come back as materials.
// Their order follows the "mtllib" lines, so Red is 0 and Blue is 1.
TEST_F(ModelReader, TheLibrariesTheEngineReadReachTheMaterials) {
    const ModelReaderObjCase c = model_reader_obj_cases()[0];
    for (const auto& [name, text] : c.beside) write(name, text);
    std::string logged;
    ObjFileData* data = parse(write("model.obj", c.obj), false, logged);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->materials.size(), 2u);
    EXPECT_EQ(data->materials[0].name, "Red");
    // Pr in a.mtl is 0.25.
    EXPECT_EQ(data->materials[0].roughness, 0.25f);
    EXPECT_EQ(data->materials[0].metallic, -1.0f) << "a library without Pm keeps -1 there";
    EXPECT_EQ(data->materials[0].diffuse_texname, "red.png");
    // The "-s 2 2 1" option is parsed into the scale and stripped from the texture name at the
    // check above.
    EXPECT_EQ(data->materials[0].diffuse_texopt.scale[0], 2.0f);
    EXPECT_EQ(data->materials[1].name, "Blue");
    EXPECT_EQ(data->materials[1].dissolve, 0.5f);
    EXPECT_EQ(data->materials[1].metallic_texname, "metal.png");
    ASSERT_EQ(data->shapes.size(), 2u);
    // Shape "second" has one face, and "usemtl Blue" gives it material 1.
    EXPECT_EQ(data->shapes[1].mesh.material_ids, std::vector<int>{1});
    release(data);

    // Case 1 names a.mtl as "a.mtl" and as "./a.mtl", and also names absent.mtl and
    // ../outside.mtl.
    const ModelReaderObjCase missing = model_reader_obj_cases()[1];
    for (const auto& [name, text] : missing.beside) write(name, text);
    data = parse(write("missing.obj", missing.obj), false, logged);
    ASSERT_NE(data, nullptr);
    // Only Green is loaded. absent.mtl adds nothing, and nothing is asserted about it here.
    ASSERT_EQ(data->materials.size(), 1u) << "a library named twice is read once";
    EXPECT_NE(logged.find("Material file [ ../outside.mtl ] is outside the OBJ file's directory"), std::string::npos)
        << logged;
    release(data);
}

// The engine keeps only a result whose counts hold against its bytes.
TEST_F(ModelReader, TheEngineRefusesAnObjResultWhoseCountsDoNotHold) {
    const ModelReaderObjCase c = model_reader_obj_cases()[0];
    for (const auto& [name, text] : c.beside) write(name, text);
    // The reader's own flat result, from a bundle of the file alone: it asks
    // for the libraries.
    Vector<uint8_t> flat(memory_globals::get_system_allocator());
    VectorFlatSink sink(flat, 1u << 20);
    FileReaderRefusal refusal;
    // A one-entry bundle built by hand. An 8-byte header of two uint32 values (the mark and the
    // entry count 1), then one 32-byte record of four uint64 values: 0, 40, 40 and the text's
    // length. The text follows at byte 40, which is 8 + 32.
    const std::string bundle = [&] {
        // mark, count, one record (kind, name length, name offset, offset, size), then the text
        std::string b(8 + 32, '\0');
        // The mark is copied as given. The entry count is 1, for the OBJ alone.
        const uint32_t header[2] = {0x4C424656, 1};
        std::memcpy(b.data(), header, 8);
        const uint64_t record[4] = {0, 40, 40, c.obj.size()};
        std::memcpy(b.data() + 8, record, 32);
        return b + c.obj;
    }();
    // The bundle holds no libraries, so the reader cannot read them and must list them in its
    // result instead.
    ASSERT_TRUE(write_obj_flat(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size(), sink, refusal))
        << refusal.reason;
    ObjFlatOutcome outcome;
    ObjFileData data(memory_globals::get_system_allocator());
    ASSERT_TRUE(read_obj_flat(flat.data(), flat.size(), outcome, data));
    // Names are listed in the order of the "mtllib" lines, as written.
    EXPECT_EQ(outcome.missing, (std::vector<std::string>{"a.mtl", "sub/b.mtl"}));

    // Each damage overwrites `value` at byte `at` of a fresh copy: 4 bytes at offset 0, 8 bytes
    // anywhere else.
    struct Damage {
        const char* what;
        size_t at;
        uint64_t value;
    } damages[] = {
        {"a state of its own", 0, 7},
        {"more names than the bytes hold", 4, 1000},
        {"no names", 4, 0},
        {"a name longer than the bytes", 12, 1u << 20},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A new copy for every damage, so each one changes a single field of an otherwise valid
        // result.
        std::vector<uint8_t> bytes(flat.begin(), flat.end());
        std::memcpy(bytes.data() + d.at, &d.value, d.at == 0 ? 4 : 8);
        EXPECT_FALSE(read_obj_flat(bytes.data(), bytes.size(), outcome, data));
    }
    // The length must match exactly: a result one byte short, or one byte long, is refused.
    EXPECT_FALSE(read_obj_flat(flat.data(), flat.size() - 1, outcome, data)) << "cut short";
    std::vector<uint8_t> longer(flat.begin(), flat.end());
    longer.push_back(0);
    EXPECT_FALSE(read_obj_flat(longer.data(), longer.size(), outcome, data)) << "bytes past its end";

    // A bundle whose record points past its bytes is refused by the reader.
    std::string broken = bundle;
    const uint64_t past = 1u << 30;
    std::memcpy(broken.data() + 8 + 24, &past, 8);
    // The sink is emptied before the write, and the refusal's reason must say the bundle is
    // malformed.
    flat.clear();
    EXPECT_FALSE(write_obj_flat(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), sink, refusal));
    EXPECT_NE(std::string(refusal.reason).find("malformed bundle"), std::string::npos) << refusal.reason;
}

// The libraries an OBJ's lines name are asked for before it is parsed, all
// in one answer, as the library reads its "mtllib" lines: after blanks, at
// any line ending, and nowhere else.
TEST_F(ModelReader, TheReaderAsksForTheLibrariesItsLinesNameInOneAnswer) {
    // `asked` is the exact, ordered list the reader must report as missing for that text.
    struct Case {
        const char* what;
        std::string obj;
        std::vector<std::string> asked;
    };
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // A word counts only at the start of a line or after blanks there, and only when followed by a
    // blank. "o mtllib", "xmtllib", "mtllibs" and a bare "mtllib" ask for nothing. The NUL string
    // is built with its length, 30, so the embedded NUL and the text after it survive. The NUL
    // ends its line, so a.mtl is not asked for, while the next line's b.mtl is.
    const Case cases[] = {
        {"lines of each ending, after blanks", "mtllib a.mtl\r\n \t mtllib b.mtl c.mtl\rmtllib d.mtl\n" + triangle,
         {"a.mtl", "b.mtl", "c.mtl", "d.mtl"}},
        {"a name a backslash joins, and one at the end of the text", triangle + "mtllib my\\ lib.mtl e.mtl",
         {"my lib.mtl", "e.mtl"}},
        {"the word inside a line, or run on", "o mtllib a.mtl\nxmtllib b.mtl\nmtllibs c.mtl\nmtllib\n" + triangle,
         {}},
        {"after a NUL, the line's text has ended", std::string("o x\0mtllib a.mtl\nmtllib b.mtl\n", 30) + triangle,
         {"b.mtl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same one-entry bundle layout as in the test before, rebuilt for each case's text.
        std::string bundle(8 + 32, '\0');
        const uint32_t header[2] = {0x4C424656, 1};
        std::memcpy(bundle.data(), header, 8);
        const uint64_t record[4] = {0, 40, 40, c.obj.size()};
        std::memcpy(bundle.data() + 8, record, 32);
        bundle += c.obj;
        Vector<uint8_t> flat(memory_globals::get_system_allocator());
        VectorFlatSink sink(flat, 1u << 20);
        FileReaderRefusal refusal;
        ASSERT_TRUE(write_obj_flat(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size(), sink, refusal))
            << refusal.reason;
        ObjFlatOutcome outcome;
        ObjFileData data(memory_globals::get_system_allocator());
        ASSERT_TRUE(read_obj_flat(flat.data(), flat.size(), outcome, data));
        // Compared as an ordered vector, so names must come out in the order the lines give them.
        EXPECT_EQ(outcome.missing, c.asked);
    }
}

// Runs each failure case against OBJ case 0. Cases not marked `underAsan` are skipped in an ASan
// build. After every failure the reload must still give the two materials.
TEST_F(ModelReader, AReaderThatFailsOnAnObjEndsItNamingTheFileAndTheNextLoadWorks) {
    const ModelReaderObjCase fixture = model_reader_obj_cases()[0];
    for (const auto& [name, text] : fixture.beside) write(name, text);
    const std::string path = write("model.obj", fixture.obj);
    for (const ReaderFailureCase& c : reader_failure_cases()) {
        if (VORN_TEST_ASAN && !c.underAsan) continue;
        SCOPED_TRACE(c.what);
        expect_failure_ends_the_file(path, c, [](const MeshAsset& mesh) {
            EXPECT_EQ(mesh.materials.size(), 2u) << "the engine goes on";
        });
    }
    // The model reader program must map to some process other than -1, and not to the process of
    // the image reader server.
    EXPECT_NE(reader_server_process(model_reader_program()), -1);
    EXPECT_NE(reader_server_process(model_reader_program()), image_reader_server_process())
        << "the model readers have a server of their own";
}

// An everyday file still loads: an OBJ of a 400 x 400 grid (about 9 MB of
// text, 318,402 triangles) with its library.
TEST_F(ModelReader, ALargeObjLoads) {
    // 400 x 400 = 160,000 vertices and 399 x 399 = 159,201 quads. Each quad yields two triangles,
    // 318,402 in all.
    constexpr uint32_t kSide = 400;
    std::string text = "mtllib grid.mtl\n";
    // Reserving 10 MiB keeps the roughly 9 MB of appends from reallocating over and over.
    text.reserve(10u << 20);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0.5\n";
    text += "usemtl Grid\n";
    for (uint32_t y = 0; y + 1 < kSide; ++y)
        for (uint32_t x = 0; x + 1 < kSide; ++x) {
            // OBJ counts from 1, hence the + 1. At x = 0, y = 0 this writes "f 1 2 402 401": this
            // row's two corners, then the two above them.
            const uint32_t a = y * kSide + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + kSide + 1) + " " +
                    std::to_string(a + kSide) + "\n";
        }
    write("grid.mtl", "newmtl Grid\nKd 0.2 0.4 0.6\n");
    const AssetRef ref = import_mesh(write("grid.obj", text));
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), kSide * kSide);
    // The quads come back as triangles: 3 x 2 x 399 x 399 = 955,206 indices.
    EXPECT_EQ(mesh.indices.size(), 3u * 2u * (kSide - 1) * (kSide - 1));
    EXPECT_EQ(mesh.materials.size(), 1u);
    db().release(ref, true);
}

// A glTF model and the files beside it.
struct ModelReaderGltfCase {
    // `name` is the file name written in the directory. It also sets the extension, .gltf or .glb.
    const char* what;
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> beside;
};

// The model every glTF case shares: one mesh of four vertices and two triangles, one node placing
// it with a translation, a scene naming that node, one material with anisotropy, and a texture of
// image 0. Each case adds the image itself, so it can live in a file, a GLB chunk or a data URI.
GltfFile model_reader_gltf() {
    GltfFile f;
    // Positions (0,0,0), (1,0,0), (0,1,0) and (1,1,0), all normals +z, and triangles 0 1 2 and 2 1
    // 3.
    const int mesh = f.add_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 2, 1, 3}, 0);
    f.scenes.push_back("{\"nodes\":[" + std::to_string(f.add_node(mesh, "\"translation\": [1, 2, 3]")) + "]}");
    f.materials.push_back(R"({"name":"Brushed","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1],"metallicFactor":0.75,)"
                          R"("baseColorTexture":{"index":0}},"extensions":{"KHR_materials_anisotropy":{"anisotropyStrength":0.5,)"
                          R"("anisotropyRotation":1.5707963}}})");
    f.textures.push_back(R"({"source":0})");
    f.extra = "\"scene\": 0";
    return f;
}

std::vector<ModelReaderGltfCase> model_reader_gltf_cases() {
    // A small 4 x 4 PNG from gradient_rgba8 serves as the image in every case.
    const Bytes pngBytes = encode_png(4, 4, 4, gradient_rgba8(4, 4).data());
    const std::string png(pngBytes.begin(), pngBytes.end());
    std::vector<ModelReaderGltfCase> cases;
    {
        GltfFile f = model_reader_gltf();
        f.images.push_back(R"({"uri":"albedo.png"})");
        cases.push_back({"a glTF with an external .bin", "external.gltf", f.json("external.bin"),
                         {{"external.bin", f.bin}, {"albedo.png", png}}});
        // The same buffer file by a second name, listed first: read once, its
        // bytes held by the buffer that names it last.
        std::string json = f.json("external.bin");
        const std::string buffers = "\"buffers\":[";
        // The entry goes right after "buffers":[, so the "./external.bin" buffer becomes the first
        // in the array. Its byteLength is the real file's size.
        json.insert(json.find(buffers) + buffers.size(), "{\"byteLength\":" + std::to_string(f.bin.size()) + ",\"uri\":\"./external.bin\"},");
        cases.push_back({"one buffer file under two names", "twice.gltf", json, {{"external.bin", f.bin}, {"albedo.png", png}}});
    }
    {
        GltfFile f = model_reader_gltf();
        // The PNG's bytes go into a buffer view, so a GLB carries the image in its BIN chunk.
        const int view = f.add_view(png.data(), png.size());
        f.images.push_back("{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\"}");
        cases.push_back({"a GLB with its image in its BIN chunk", "model.glb", f.glb(), {}});
    }
    {
        GltfFile f = model_reader_gltf();
        // The image and the buffer are both embedded as base64 data URIs, so this case has no side
        // files.
        f.images.push_back("{\"uri\":\"data:image/png;base64," + base64(std::vector<uint8_t>(png.begin(), png.end())) + "\"}");
        std::string json = f.json("data:application/octet-stream;base64," +
                                  base64(std::vector<uint8_t>(f.bin.begin(), f.bin.end())));
        cases.push_back({"a glTF of data URIs", "inline.gltf", json, {}});
    }
    return cases;
}

// The bytes each view of the model reaches: what the importer reads,
// wherever the buffers hold them.
std::vector<std::string> model_reader_view_bytes(const tinygltf::Model& model) {
    std::vector<std::string> views;
    for (const tinygltf::BufferView& view : model.bufferViews) {
        // at() throws rather than reading past the array when a view names a buffer that does not
        // exist.
        const std::vector<unsigned char>& data = model.buffers.at(size_t(view.buffer)).data;
        EXPECT_LE(view.byteOffset + view.byteLength, data.size());
        if (view.byteOffset + view.byteLength > data.size()) return views;
        views.emplace_back(reinterpret_cast<const char*>(data.data()) + view.byteOffset, view.byteLength);
    }
    return views;
}

// Compares only the parts the importer reads. ASSERTs on each count keep the index loops inside
// both models.
void expect_same_gltf(const tinygltf::Model& here, const tinygltf::Model& there) {
    EXPECT_EQ(model_reader_view_bytes(here), model_reader_view_bytes(there));
    ASSERT_EQ(here.meshes.size(), there.meshes.size());
    for (size_t m = 0; m < here.meshes.size(); ++m) {
        ASSERT_EQ(here.meshes[m].primitives.size(), there.meshes[m].primitives.size());
        for (size_t p = 0; p < here.meshes[m].primitives.size(); ++p) {
            EXPECT_EQ(here.meshes[m].primitives[p].attributes, there.meshes[m].primitives[p].attributes);
            EXPECT_EQ(here.meshes[m].primitives[p].indices, there.meshes[m].primitives[p].indices);
            EXPECT_EQ(here.meshes[m].primitives[p].material, there.meshes[m].primitives[p].material);
        }
    }
    ASSERT_EQ(here.accessors.size(), there.accessors.size());
    for (size_t a = 0; a < here.accessors.size(); ++a) {
        EXPECT_EQ(here.accessors[a].bufferView, there.accessors[a].bufferView);
        EXPECT_EQ(here.accessors[a].count, there.accessors[a].count);
        EXPECT_EQ(here.accessors[a].componentType, there.accessors[a].componentType);
        EXPECT_EQ(here.accessors[a].type, there.accessors[a].type);
    }
    ASSERT_EQ(here.nodes.size(), there.nodes.size());
    for (size_t n = 0; n < here.nodes.size(); ++n) {
        EXPECT_EQ(here.nodes[n].mesh, there.nodes[n].mesh);
        EXPECT_EQ(here.nodes[n].translation, there.nodes[n].translation);
    }
    ASSERT_EQ(here.materials.size(), there.materials.size());
    for (size_t m = 0; m < here.materials.size(); ++m) {
        EXPECT_EQ(here.materials[m].name, there.materials[m].name);
        EXPECT_EQ(here.materials[m].pbrMetallicRoughness.baseColorFactor, there.materials[m].pbrMetallicRoughness.baseColorFactor);
        EXPECT_EQ(here.materials[m].pbrMetallicRoughness.metallicFactor, there.materials[m].pbrMetallicRoughness.metallicFactor);
        // tinygltf's Value has ==, but gtest cannot print it, so the result is checked as a bool.
        // The whole anisotropy object must match.
        EXPECT_TRUE(here.materials[m].extensions == there.materials[m].extensions) << "the anisotropy extension whole";
    }
    ASSERT_EQ(here.images.size(), there.images.size());
    for (size_t i = 0; i < here.images.size(); ++i) EXPECT_EQ(here.images[i].uri, there.images[i].uri);
}

// Adds a glTF twin of parse() with the same here-or-reader switch. Data it returns is freed with
// destroy_gltf_file_data.
class ModelReaderGltf : public ModelReader {
protected:
    GltfFileData* parse_gltf(const std::string& path, bool here, std::string& logged) {
        decode_images_in_this_process(here);
        CaptureLogger log;
        AssetData payload;
        const bool parsed = parse_gltf_file(path.c_str(), mDir.path().c_str(), &payload);
        decode_images_in_this_process(false);
        logged = log.dump();
        EXPECT_TRUE(parsed) << logged;
        return parsed ? gltf_data_from(payload) : nullptr;
    }
};

TEST_F(ModelReaderGltf, AGltfParsedInTheReaderProcessIsTheOneParsedInTheEnginesProcess) {
    for (const ModelReaderGltfCase& c : model_reader_gltf_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.beside) write(name, bytes);
        const std::string path = write(c.name, c.bytes);
        std::string hereLog, thereLog;
        GltfFileData* here = parse_gltf(path, true, hereLog);
        GltfFileData* there = parse_gltf(path, false, thereLog);
        ASSERT_NE(here, nullptr);
        ASSERT_NE(there, nullptr);
        // The shared model has exactly one mesh.
        ASSERT_EQ(there->model->meshes.size(), 1u);
        // Every view lies inside its buffer in the reader's result. Otherwise
        // model_reader_view_bytes returns early and this count comes up short.
        EXPECT_EQ(model_reader_view_bytes(*there->model).size(), there->model->bufferViews.size());
        expect_same_gltf(*here->model, *there->model);
        // Only the number of embedded textures is compared, not their bytes.
        EXPECT_EQ(here->embeddedTextures.size(), there->embeddedTextures.size());
        EXPECT_EQ(hereLog, thereLog) << "the same warnings";
        destroy_gltf_file_data(here);
        destroy_gltf_file_data(there);
    }
}

// Each case goes through the full import. The mesh must have the four vertices and six indices,
// and one material whose metalness and anisotropy strength come from the JSON.
TEST_F(ModelReaderGltf, EachModelLoadsWithItsMaterialFromTheReadersParse) {
    for (const ModelReaderGltfCase& c : model_reader_gltf_cases()) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.beside) write(name, bytes);
        const AssetRef ref = import_mesh(write(c.name, c.bytes));
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(mesh.vertices.size(), 4u);
        EXPECT_EQ(mesh.indices.size(), 6u);
        ASSERT_EQ(mesh.materials.size(), 1u);
        const MaterialAsset& brushed = material(mesh.materials[0]);
        EXPECT_FLOAT_EQ(brushed.metalness, 0.75f);
        // The magnitude is checked, not the sign, so any sign the conversion gives passes.
        EXPECT_FLOAT_EQ(std::fabs(brushed.anisotropy), 0.5f) << "the extension's value came back whole";
        db().release(ref, true);
    }
}

// Every failure case runs against every glTF case. Cases marked `slow` run only on the first glTF
// case, which `first` tracks.
TEST_F(ModelReaderGltf, AReaderThatFailsOnAGltfEndsItNamingTheFileAndTheNextLoadWorks) {
    bool first = true;
    for (const ModelReaderGltfCase& fixture : model_reader_gltf_cases()) {
        for (const auto& [name, bytes] : fixture.beside) write(name, bytes);
        const std::string path = write(fixture.name, fixture.bytes);
        for (const ReaderFailureCase& c : reader_failure_cases()) {
            if ((VORN_TEST_ASAN && !c.underAsan) || (c.slow && !first)) continue;
            SCOPED_TRACE(std::string(c.what) + " on " + fixture.what);
            expect_failure_ends_the_file(path, c, [](const MeshAsset& mesh) {
                EXPECT_EQ(mesh.indices.size(), 6u) << "the engine goes on";
            });
        }
        // Set after the first case's failures have all run.
        first = false;
    }
}

// The engine keeps only a model whose counts, lengths and file entries hold
// against the bytes and the bundle it handed over.
TEST_F(ModelReaderGltf, TheEngineRefusesAGltfResultWhoseCountsDoNotHold) {
    const std::vector<ModelReaderGltfCase> cases = model_reader_gltf_cases();
    const ModelReaderGltfCase& external = cases[0];
    const std::string directory = mDir.path();
    const std::string binPath = directory + "/external.bin";
    const std::string& bin = external.beside[0].second;
    FileBundleEntry entries[2];
    // Entry 0's name is the directory. The .bin's name in entry 1 is the directory path plus
    // "/external.bin".
    entries[0].kind = 0;  // a text file
    entries[0].name = directory.data();
    entries[0].nameBytes = uint32_t(directory.size());
    entries[0].bytes = reinterpret_cast<const uint8_t*>(external.bytes.data());
    entries[0].size = external.bytes.size();
    entries[1].kind = uint32_t(EGltfFileAnswer::Bytes);
    entries[1].name = binPath.data();
    entries[1].nameBytes = uint32_t(binPath.size());
    entries[1].bytes = reinterpret_cast<const uint8_t*>(bin.data());
    entries[1].size = bin.size();
    Vector<uint8_t> bundle(memory_globals::get_system_allocator());
    ASSERT_TRUE(write_file_bundle(entries, 2, bundle));

    Vector<uint8_t> flat(memory_globals::get_system_allocator());
    VectorFlatSink sink(flat, 1u << 20);
    FileReaderRefusal refusal;
    ASSERT_TRUE(write_gltf_flat(bundle.data(), bundle.size(), sink, refusal)) << refusal.reason;
    GltfFlatOutcome outcome;
    tinygltf::Model model;
    ASSERT_TRUE(read_gltf_flat(flat.data(), flat.size(), 2, outcome, model)) << outcome.error;
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    // The buffer is reported as a reference to bundle entry 1 and its byte count, and the model's
    // own buffer stays empty.
    ASSERT_EQ(outcome.bufferFiles.size(), 1u) << "the buffer comes back as its file, not its bytes";
    EXPECT_EQ(outcome.bufferFiles[0].entry, 1u);
    EXPECT_EQ(outcome.bufferFiles[0].bytes, bin.size());
    EXPECT_TRUE(model.buffers.at(0).data.empty());
    EXPECT_EQ(model.meshes.size(), 1u);

    // The first run, of the model alone, asks for the buffer's file.
    Vector<uint8_t> alone(memory_globals::get_system_allocator());
    ASSERT_TRUE(write_file_bundle(entries, 1, alone));
    Vector<uint8_t> asks(memory_globals::get_system_allocator());
    VectorFlatSink askSink(asks, 1u << 20);
    ASSERT_TRUE(write_gltf_flat(alone.data(), alone.size(), askSink, refusal)) << refusal.reason;
    ASSERT_TRUE(read_gltf_flat(asks.data(), asks.size(), 1, outcome, model));
    // With its buffer file absent, the run names that file by full path as missing.
    EXPECT_EQ(outcome.missing, std::vector<std::string>{binPath});

    // Each damage sets the length and entry count passed to the read, and writes `value` at `at`
    // only when it is nonzero. "Cut short" and "past the bundle" change no bytes. The second
    // passes entry count 1 while the result names entry 1, one past the last.
    struct Damage {
        const char* what;
        uint64_t size;        // of the bytes read
        uint32_t entryCount;  // the bundle's
        size_t at;            // a 32-bit field overwritten there, when value is set
        uint32_t value;
    } damages[] = {
        {"cut short", flat.size() - 1, 2, 0, 0},
        {"a state of its own", flat.size(), 2, 0, 7},
        {"a verdict neither yes nor no", flat.size(), 2, 4, 2},
        {"a file entry past the bundle", flat.size(), 1, 0, 0},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(flat.begin(), flat.end());
        if (d.value != 0) std::memcpy(bytes.data() + d.at, &d.value, 4);
        tinygltf::Model damaged;
        EXPECT_FALSE(read_gltf_flat(bytes.data(), d.size, d.entryCount, outcome, damaged));
    }
    // One extra byte at the end is refused as well.
    std::vector<uint8_t> longer(flat.begin(), flat.end());
    longer.push_back(0);
    tinygltf::Model longerModel;
    EXPECT_FALSE(read_gltf_flat(longer.data(), longer.size(), 2, outcome, longerModel)) << "bytes past its end";

    // A bundle whose first entry is no model's is refused by the reader.
    std::vector<uint8_t> broken(bundle.begin(), bundle.end());
    const uint32_t kind = 9;
    std::memcpy(broken.data() + 8, &kind, 4);
    EXPECT_FALSE(write_gltf_flat(broken.data(), broken.size(), sink, refusal));
    EXPECT_NE(std::string(refusal.reason).find("malformed bundle"), std::string::npos) << refusal.reason;
}

// An everyday file still loads: a GLB of a 256 x 256 grid with normals
// (about 2.8 MB).
TEST_F(ModelReaderGltf, AGlbOfAFewMegabytesLoads) {
    // 256 x 256 = 65,536 vertices and 255 x 255 x 6 = 390,150 indices. Positions and normals take
    // 786,432 bytes each, indices 1,560,600 bytes.
    constexpr uint32_t kSide = 256;
    std::vector<float> positions, normals;
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            positions.insert(positions.end(), {float(x), float(y), 0.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
        }
    for (uint32_t y = 0; y + 1 < kSide; ++y)
        for (uint32_t x = 0; x + 1 < kSide; ++x) {
            const uint32_t a = y * kSide + x;
            // Indices here count from 0, unlike the OBJ grid. Each quad is a, a+1, a+kSide, then
            // a+kSide, a+1, a+kSide+1.
            indices.insert(indices.end(), {a, a + 1, a + kSide, a + kSide, a + 1, a + kSide + 1});
        }
    GltfFile f;
    // add_mesh is given no material argument here.
    f.add_node(f.add_mesh(positions, normals, indices));
    const std::string glb = f.glb();
    // Guards the size this test exists for: the GLB must pass 2 MiB.
    ASSERT_GT(glb.size(), 2u << 20);
    const AssetRef ref = import_mesh(write("grid.glb", glb));
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), kSide * kSide);
    EXPECT_EQ(mesh.indices.size(), indices.size());
    db().release(ref, true);
}

// URDF robots, each with the parts of the format the import reads.
struct ModelReaderUrdfCase {
    const char* what;
    std::string text;
    // The number of instances the import must produce. Links without a visual, and links it
    // rejects, add none.
    uint32_t instances;  // what the import makes of it
};

// Case 0 has two visual links, one red with alpha 0.5 and one textured sphere. Its top-level grey
// material is never used. Case 1 has four mesh links, one of whose file names holds a NUL written
// by a character reference, leaving three instances. Case 2 chains four links, one with no visual,
// and its joint "back" closes a loop. Case 3 starts with a byte order mark, uses entities, gives a
// malformed origin, and has a nameless link, which yields nothing.
std::vector<ModelReaderUrdfCase> model_reader_urdf_cases() {
    const std::string box = "<geometry><box size=\"1 2 3\"/></geometry>";
    return {
        {"materials by colour and texture",
         "<?xml version=\"1.0\"?>\n<!-- an arm -->\n<robot name=\"painted\">"
         "<material name=\"grey\"><color rgba=\"0.5 0.5 0.5 1\"/></material>"
         "<link name=\"a\"><visual><material name=\"red\"><color rgba=\"1 0 0 0.5\"/></material>" + box +
             "</visual></link>"
             "<link name=\"b\"><visual><material name=\"t\"><texture filename=\"package://arm/textures/b%20c.png\"/>"
             "<color rgba=\"0 1 0 1\"/></material><geometry><sphere radius=\"0.25\"/></geometry></visual></link></robot>",
         2},
        {"meshes by package:// and relative names and file URIs",
         "<robot name=\"meshes\"><link name=\"p\"><visual><geometry><mesh filename=\"package://arm/meshes/p.stl\" "
         "scale=\"0.001 0.001 0.001\"/></geometry></visual></link>"
         "<link name=\"r\"><visual><origin xyz=\"0 0 1\" rpy=\"0 0.5 0\"/><geometry><mesh filename=\"meshes/r.obj\"/>"
         "</geometry></visual></link>"
         "<link name=\"f\"><visual><geometry><mesh filename=\"file:///robots/a%20b.stl\"/></geometry></visual></link>"
         "<link name=\"nul\"><visual><geometry><mesh filename=\"m.stl&#0;../x.stl\"/></geometry></visual></link></robot>",
         3},
        {"joints in a chain and a tree, one closing a loop",
         "<robot name=\"chain\"><link name=\"base\"><visual><geometry><cylinder length=\"0.2\" radius=\"0.1\"/>"
         "</geometry></visual></link><link name=\"upper\"><visual>" + box + "</visual></link><link name=\"wrist\"/>"
         "<link name=\"hand\"><visual><origin rpy=\"1.57 0 0\"/>" + box + "</visual></link>"
         "<joint name=\"shoulder\" type=\"revolute\"><parent link=\"base\"/><child link=\"upper\"/>"
         "<origin xyz=\"0 0 0.2\" rpy=\"0 0.5 0\"/><axis xyz=\"0 1 0\"/></joint>"
         "<joint name=\"elbow\"><parent link=\"upper\"/><child link=\"wrist\"/><origin xyz=\"0.3 0 0\"/></joint>"
         "<joint name=\"hand_joint\"><parent link=\"wrist\"/><child link=\"hand\"/><origin xyz=\"0 0 0.1\" rpy=\"0 0 1\"/>"
         "</joint><joint name=\"back\"><parent link=\"hand\"/><child link=\"base\"/></joint></robot>",
         3},
        {"a byte order mark, entities and malformed numbers",
         "\xEF\xBB\xBF<robot name=\"&amp;&lt;&#x41;\"><link name=\"l&#x41;\"><visual><origin xyz=\"1 x 2\"/>" + box +
             "</visual></link><link><visual>" + box + "</visual></link></robot>",
         1},
    };
}

// Fixture for the URDF tests. Unlike OBJ and glTF, the robot's text is passed to the parser
// directly.
class ModelReaderUrdf : public ModelReader {
protected:
    // The robot, parsed here or in a reader process, and what was logged.
    bool parse_urdf(const std::string& text, bool here, SceneAsset& scene, std::string& logged, const char* name = nullptr) {
        decode_images_in_this_process(here);
        CaptureLogger log;
        // "robots" becomes the scene's root folder. `name` is the file name the parser's messages
        // use, or null.
        const bool parsed = parse_urdf_scene(text.data(), uint32_t(text.size()), "robots", &scene, nullptr, name);
        decode_images_in_this_process(false);
        logged = log.dump();
        return parsed;
    }

    // An id of 0 maps to "" without a cache lookup, as does a missing entry, so a check on an
    // absent name compares against "" and does not crash.
    static std::string text_of(uint64_t id) {
        const char* text = id != 0 ? StringCache::get_instance()->get(id) : nullptr;
        return text != nullptr ? text : "";
    }

    // The reader's flat tree of the text, made here.
    static std::vector<uint8_t> flat_tree(const std::string& text) {
        Vector<uint8_t> flat(memory_globals::get_system_allocator());
        VectorFlatSink sink(flat, 1u << 20);
        FileReaderRefusal refusal;
        EXPECT_TRUE(write_xml_flat(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sink, refusal)) << refusal.reason;
        return std::vector<uint8_t>(flat.begin(), flat.end());
    }
};

// A mesh URI is compared only when both are meshes, and a primitive kind only when both are
// primitives. A type mismatch already fails the check on type.
void expect_same_urdf_instance(const InstanceAsset& a, const InstanceAsset& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.scale, b.scale);
    if (a.type == EInstanceType::Mesh && b.type == EInstanceType::Mesh) {
        EXPECT_EQ(a.mesh().uri, b.mesh().uri);
    }
    if (a.type == EInstanceType::Primitive && b.type == EInstanceType::Primitive) {
        EXPECT_EQ(a.primitive().type, b.primitive().type);
    }
    EXPECT_EQ(a.matOverride.properties, b.matOverride.properties);
    EXPECT_EQ(a.matOverride.albedoColor, b.matOverride.albedoColor);
    EXPECT_EQ(a.matOverride.albedoTexture, b.matOverride.albedoTexture);
}

// Both parses must succeed and give the case's instance count. Instances, root folder and logs
// must all match, one index at a time.
TEST_F(ModelReaderUrdf, AUrdfParsedInTheReaderProcessIsTheOneParsedInTheEnginesProcess) {
    for (const ModelReaderUrdfCase& c : model_reader_urdf_cases()) {
        SCOPED_TRACE(c.what);
        SceneAsset here(db().allocator()), there(db().allocator());
        std::string hereLog, thereLog;
        ASSERT_TRUE(parse_urdf(c.text, true, here, hereLog)) << hereLog;
        ASSERT_TRUE(parse_urdf(c.text, false, there, thereLog)) << thereLog;
        ASSERT_EQ(there.instanceArray.size(), c.instances) << thereLog;
        ASSERT_EQ(here.instanceArray.size(), there.instanceArray.size());
        for (uint32_t i = 0; i < there.instanceArray.size(); ++i) {
            SCOPED_TRACE(i);
            expect_same_urdf_instance(here.instanceArray[i], there.instanceArray[i]);
        }
        EXPECT_EQ(here.rootFolder, there.rootFolder);
        EXPECT_EQ(hereLog, thereLog) << "the same warnings";
    }
}

// What the reader's tree carries reaches the scene: names, file names with
// their escapes, colours, textures and the joints' poses.
TEST_F(ModelReaderUrdf, TheReadersTreeCarriesEveryPartTheImportReads) {
    const std::vector<ModelReaderUrdfCase> cases = model_reader_urdf_cases();
    std::string logged;
    SceneAsset painted(db().allocator());
    ASSERT_TRUE(parse_urdf(cases[0].text, false, painted, logged)) << logged;
    ASSERT_EQ(painted.instanceArray.size(), 2u);
    EXPECT_EQ(text_of(painted.instanceArray[0].name), "a");
    // Link a's red, with its 0.5 alpha.
    EXPECT_EQ(painted.instanceArray[0].matOverride.albedoColor, (float4{1, 0, 0, 0.5f}));
    EXPECT_EQ(text_of(painted.instanceArray[1].matOverride.albedoTexture), "arm/textures/b%20c.png");
    // The sphere's radius of 0.25 becomes a uniform scale.
    EXPECT_EQ(painted.instanceArray[1].scale, (float3{0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(text_of(painted.rootFolder), "robots");

    SceneAsset meshes(db().allocator());
    ASSERT_TRUE(parse_urdf(cases[1].text, false, meshes, logged)) << logged;
    ASSERT_EQ(meshes.instanceArray.size(), 3u);
    EXPECT_EQ(text_of(meshes.instanceArray[0].mesh().uri), "arm/meshes/p.stl");
    EXPECT_EQ(text_of(meshes.instanceArray[1].mesh().uri), "meshes/r.obj");
    EXPECT_EQ(text_of(meshes.instanceArray[2].mesh().uri), "/robots/a b.stl");
    EXPECT_NE(logged.find("Link nul names its mesh \"m.stl\\u0000...\""), std::string::npos)
        << "the NUL a character reference wrote came through: " << logged;

    SceneAsset chain(db().allocator());
    ASSERT_TRUE(parse_urdf(cases[2].text, false, chain, logged)) << logged;
    // The loop is refused with a warning, and the three visual links are still imported.
    EXPECT_NE(logged.find("Joint back would close a kinematic loop"), std::string::npos) << logged;
    ASSERT_EQ(chain.instanceArray.size(), 3u);
    // upper hangs 0.2 above base (URDF z, engine y).
    EXPECT_NEAR(chain.instanceArray[1].position.y, 0.2f, 1e-5f);
}

// The engine imports only a tree whose counts, offsets and links hold
// against its bytes.
TEST_F(ModelReaderUrdf, TheEngineRefusesAUrdfTreeWhoseCountsDoNotHold) {
    // Elements: 0 robot, 1 link a, 2 visual, 3 geometry, 4 box, 5 link b.
    const std::string text =
        "<robot name=\"r\"><link name=\"a\"><visual><geometry><box size=\"1 1 1\"/></geometry></visual></link>"
        "<link name=\"b\"/></robot>";
    // In this text the attributes are robot's, link a's and link b's name plus the box's size: the
    // four the header must report.
    const std::vector<uint8_t> flat = flat_tree(text);
    XmlFlatTree tree;
    ASSERT_TRUE(tree.init(flat.data(), flat.size()));
    EXPECT_EQ(tree.element_count(), 6u);
    {
        SceneAsset scene(db().allocator());
        // Only link a has a visual, so one instance.
        ASSERT_TRUE(import_urdf_tree(flat.data(), flat.size(), ".", &scene));
        EXPECT_EQ(scene.instanceArray.size(), 1u);
    }
    XmlFlatHeader header;
    std::memcpy(&header, flat.data(), sizeof(header));
    ASSERT_EQ(header.attributeCount, 4u);
    // Element records start right after the header, and attribute records right after the six
    // elements.
    const size_t element = sizeof(XmlFlatHeader);
    const size_t attribute = element + 6 * sizeof(XmlFlatElement);
    // Byte offset of `field` within element `index`'s record.
    auto at_element = [&](uint32_t index, size_t field) { return element + index * sizeof(XmlFlatElement) + field; };
    // Each damage overwrites one 4- or 8-byte field of an otherwise valid tree. For example, "a
    // parent after its child" writes 2 into link a's (element 1) field at 16, pointing it at
    // visual, which comes after it. "A sibling of another parent" points visual (element 2), under
    // link a, at link b (element 5), which sits under robot.
    struct Damage {
        const char* what;
        size_t at;
        uint64_t value;
        uint32_t bytes;  // 4 or 8
    } damages[] = {
        {"a mark of its own", 0, 7, 4},
        {"more elements than the bytes hold", 4, 7, 4},
        {"no elements, the bytes left over", 4, 0, 4},
        {"fewer attributes than there are", 8, 3, 4},
        {"a reserved field set", 12, 1, 4},
        {"a string area longer than the bytes", 16, header.stringBytes + 1, 8},
        {"a name past the string area", at_element(0, 0), header.stringBytes, 8},
        {"a name without its NUL", at_element(0, 8), 6, 8},
        {"a length past the string area", at_element(1, 8), UINT64_MAX, 8},
        {"the first element under a parent", at_element(0, 16), 0, 4},
        {"a parent after its child", at_element(1, 16), 2, 4},
        {"a first child pointing back", at_element(1, 20), 0, 4},
        {"a first child of another parent", at_element(1, 20), 3, 4},
        {"a sibling that is itself", at_element(1, 24), 1, 4},
        {"a sibling of another parent", at_element(2, 24), 5, 4},
        {"a sibling past the elements", at_element(1, 24), 6, 4},
        {"attributes past the records", at_element(0, 32), 5, 4},
        {"a first attribute past the records", at_element(5, 28), 5, 4},
        {"an element's reserved field set", at_element(3, 36), 1, 4},
        {"an attribute's value past the area", attribute + 16, header.stringBytes, 8},
        {"an attribute's name without its NUL", attribute + 8, 0, 8},
    };
    // Each damaged tree must fail init, and fail import_urdf_tree with exactly one message naming
    // damaged.urdf. The scene must be left with no instances and no root folder.
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes = flat;
        std::memcpy(bytes.data() + d.at, &d.value, d.bytes);
        EXPECT_FALSE(tree.init(bytes.data(), bytes.size()));
        SceneAsset scene(db().allocator());
        CaptureLogger log;
        EXPECT_FALSE(import_urdf_tree(bytes.data(), bytes.size(), ".", &scene, nullptr, "damaged.urdf"));
        EXPECT_EQ(log.count_containing("its reader handed back a malformed parse tree for damaged.urdf"), 1u) << log.dump();
        EXPECT_EQ(scene.instanceArray.size(), 0u);
        EXPECT_EQ(scene.rootFolder, 0u);
    }
    // As with the OBJ and glTF results, the length must match exactly, and a null, empty buffer is
    // refused.
    EXPECT_FALSE(tree.init(flat.data(), flat.size() - 1)) << "cut short";
    std::vector<uint8_t> longer = flat;
    longer.push_back(0);
    EXPECT_FALSE(tree.init(longer.data(), longer.size())) << "bytes past its end";
    EXPECT_FALSE(tree.init(nullptr, 0));

    // A tree past the room it was given is the reader's refusal.
    Vector<uint8_t> small(memory_globals::get_system_allocator());
    // Room one byte short of the tree this text makes, so the reader must refuse. The refusal's
    // reason names the room.
    VectorFlatSink sink(small, flat.size() - 1);
    FileReaderRefusal refusal;
    EXPECT_FALSE(write_xml_flat(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sink, refusal));
    EXPECT_NE(std::string(refusal.reason).find("passes the room its load has left"), std::string::npos) << refusal.reason;
}

// Case 2 on disk as arm.urdf, parsed under every failure case with its path, so the messages name
// the file. The limits and kind are restored before the checks, so the parse that follows runs
// normally.
TEST_F(ModelReaderUrdf, AReaderThatFailsOnAUrdfEndsItNamingTheFileAndTheNextLoadWorks) {
    const ModelReaderUrdfCase fixture = model_reader_urdf_cases()[2];
    const std::string path = write("arm.urdf", fixture.text);
    for (const ReaderFailureCase& c : reader_failure_cases()) {
        if (VORN_TEST_ASAN && !c.underAsan) continue;
        SCOPED_TRACE(c.what);
        set_image_reader_limits(reader_failure_limits(c));
        set_file_reader_test_kind(c.kind);
        SceneAsset failed(db().allocator());
        std::string logged;
        EXPECT_FALSE(parse_urdf(fixture.text, false, failed, logged, path.c_str()));
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        set_image_reader_limits(mSaved);
        EXPECT_EQ(failed.instanceArray.size(), 0u) << "the robot is left out";
        EXPECT_NE(logged.find("File " + path + " could not be read"), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.words), std::string::npos) << logged;
        EXPECT_NE(logged.find("The urdf file could not be imported"), std::string::npos) << logged;
        // urdf_last_error keeps the words of the failure, and the successful parse after it must
        // clear them to "".
        EXPECT_NE(std::string(urdf_last_error()).find(c.words), std::string::npos) << urdf_last_error();
        SceneAsset again(db().allocator());
        EXPECT_TRUE(parse_urdf(fixture.text, false, again, logged, path.c_str())) << logged;
        EXPECT_EQ(again.instanceArray.size(), fixture.instances) << "the engine goes on";
        EXPECT_STREQ(urdf_last_error(), "");
    }
}

// An everyday robot still loads: 6,000 links, each with a mesh, a colour
// and a joint onto the one before it (about 3 MB of text).
TEST_F(ModelReaderUrdf, ALargeUrdfLoads) {
    // Every link has a visual mesh at 0.001 scale, a colour, and a collision and an inertial
    // element. Only visuals become instances, so the count is exactly kLinks.
    constexpr uint32_t kLinks = 6000;
    std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"large\">\n";
    // About 3 MB of text, and 4 MiB reserved ahead.
    text.reserve(4u << 20);
    for (uint32_t i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        text += "  <link name=\"link_" + n + "\">\n    <visual>\n      <origin xyz=\"0 0 0.05\" rpy=\"0 0 0\"/>\n"
                "      <geometry><mesh filename=\"package://large/meshes/part_" + n +
                ".stl\" scale=\"0.001 0.001 0.001\"/></geometry>\n"
                "      <material name=\"m" + n + "\"><color rgba=\"0.2 0.4 0.6 1\"/></material>\n    </visual>\n"
                "    <collision><geometry><box size=\"0.1 0.1 0.1\"/></geometry></collision>\n"
                "    <inertial><mass value=\"1\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial>\n"
                "  </link>\n";
        // Link 0 is the root. Each later link hangs from the one before it, 1 along URDF x.
        if (i > 0)
            text += "  <joint name=\"joint_" + n + "\" type=\"revolute\"><parent link=\"link_" + std::to_string(i - 1) +
                    "\"/><child link=\"link_" + n + "\"/><origin xyz=\"1 0 0\"/><axis xyz=\"0 0 1\"/>"
                    "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n";
    }
    text += "</robot>\n";
    // Guards the size this test exists for: the text must pass 2 MiB.
    ASSERT_GT(text.size(), 2u << 20);
    SceneAsset scene(db().allocator());
    std::string logged;
    ASSERT_TRUE(parse_urdf(text, false, scene, logged, "large.urdf")) << logged;
    ASSERT_EQ(scene.instanceArray.size(), kLinks);
    EXPECT_EQ(text_of(scene.instanceArray[kLinks - 1].mesh().uri), "large/meshes/part_" + std::to_string(kLinks - 1) + ".stl");
    // Link k sits k along URDF x (engine z), its visual 0.05 up (engine y).
    EXPECT_NEAR(scene.instanceArray[kLinks - 1].position.z, float(kLinks - 1), 1e-3f * kLinks);
    // The visual origin's 0.05 up URDF z comes out as engine y, on top of the 5,999 along engine z
    // that the chain adds. That sum gets a tolerance of 6, a thousandth per link.
    EXPECT_NEAR(scene.instanceArray[kLinks - 1].position.y, 0.05f, 1e-4f);
}

}  // namespace
}  // namespace vorn::test
