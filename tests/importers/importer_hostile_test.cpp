// Damaged and hostile OBJ and glTF files: each load ends Ready with only what
// could be read safely, or Failed with a message; nothing crashes, nothing
// is left behind (the fixture checks the tracking allocator), and every run
// ends in bounded time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <random>

#include "assets/file_caps.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/fifo_watchdog.h"
#include "tests/support/memory_cap.h"

namespace vorn {
namespace {

using test::GltfFile;

// One triangle's positions, three corners of three floats each: (0,0,0), (1,0,0) and (0,1,0). As
// 32-bit floats they fill 36 bytes, which is why later cases place indices from byte 36 on.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// Fixture for the hostile-input tests; survive() loads one file and checks the result, and
// rich_file() builds a glTF model with more parts for the tests to damage.
class ImporterHostile : public test::ImporterTest {
protected:
    // Loads the bytes as the named mesh file and checks the outcome: a Ready
    // mesh holds only indices of its own vertices, contiguous submeshes and a
    // material for each; a Failed one logged a WARNING or ERROR saying why.
    EAssetStatus survive(const std::string& name, const std::string& bytes, const std::string& why = "") {
        // The logger captures only this load, so the failure check below sees what this file alone
        // caused.
        test::CaptureLogger log;
        const AssetRef ref = import_mesh(write(name, bytes));
        const EAssetStatus status = db().get_asset(ref)->status;
        // A Ready mesh must hold together even when parts of the input were dropped; each check
        // below is one of those rules.
        if (status == EAssetStatus::Ready) {
            const MeshAsset& mesh = mesh_of(ref);
            // Every index must name an existing vertex, for example 0, 1 or 2 for a three-vertex
            // mesh.
            for (uint32_t index : mesh.indices) EXPECT_LT(index, mesh.vertices.size()) << why;
            // Indices come in whole triangles, so their count is a multiple of three.
            EXPECT_EQ(mesh.indices.size() % 3, 0u) << why;
            EXPECT_EQ(mesh.materials.size(), mesh.submeshes.size()) << why;
            // `next` is where the following submesh must begin, counted in triangles. For
            // submeshes of 1 and 2 triangles, the ranges are [0,1) then [1,3), and the check after
            // the loop needs 3 * 3 = 9 indices.
            uint32_t next = 0;
            for (const Submesh& s : mesh.submeshes) {
                EXPECT_EQ(s.first, next) << why;
                EXPECT_EQ(s.end, s.first + s.count) << why;
                next = s.end;
            }
            // The widening to 64 bits keeps next * 3 from wrapping for a submesh end near 2^32.
            EXPECT_EQ(uint64_t(next) * 3, mesh.indices.size()) << why;
        } else {
            // Any status other than Ready must be Failed; a load left in any other state counts as
            // an error.
            EXPECT_EQ(status, EAssetStatus::Failed) << why;
            // A failure must leave at least one captured log line saying why.
            EXPECT_GT(log.lines.size(), 0u) << why;
        }
        // Kept past the logger's scope, so a test can search for an exact message after survive()
        // returns.
        mLastLog = log.dump();
        // Released before returning, so no asset from this load stays alive into the next call or
        // the fixture's end-of-test check.
        db().release(ref, true);
        return status;
    }

    // A binary file with a mesh, a material and two images in its buffer.
    static GltfFile rich_file() {
        GltfFile file;
        // A 2×2 RGBA gradient encoded as PNG, stored once in a buffer view of the binary chunk.
        const test::Bytes png = test::encode_png(2, 2, 4, test::gradient_rgba8(2, 2).data());
        const int view = file.add_view(png.data(), png.size());
        // Both images point at the same view; only the first has a name, so both a named and an
        // unnamed image go through the reader.
        file.images = {"{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\",\"name\":\"a\"}",
                       "{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\"}"};
        file.textures = {"{\"source\":0}", "{\"source\":1}"};
        // Texture 1 serves both the metallic-roughness slot and the normal slot, so one image is
        // reached through two material slots.
        file.materials = {R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0},
            "metallicRoughnessTexture":{"index":1}},"normalTexture":{"index":1}})"};
        // A quad of four vertices, split as triangles (0,1,2) and (0,2,3), with +z normals and
        // material 0.
        file.add_mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 0, 2, 3}, 0);
        // Node 0 carries the mesh, moved by (1,2,3).
        file.add_node(0, "\"translation\":[1,2,3]");
        // Node 1 is node 0's parent and scales it by 2, so the mesh is placed through a two-level
        // hierarchy.
        file.nodes.push_back("{\"children\":[0],\"scale\":[2,2,2]}");
        // The scene's only root is node 1, so the mesh is reached only through its parent.
        file.scenes = {"{\"nodes\":[1]}"};
        return file;
    }

    // Dump of the log captured by the latest survive() call.
    std::string mLastLog;
};

TEST_F(ImporterHostile, ObjIndicesOfEverySize) {
    // Three positions, one texture coordinate and one normal. Only 1 to 3 (or -1 to -3) are valid
    // position indices, and only 1 or -1 is valid for vt and vn.
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
    // Each face is one damaged case: indices past the vertices or past an int, negative indices
    // reaching before the first vertex, zero, too few corners, four slashes, letters, and usemtl
    // without a name. "f -1 -2 -3" is valid, since negative indices count back from the last
    // vertex.
    const char* faces[] = {
        "f 1 2 99999999999\n", "f 1 2 -2147483648\n", "f 2147483647 1 2\n", "f -1 -2 -3\n",
        "f 1/2147483647/-2147483648 2 3\n", "f 1//99 2/-99/ 3\n", "f 1 2 3 999999\n", "f 1 -99 3 2 1\n",
        "f 0 1 2\n",  // zero is a syntax error
        "f\nf 1\nf 1 2\n", "f 1/1/1/1 2 3\n", "f a b c\n", "usemtl\nf 1 2 3\n",
    };
    // No outcome is required for any face here; only survive()'s rules for Ready or Failed apply,
    // with the face text as the trace.
    for (const char* face : faces) survive("m.obj", points + face, face);
}

// Numbers whose exponent runs past an int: the parser's digit loop must not
// overflow (UBSan would stop the sanitizer build here).
TEST_F(ImporterHostile, ObjNumbersWithExponentsPastAnInt) {
    // Each value lies past the int range in its exponent, in both directions.
    for (const char* number : {"1e-2147483649", "1e2147483649", "1e99999999999", "-1e-2147483648"}) {
        const std::string x(number);
        // The number takes each coordinate position once across the three vertices, so x, y and z
        // are each parsed from it.
        survive("m.obj", "v " + x + " 0 0\nv 1 " + x + " 0\nv 0 1 " + x + "\nf 1 2 3\n", number);
    }
}

TEST_F(ImporterHostile, ObjFacesWithTensOfThousandsOfCorners) {
    // The reader ear-clips a polygon in quadratic time: a convex one of
    // 20,000 corners, then smaller ones with invalid corners mixed in and
    // collapsed onto one point, which take its slower paths.
    struct Case {
        // Number of corners in the single face.
        uint32_t corners;
        // `invalid` makes every seventh corner name a vertex that does not exist; `collapsed` puts
        // every vertex at the same point.
        bool invalid, collapsed;
    };
    // One large convex case, then two cases a tenth its size for the slower paths.
    for (const Case& c : {Case{20000, false, false}, Case{2000, true, false}, Case{2000, false, true}}) {
        std::string text, face = "f";
        for (uint32_t i = 0; i < c.corners; ++i) {
            // Corners are spaced evenly on the unit circle, 2π·i/corners apart, which is π/10000
            // for 20,000 corners. With `collapsed`, every angle is 0, so every vertex is (1,0,0).
            const double angle = c.collapsed ? 0.0 : 6.283185307179586 * i / c.corners;
            text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
            // OBJ indices start at 1, hence i + 1. An invalid corner names 3·corners + i; for 2000
            // corners, i = 0 names vertex 6001 of 2000.
            face += " " + std::to_string(c.invalid && i % 7 == 0 ? 3 * c.corners + i : i + 1);
        }
        // The corner count is the trace text, so a failure names the case.
        const EAssetStatus status = survive("polygon.obj", text + face + "\n", std::to_string(c.corners));
        // Only the clean convex polygon must load; the damaged ones may end Ready or Failed.
        if (!c.invalid && !c.collapsed) {
            EXPECT_EQ(status, EAssetStatus::Ready);
        }
    }
}

// Text tinyobjloader would hold many times over, or clip for minutes: a face
// of 40,000 corners (from a 200 MB line of them it took 2.9 GB), and a
// million triangles over three vertices (26 million took 4.6 GB from 200 MB),
// are refused before it parses them.
TEST_F(ImporterHostile, ObjTextThatWouldTakeManyTimesItsSizeIsRefused) {
    std::string longFace = "f";
    // 40,000 corners, each vertex 1, on one line, more than the 32768 the expected message allows.
    for (int i = 0; i < 40000; ++i) longFace += " 1";
    std::string manyFaces;
    // Each line "f 1 2 3\n" is 8 bytes, so a million of them is 8,000,000 bytes. With the 24 bytes
    // of points, the file is 8,000,024 bytes, the size the message quotes.
    for (int i = 0; i < 1000000; ++i) manyFaces += "f 1 2 3\n";
    // Three lines of 8 bytes each, which makes the long face the fourth line of its file, as its
    // message says.
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"a face of 40,000 corners", points + longFace + "\n",
         "TinyObjReader: Face of 40000 corners on line 4: at most 32768 corners a face are read."},
        {"a million triangles on three vertices", points + manyFaces,
         "TinyObjReader: 1000000 triangles in 8000024 bytes would take more than 8 times the file's size to read."},
    };
    // Both cases must fail and must log their exact message.
    for (const Case& c : cases) {
        EXPECT_EQ(survive("m.obj", c.text, c.what), EAssetStatus::Failed) << c.what;
        EXPECT_NE(mLastLog.find(c.message), std::string::npos) << c.what << "\n" << mLastLog;
    }
}

// A material library or a glTF buffer larger than its kind takes is not read:
// the mesh keeps the default material, or the model is refused, saying why.
TEST_F(ImporterHostile, FilesAModelNamesPastTheirKindsCapAreNotRead) {
    // Makes a file of the given size by truncating an empty one up to it, so a large size needs no
    // written data.
    auto sparse = [&](const std::string& name, uint64_t bytes) {
        const std::string path = write(name, "");
        EXPECT_EQ(::truncate(path.c_str(), off_t(bytes)), 0);
        return path;
    };
    // One byte over the material library cap.
    sparse("big.mtl", kMtlFileCap.bytes + 1);
    // The OBJ names the oversized library and uses material A from it.
    const std::string obj = write("m.obj", "mtllib big.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\n");
    {
        test::CaptureLogger log;
        const AssetRef ref = import_mesh(obj);
        // The model itself still loads; only its library is skipped.
        const MeshAsset& mesh = loaded(ref);
        ASSERT_EQ(mesh.materials.size(), 1u);
        // `rfind(prefix, 0) == 0` checks that the name starts with "default", meaning the mesh
        // fell back to the default material.
        EXPECT_EQ(name_of(mesh.materials[0]).rfind("default", 0), 0u) << name_of(mesh.materials[0]);
        // The warning must appear exactly once and must name the 16777216-byte limit the library
        // exceeded.
        EXPECT_EQ(log.count_containing("Material file [ big.mtl ] is larger than the 16777216 bytes a material library may hold"),
                  1u)
            << log.dump();
        db().release(ref, true);
    }
    // 3 << 30 is 3,221,225,472 bytes, the size the expected message quotes.
    const std::string bin = sparse("big.bin", uint64_t(3) << 30);
    // The buffer declares only 36 bytes, but the file it names is 3 GiB, so the size check must go
    // by the file rather than by byteLength.
    const std::string gltf =
        write("m.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"big.bin"}]})");
    // Read whole, the buffer would take three gigabytes: in a child capped far
    // below that, where a cap can be set.
    auto attempt = [&] {
        test::CaptureLogger log;
        const AssetRef ref = import_mesh(gltf);
        const bool failed = db().get_asset(ref)->status == EAssetStatus::Failed;
        const bool said = log.count_containing(bin + " is 3221225472 bytes, more than the 2147483648 a mesh file may hold") == 1;
        db().release(ref, true);
        // 0 means refused with the expected message, 2 means refused without it, and 1 means the
        // import did not fail.
        return failed && said ? 0 : failed ? 2 : 1;
    };
    // The memory cap is 256u << 20, 256 MiB, far below the 3 GiB a whole read would need.
    EXPECT_EQ(test::run_capped_where_possible(256u << 20, attempt), 0)
        << "1: read, 2: refused otherwise, -1: the child died";
}

TEST_F(ImporterHostile, MtlFilesOfOddShapes) {
    // Empty libraries, newmtl without a name, CR-only and mixed line ends, texture options with
    // huge scales, climbing paths, keywords without arguments, and NUL bytes. The two NUL cases
    // give their lengths explicitly so the NULs are kept in the string.
    const std::string libraries[] = {
        "", "newmtl\n", "newmtl \n", "Pr\nPm\n", "newmtl A\rPr 0.5\rnewmtl B\r\nKd 1 1 1\r\n",
        "newmtl A\nmap_Kd -s 1e38 1e38 1e38 x.png\nmap_Pm ../../../../../../nowhere.png\n",
        std::string("newmtl \0A\nPr 0.2\n", 17), std::string(4, '\0'), "newmtl A\nmap_Kd\nnorm\nbump -bm\n",
    };
    // The OBJ asks for materials A and B, and most libraries lack one or both.
    for (const std::string& library : libraries) {
        write("m.mtl", library);
        survive("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\n", library);
    }
    // An empty OBJ and a short run of NUL and control bytes must also end Ready or Failed; the
    // second keeps its NULs through the explicit length of 10.
    survive("empty.obj", "");
    survive("noise.obj", std::string("\0\xff\r\r\n\0v 1", 10));
}

// Material libraries come from the OBJ file's own directory or below it, and
// only as regular files: a library elsewhere, or one that is a FIFO, leaves
// the mesh with the default material and a warning saying why, at once.
TEST_F(ImporterHostile, MaterialLibrariesOnlyFromTheObjDirectory) {
    const std::string library = "newmtl A\nKd 1 0 0\n";
    test::TempDir outside;
    const std::string away = outside.write("away.mtl", library);
    // "/away.mtl" is 9 characters, so searching back from size - 10 skips its slash and keeps the
    // temporary directory's name with the file.
    const std::string awayName = away.substr(away.find_last_of('/', away.size() - 10) + 1);  // "<dir>/away.mtl"
    write("sub/inside.mtl", library);
    write("inside.mtl", library);
    // A FIFO in the model directory; opening it for reading would block until a writer appears.
    ASSERT_TRUE(test::make_fifo(mDir.file("pipe.mtl")));
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\n";
    struct Case {
        std::string mtllib;
        const char* material;
        const char* warning;
    } cases[] = {
        {"inside.mtl", "mtl:", nullptr},
        {"sub/inside.mtl", "mtl:", nullptr},
        {"sub/../inside.mtl", "mtl:", nullptr},
        {away, "default", "is outside the OBJ file's directory"},
        {"../" + awayName, "default", "is outside the OBJ file's directory"},
        {"sub/../../" + awayName, "default", "is outside the OBJ file's directory"},
        {"..", "default", "is outside the OBJ file's directory"},
        {"pipe.mtl", "default", "not found in a path"},
        {"sub", "default", "not found in a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mtllib);
        test::CaptureLogger log;
        // Given a value up front, because it is assigned inside the lambda passed to the helper.
        AssetRef ref = 0;
        const std::string obj = write("m.obj", "mtllib " + c.mtllib + "\n" + triangle);
        // The import must finish without waiting, and the FIFO's path is passed to the helper as
        // well.
        EXPECT_TRUE(test::runs_without_waiting([&] { ref = import_mesh(obj); }, {mDir.file("pipe.mtl")}));
        const MeshAsset& mesh = loaded(ref);
        ASSERT_EQ(mesh.materials.size(), 1u);
        // Prefix check, as in the cases' `material` column.
        EXPECT_EQ(name_of(mesh.materials[0]).rfind(c.material, 0), 0u) << name_of(mesh.materials[0]);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count_containing(c.warning), 1u) << log.dump();
        }
        db().release(ref, true);
    }
}

// A file a model names is judged by the file the kernel reaches, not by the
// name's text: in a model directory holding "s", a link to a directory
// elsewhere, "s/../x" reads x beside that directory, which is outside the
// model's, and a link to a file elsewhere is outside too. Links that stay
// inside are followed. Each importer that confines its files, with a file
// inside, through a link inside, and out through the linked directory.
TEST_F(ImporterHostile, FilesAreConfinedByTheFileTheirNameReaches) {
    test::TempDir outside;
    const std::string library = "newmtl A\nKd 1 0 0\n";
    const test::Bytes png = test::encode_png(2, 2, 4, test::gradient_rgba8(2, 2).data());
    const std::string image(png.begin(), png.end());
    const std::string triangle = [] {
        GltfFile file;
        file.add_mesh(kTriangle);
        return file.bin;
    }();
    // Both directories get the same files at the top, in sub/ and in deep/, so every name resolves
    // to a real file and a refusal can come only from confinement.
    for (const test::TempDir* dir : {&mDir, &outside}) {
        for (const char* at : {"", "sub/", "deep/"}) {
            dir->write(std::string(at) + "red.mtl", library);
            dir->write(std::string(at) + "tri.bin", triangle);
            dir->write(std::string(at) + "img.png", image);
        }
    }
    // The last component of the outside directory's path.
    const std::string away = outside.path().substr(outside.path().find_last_of('/') + 1);
    // "s" is a relative link from mDir into outside/deep. Through it, "s/../x" reaches x beside
    // deep in outside, while the text alone suggests mDir/x.
    ASSERT_EQ(symlink(("../" + away + "/deep").c_str(), mDir.file("s").c_str()), 0);
    // A link that stays inside: "in" points at sub.
    ASSERT_EQ(symlink("sub", mDir.file("in").c_str()), 0);
    // A file link leading out of the model directory.
    ASSERT_EQ(symlink(("../" + away + "/red.mtl").c_str(), mDir.file("linked.mtl").c_str()), 0);
    // A file link that stays inside, to sub/red.mtl.
    ASSERT_EQ(symlink("sub/red.mtl", mDir.file("near.mtl").c_str()), 0);

    auto obj = [](const std::string& library) {
        return "mtllib " + library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\n";
    };
    // A model whose only material takes the image as base color. The binary form has no external
    // buffer; the text form reads its mesh from tri.bin.
    auto with_image = [](const std::string& uri, bool binary) {
        GltfFile file;
        file.images = {"{\"uri\":\"" + uri + "\"}"};
        file.textures = {"{\"source\":0}"};
        file.materials = {R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"};
        file.add_mesh(kTriangle, {}, {}, 0);
        return binary ? file.glb() : file.json("tri.bin");
    };
    // A text model whose mesh lives in the external buffer at the given URI.
    auto with_buffer = [](const std::string& uri) {
        GltfFile file;
        file.add_mesh(kTriangle);
        return file.json(uri);
    };
    // An OBJ whose library names the texture in one slot of the MTL.
    auto with_mtl_texture = [](const std::string& slot, const std::string& name) {
        return "newmtl A\nKd 1 1 1\n" + slot + " " + name + "\n";
    };
    // Expected result of each case: which material the OBJ gets, whether the albedo texture is
    // set, or a failed load.
    enum class EHas { MtlMaterial, DefaultMaterial, Texture, NoTexture, Fails };
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        EHas outcome;
        const char* warning;
        // Left empty when the case writes no library.
        std::string library = "";  // written as tex.mtl, which the model then names
    } cases[] = {
        {"OBJ library inside", "m.obj", obj("red.mtl"), EHas::MtlMaterial, nullptr},
        {"OBJ library through a link inside", "m.obj", obj("in/red.mtl"), EHas::MtlMaterial, nullptr},
        {"OBJ library linked from inside", "m.obj", obj("near.mtl"), EHas::MtlMaterial, nullptr},
        {"OBJ library out through a linked directory", "m.obj", obj("s/../red.mtl"), EHas::DefaultMaterial,
         "is outside the OBJ file's directory"},
        {"OBJ library linked from outside", "m.obj", obj("linked.mtl"), EHas::DefaultMaterial,
         "is outside the OBJ file's directory"},
        {"glTF buffer inside", "b.gltf", with_buffer("tri.bin"), EHas::DefaultMaterial, nullptr},
        {"glTF buffer through a link inside", "b.gltf", with_buffer("in/tri.bin"), EHas::DefaultMaterial, nullptr},
        {"glTF buffer out through a linked directory", "b.gltf", with_buffer("s/../tri.bin"), EHas::Fails,
         "the file lies outside"},
        {"glTF image inside", "i.gltf", with_image("img.png", false), EHas::Texture, nullptr},
        {"glTF image through a link inside", "i.gltf", with_image("in/img.png", false), EHas::Texture, nullptr},
        {"glTF image out through a linked directory", "i.gltf", with_image("s/../img.png", false), EHas::NoTexture,
         "lies outside"},
        {"GLB image out through a linked directory", "i.glb", with_image("s/../img.png", true), EHas::NoTexture,
         "lies outside"},
        {"GLB image through a link inside", "i.glb", with_image("in/img.png", true), EHas::Texture, nullptr},
        {"MTL texture inside", "t.obj", obj("tex.mtl"), EHas::Texture, nullptr, with_mtl_texture("map_Kd", "img.png")},
        {"MTL texture through a link inside", "t.obj", obj("tex.mtl"), EHas::Texture, nullptr,
         with_mtl_texture("map_Kd", "in/img.png")},
        {"MTL texture out through a linked directory", "t.obj", obj("tex.mtl"), EHas::NoTexture, "lies outside",
         with_mtl_texture("map_Kd", "s/../img.png")},
        {"MTL texture named up and out", "t.obj", obj("tex.mtl"), EHas::NoTexture, "lies outside",
         with_mtl_texture("map_Kd", "../" + away + "/img.png")},
        {"MTL texture named by its absolute path", "t.obj", obj("tex.mtl"), EHas::NoTexture, "lies outside",
         with_mtl_texture("map_Kd", outside.file("img.png"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only cases with a library write tex.mtl, and each case that names tex.mtl writes its own
        // first.
        if (!c.library.empty()) write("tex.mtl", c.library);
        test::CaptureLogger log;
        const AssetRef ref = import_mesh(write(c.name, c.bytes));
        if (c.outcome == EHas::Fails) {
            EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
        } else {
            const MeshAsset& mesh = loaded(ref);
            ASSERT_EQ(mesh.materials.size(), 1u);
            const std::string name = name_of(mesh.materials[0]);
            if (c.outcome == EHas::MtlMaterial || c.outcome == EHas::DefaultMaterial) {
                EXPECT_EQ(name.rfind(c.outcome == EHas::MtlMaterial ? "mtl:" : "default", 0), 0u) << name;
            } else {
                // A texture outcome is read from the material's albedo texture, which is 0 when no
                // texture was bound.
                EXPECT_EQ(material(mesh.materials[0]).albedoTexture != 0, c.outcome == EHas::Texture);
            }
        }
        if (c.warning != nullptr) {
            // At least one matching line is required here, since a refused file may be reported by
            // more than one step.
            EXPECT_GE(log.count_containing(c.warning), 1u) << log.dump();
        }
        db().release(ref, true);
    }
}

// A mesh file that is a FIFO or a directory fails at once, whatever its format.
TEST_F(ImporterHostile, MeshFilesThatAreNoRegularFiles) {
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"pipe.obj", "TinyObjReader: Cannot open file"},
        {"pipe.glb", "TinyGLTF: The file could not be read."},
        {"pipe.gltf", "TinyGLTF: The file could not be read."},
        {"pipe.stl", "Failed to open STL file"},
    };
    // Each format is tried as a FIFO and as a directory carrying its extension, and both must give
    // the same message.
    for (const Case& c : cases) {
        const std::string fifo = mDir.file(c.name);
        ASSERT_TRUE(test::make_fifo(fifo));
        const std::string folder = mDir.file(std::string("folder-") + c.name);
        // Writing a file inside is what creates the directory folder-<name>.
        write(std::string("folder-") + c.name + "/x", "");
        for (const std::string& path : {fifo, folder}) {
            test::CaptureLogger log;
            AssetRef ref = 0;
            // Both the FIFO and the directory must fail without blocking.
            EXPECT_TRUE(test::runs_without_waiting([&] { ref = import_mesh(path); }, {fifo}));
            EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed) << path;
            EXPECT_EQ(log.count_containing(c.message), 1u) << log.dump();
            db().release(ref, true);
        }
    }
}

TEST_F(ImporterHostile, GlbCutAtEveryChunkBoundary) {
    const std::string glb = rich_file().glb();
    // The JSON chunk's length is the 32-bit little-endian word at byte 12, right after the 12-byte
    // file header.
    uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    // 12 header bytes plus the 8-byte JSON chunk header plus the JSON, so `json` is where the BIN
    // chunk header starts.
    const size_t json = 20 + jsonLength;
    // The cuts fall inside and at the edges of the file header (4, 11, 12), the JSON chunk header
    // (19, 20), the JSON (json - 1, json), the BIN header (json + 4, json + 7, json + 8), the BIN
    // data, and one byte short of the end.
    for (size_t cut : {size_t(0), size_t(4), size_t(11), size_t(12), size_t(19), size_t(20), json - 1, json, json + 4,
                       json + 7, json + 8, json + 12, glb.size() - 1}) {
        // Every truncation must fail, and its log must carry the reader's "TinyGLTF: " prefix.
        EXPECT_EQ(survive("cut.glb", glb.substr(0, cut), std::to_string(cut)), EAssetStatus::Failed) << cut;
        EXPECT_NE(mLastLog.find("TinyGLTF: "), std::string::npos) << cut << "\n" << mLastLog;
    }
}

TEST_F(ImporterHostile, GlbChunkLengthsThatLie) {
    const std::string glb = rich_file().glb();
    uint32_t jsonLength = 0, binLength = 0;
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    // The BIN chunk header follows the JSON chunk, and its first word is the BIN length.
    const size_t binHeader = 20 + jsonLength;
    std::memcpy(&binLength, glb.data() + binHeader, 4);
    struct Case {
        size_t offset;
        uint32_t value;
    };
    const uint32_t total = uint32_t(glb.size());
    // Offset 8 is the total length, 12 the JSON chunk's length, and binHeader the BIN chunk's
    // length. Each field is set off by 4, to 0, or near 2^32.
    const Case cases[] = {
        {8, total + 4}, {8, total - 4}, {8, 0}, {8, 0xFFFFFFFFu},
        {12, jsonLength + 4}, {12, jsonLength - 4}, {12, 0}, {12, 0xFFFFFFF0u},
        // A BIN chunk that would end 8 bytes past the file, as a reader
        // that forgets its header would allow.
        {binHeader, binLength + 8}, {binHeader, binLength + 4}, {binHeader, 0}, {binHeader, 3}, {binHeader, 0xFFFFFFFCu},
    };
    for (const Case& c : cases) {
        std::string bytes = glb;
        // Four bytes are written over the field in place; the rest of the file is unchanged.
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        survive("lie.glb", bytes, std::to_string(c.offset) + " " + std::to_string(c.value));
    }

    // A BIN chunk and a buffer that agree on 8 bytes more than the file has:
    // the chunk's length counted without its header fits the total length.
    GltfFile file;
    file.add_mesh(kTriangle);
    // The original 36 bytes of triangle data, which are all the container will hold.
    const std::string bin = file.bin;
    // The JSON then declares a 44-byte buffer, while the container below carries only 36 bytes of
    // BIN data.
    file.bin.append(8, '\0');  // the buffer's byteLength
    std::string bytes = test::glb_container(file.json(), bin);
    // The BIN chunk is made to claim 44 bytes, matching the buffer's byteLength, 8 more than the
    // file has.
    const uint32_t claimed = uint32_t(bin.size() + 8);
    // Read again from the new container, since its JSON differs from the earlier file's.
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    std::memcpy(bytes.data() + 20 + jsonLength, &claimed, 4);
    // The overrun must be refused with the exact message about the BIN chunk.
    EXPECT_EQ(survive("overrun.glb", bytes), EAssetStatus::Failed);
    EXPECT_NE(mLastLog.find("TinyGLTF: BIN Chunk data length exceeds the GLB size."), std::string::npos) << mLastLog;
}

TEST_F(ImporterHostile, GlbWithRandomMutations) {
    const GltfFile file = rich_file();
    const std::string json = file.json(), glb = file.glb();
    // A fixed seed, so every run sees the same 300 mutants.
    std::mt19937 random(20240531u);
    // Zero, negative, small, 32-bit edge, huge and fractional values to drop in for counts,
    // offsets and indices.
    const char* numbers[] = {"0", "-1", "1", "3", "4294967295", "4294967296", "2147483648", "1e308", "-0.5", "99"};
    uint32_t ready = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Even rounds edit numbers in the JSON; odd rounds overwrite raw bytes anywhere, headers
        // included.
        if (round % 2 == 0) {
            // Numbers of the JSON replaced, the container kept consistent.
            std::string text = json;
            for (int edits = 1 + int(random() % 4); edits > 0; --edits) {
                // A random point, then forward to the next run of digits. If none follows, that
                // edit is skipped.
                size_t at = random() % text.size();
                while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
                if (at == text.size()) continue;
                size_t end = at;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
                // The whole digit run is replaced, for example "count":3 becoming
                // "count":4294967295. Only digits are scanned, so "1.5" can lose just its "1".
                text.replace(at, end - at, numbers[random() % std::size(numbers)]);
            }
            // The container is rebuilt around the edited JSON so its lengths stay consistent.
            bytes = test::glb_container(text, file.bin);
        } else {
            bytes = glb;
            // One to eight random bytes are set to random values.
            for (int flips = 1 + int(random() % 8); flips > 0; --flips) bytes[random() % bytes.size()] = char(random());
        }
        // The bool adds 1 for each mutant that still loads.
        ready += survive("mutant.glb", bytes, "round " + std::to_string(round)) == EAssetStatus::Ready;
    }
    // Some mutants must still load, so damage does not lead to refusing every file.
    EXPECT_GT(ready, 0u);
}

TEST_F(ImporterHostile, GltfIndicesStridesAndCountsOutOfRange) {
    struct Case {
        const char* name;
        // Applied to a freshly built triangle before it is packed into a GLB.
        std::function<void(GltfFile&)> damage;
        // An empty message means no particular line is required.
        const char* message;  // a line that says what was left out or refused
    };
    // Two counts around the 32-bit edge: 1431655766 × 3 floats = 4,294,967,298 values, past 2^32,
    // while 1431655765 × 3 = 4,294,967,295 still fits. The case at index 36 + 8 sets the first
    // byte of the third index to 200, past the three positions.
    const Case cases[] = {
        {"accessor without its view", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":99,"componentType":5126,"count":3,"type":"VEC3"})"; },
         "its accessor has no buffer view"},
        {"accessor without a view at all", [](GltfFile& f) { f.accessors[0] = R"({"componentType":5126,"count":3,"type":"VEC3"})"; },
         "its accessor has no buffer view"},
        {"view without its buffer", [](GltfFile& f) { f.bufferViews[0] = R"({"buffer":7,"byteLength":36})"; }, ""},
        {"view past its buffer", [](GltfFile& f) { f.bufferViews[0] = R"({"buffer":0,"byteOffset":1000,"byteLength":36})"; },
         "its buffer view lies outside its buffer"},
        {"accessor offset past its view", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"byteOffset":4294967296,"componentType":5126,"count":3,"type":"VEC3"})"; },
         "its accessor lies outside its buffer"},
        // The reader may refuse this one itself.
        {"stride not a multiple of the component", [](GltfFile& f) { f.bufferViews[0] = R"({"buffer":0,"byteLength":36,"byteStride":6})"; },
         ""},
        {"stride shorter than an element", [](GltfFile& f) { f.bufferViews[0] = R"({"buffer":0,"byteLength":36,"byteStride":4})"; },
         "its buffer view's stride does not fit its elements"},
        {"stride past the buffer", [](GltfFile& f) { f.bufferViews[0] = R"({"buffer":0,"byteLength":36,"byteStride":252})"; },
         "its accessor lies outside its buffer"},
        {"count near 2^32", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"componentType":5126,"count":4294967295,"type":"VEC3"})"; },
         "more elements than an array can hold"},
        {"count past a 32-bit value array", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"componentType":5126,"count":1431655766,"type":"VEC3"})"; },
         "more elements than an array can hold"},
        {"count just in reach of 32 bits", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"componentType":5126,"count":1431655765,"type":"VEC3"})"; },
         "its accessor lies outside its buffer"},
        {"index count near 2^32", [](GltfFile& f) { f.accessors[1] = R"({"bufferView":1,"componentType":5125,"count":4294967295,"type":"SCALAR"})"; },
         "its accessor lies outside its buffer"},
        {"index past the positions", [](GltfFile& f) { f.bin[36 + 8] = char(200); },
         "an index names a vertex past its positions"},
        {"unknown accessor type", [](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC7"})"; }, ""},
        {"a node's mesh that does not exist", [](GltfFile& f) { f.nodes = {R"({"mesh":99})"}; f.scenes = {R"({"nodes":[0,-1,99]})"}; },
         "glTF node names mesh 99, which the file does not have; left out."},
        {"a primitive's index accessor that does not exist", [](GltfFile& f) { f.meshes[0] = R"({"primitives":[{"attributes":{"POSITION":0},"indices":42}]})"; },
         ""},
        {"a position attribute that does not exist", [](GltfFile& f) { f.meshes[0] = R"({"primitives":[{"attributes":{"POSITION":42}}]})"; },
         "it has no POSITION accessor"},
    };
    for (const Case& c : cases) {
        GltfFile file;
        // A fresh file for each case, so earlier damage never carries over.
        file.add_mesh(kTriangle, {}, {0, 1, 2});  // positions in bytes 0-35, indices in 36-47
        c.damage(file);
        survive("damaged.glb", file.glb(), c.name);
        // Cases with an empty message only need to satisfy survive()'s own rules.
        if (c.message[0] != '\0') {
            EXPECT_NE(mLastLog.find(c.message), std::string::npos) << c.name << "\n" << mLastLog;
        }
    }
}

// Small hostile models, each with the outcome the import must reach: an
// accessor read only inside its own view, a binary container of another
// version refused, and a model's files taken only from its own directory,
// only when they are regular files.
TEST_F(ImporterHostile, GltfReproducers) {
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Builds a triangle with normals and applies one change to it.
    auto with = [&](const std::function<void(GltfFile&)>& damage) {
        GltfFile file;
        file.add_mesh(kTriangle, normals);  // positions in view 0, normals in view 1
        damage(file);
        return file;
    };
    test::TempDir outside;
    const std::string triangle = [&] {
        GltfFile file;
        file.add_mesh(kTriangle);
        return file.bin;
    }();
    const std::string away = outside.write("away.bin", triangle);
    // "/away.bin" is 9 characters, so searching back from size - 10 keeps the directory's name in
    // front of the file.
    const std::string awayName = away.substr(away.find_last_of('/', away.size() - 10) + 1);  // "<dir>/away.bin"
    write("inside.bin", triangle);
    // Where a buffer refused for lying elsewhere is said to be.
    char awayReal[PATH_MAX];
    // The expected message names the buffer by its resolved path, so the same resolution is
    // applied here.
    ASSERT_NE(realpath(away.c_str(), awayReal), nullptr);
    const std::string outsideAt = "the file lies outside " + mDir.path() + ", the model's directory (it is " + awayReal + ")";
    ASSERT_TRUE(test::make_fifo(mDir.file("pipe.bin")));
    // The undamaged model, used below as the source for the version test.
    const GltfFile external = with([](GltfFile&) {});
    // A text model naming its buffer by the given URI.
    auto text_file = [&](const std::string& uri) {
        GltfFile file;
        file.add_mesh(kTriangle);
        return file.json(uri);
    };
    // An image whose IDAT chunk claims 0x7ffffff0 bytes.
    test::Bytes lyingPng = test::encode_png(2, 2, 4, test::gradient_rgba8(2, 2).data());
    // Scans from byte 8, past the PNG signature, for the first "IDAT" type. The 4 bytes before it
    // are its big-endian length, overwritten with 0x7FFFFFF0. `i + 8 <= size` keeps both the
    // length and the type inside the data.
    for (size_t i = 8; i + 8 <= lyingPng.size(); ++i) {
        if (std::memcmp(&lyingPng[i + 4], "IDAT", 4) == 0) {
            const uint8_t length[4] = {0x7F, 0xFF, 0xFF, 0xF0};
            std::memcpy(&lyingPng[i], length, 4);
            break;
        }
    }
    // A text model carrying both the image and its buffer as base64 data URIs; no texture uses the
    // image.
    const std::string lyingImage = [&] {
        GltfFile file;
        file.add_mesh(kTriangle);
        file.images = {"{\"uri\":\"data:image/png;base64," + test::base64(lyingPng) + "\"}"};
        return file.json("data:application/octet-stream;base64," + test::base64(test::Bytes(file.bin.begin(), file.bin.end())));
    }();
    // The same PNG, in a buffer view of a binary file, bound as base color through a texture and
    // material.
    const std::string embeddedLyingImage = [&] {
        GltfFile file;
        const int view = file.add_view(lyingPng.data(), lyingPng.size());
        file.images = {"{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\"}"};
        file.textures = {"{\"source\":0}"};
        file.materials = {R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"};
        file.add_mesh(kTriangle, {}, {}, 0);
        return file.glb();
    }();
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        EAssetStatus status;
        const char* message;
    } cases[] = {
        {"text file's image with a lying IDAT length", "j.gltf", lyingImage, EAssetStatus::Failed,
         "image[0] cannot be decoded: PNG chunk past end of file"},
        {"binary file's image with a lying IDAT length", "k.glb", embeddedLyingImage, EAssetStatus::Ready,
         "PNG chunk past end of file"},
        {"accessor at the end of its view", "a.glb",
         with([](GltfFile& f) { f.accessors[0] = R"({"bufferView":0,"byteOffset":36,"componentType":5126,"count":3,"type":"VEC3"})"; }).glb(),
         EAssetStatus::Ready, "its accessor lies outside its buffer view"},
        {"view of 10^12 bytes", "b.glb",
         with([](GltfFile& f) { f.bufferViews[0] = R"({"buffer":0,"byteLength":1000000000000})"; }).glb(), EAssetStatus::Ready,
         "its buffer view lies outside its buffer"},
        {"binary version 1", "c.glb",
         [&] {
             // Byte 4 is the low byte of the GLB version word; setting it to 1 turns version 2
             // into version 1.
             std::string glb = external.glb();
             glb[4] = 1;
             return glb;
         }(),
         EAssetStatus::Failed, "TinyGLTF: Only version 2 of the glTF binary format is supported."},
        {"buffer beside the model", "d.gltf", text_file("inside.bin"), EAssetStatus::Ready, nullptr},
        {"buffer above the model's directory", "e.gltf", text_file("../" + awayName), EAssetStatus::Failed, outsideAt.c_str()},
        // "sub" is not there, so neither is anything under it.
        {"buffer by a path that climbs back", "f.gltf", text_file("sub/../../" + awayName), EAssetStatus::Failed, "File not found"},
        {"buffer above the model's directory that is not there", "e2.gltf", text_file("../absent.bin"), EAssetStatus::Failed,
         "File not found"},
        {"buffer that is a FIFO", "g.gltf", text_file("pipe.bin"), EAssetStatus::Failed, "File not found"},
        {"buffer that is the directory", "h.gltf", text_file("."), EAssetStatus::Failed, "File not found"},
        {"binary file's buffer above its directory", "i.glb", test::glb_container(text_file("../" + awayName), ""),
         EAssetStatus::Failed, outsideAt.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as Empty, a value no case expects, so an import that never ran cannot pass.
        EAssetStatus status = EAssetStatus::Empty;
        // pipe.bin must not make any case wait.
        EXPECT_TRUE(test::runs_without_waiting([&] { status = survive(c.name, c.bytes, c.what); }, {mDir.file("pipe.bin")}));
        EXPECT_EQ(status, c.status);
        if (c.message != nullptr) {
            EXPECT_NE(mLastLog.find(c.message), std::string::npos) << mLastLog;
        }
    }
}

TEST_F(ImporterHostile, NodeTreesThatLoopOrRunDeep) {
    GltfFile looped;
    looped.add_mesh(kTriangle);
    // Node 0 is its own child and names node 1 twice; node 1 names node 0 and itself. The import
    // must still end Ready.
    looped.nodes = {R"({"mesh":0,"children":[0,1,1]})", R"({"mesh":0,"children":[0,1]})"};
    // The scene lists node 0 twice as a root.
    looped.scenes = {R"({"nodes":[0,1,0]})"};
    EXPECT_EQ(survive("looped.glb", looped.glb()), EAssetStatus::Ready);

    // A chain of 100,000 nodes, each the child of the one before, whose last
    // node points back at the first.
    GltfFile deep;
    deep.add_mesh(kTriangle);
    const uint32_t depth = 100000;
    // Node i's child is (i + 1) % depth, so node 99999 leads back to node 0. Only that last node
    // carries the mesh, and each node moves 0.001 along z.
    for (uint32_t i = 0; i < depth; ++i)
        deep.nodes.push_back("{\"translation\":[0,0,0.001],\"children\":[" + std::to_string((i + 1) % depth) + "]" +
                             (i == depth - 1 ? ",\"mesh\":0" : "") + "}");
    deep.scenes = {R"({"nodes":[0]})"};
    test::CaptureLogger log;
    const AssetRef ref = import_mesh(write("deep.glb", deep.glb()));
    const MeshAsset& mesh = loaded(ref);
    // Three vertices: despite the cycle, the mesh is placed exactly once.
    ASSERT_EQ(mesh.vertices.size(), 3u);
    // Walking the whole chain adds 100,000 × 0.001 = 100 along z before reaching the mesh.
    EXPECT_NEAR(mesh.vertices[0].position.x, -100.0f, 0.05f);  // z 100 -> engine x -100
    db().release(ref, true);
}

TEST_F(ImporterHostile, JsonNestedPastTheLimitIsRefusedBeforeParsing) {
    // 100 and 127 lie at or under the 128-level limit the message names; 1000 and 100000 lie far
    // past it.
    for (uint32_t levels : {100u, 127u, 1000u, 100000u}) {
        GltfFile file;
        file.add_mesh(kTriangle);
        // The document itself is one level, the material another.
        file.materials = {"{\"extras\":" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}"};
        for (bool binary : {true, false}) {
            const EAssetStatus status = binary ? survive("nested.glb", file.glb()) : [&] {
                // The text form reads its buffer from nested.bin, which is written first.
                write("nested.bin", file.bin);
                return survive("nested.gltf", file.json("nested.bin"));
            }();
            // Only depths past 128 must be refused, in both the binary and the text form.
            const bool refused = levels > 128;
            EXPECT_EQ(status, refused ? EAssetStatus::Failed : EAssetStatus::Ready) << levels << " " << binary;
            if (refused) {
                EXPECT_NE(mLastLog.find("TinyGLTF: JSON nesting deeper than 128 levels."), std::string::npos) << mLastLog;
            }
        }
    }
}

TEST_F(ImporterHostile, BuffersAndImagesThatPointNowhere) {
    const std::string png = [] {
        const test::Bytes bytes = test::encode_png(2, 2, 4, test::gradient_rgba8(2, 2).data());
        return std::string(bytes.begin(), bytes.end());
    }();
    struct Case {
        const char* name;
        std::string json;
        std::string bin;
    };
    // A mesh whose only position accessor reads three floats from view 0; appended to cases that
    // have a buffer.
    const std::string mesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
        "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}])";
    const Case cases[] = {
        {"an empty data buffer under an image view",
         R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":0,"uri":"data:application/octet-stream;base64,"}],
            "bufferViews":[{"buffer":0,"byteOffset":8,"byteLength":4}],
            "images":[{"bufferView":0,"mimeType":"image/png"}]})",
         ""},
        {"an image view past its buffer",
         R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36}],
            "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":4294967295,"byteLength":4294967295}],
            "images":[{"bufferView":1,"mimeType":"image/png"}],)" + mesh + "}",
         std::string(36, '\0')},
        {"a buffer larger than the chunk", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4000}]})",
         std::string(36, '\0')},
        {"an empty BIN chunk", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":0}]})", ""},
        // The reader throws on this one; the read step turns that into a failure.
        {"a buffer of no bytes over a BIN chunk", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":0}]})",
         std::string(4, '\0')},
        {"an image with a broken data URI",
         R"({"asset":{"version":"2.0"},"images":[{"uri":"data:image/png;base64,@@@@"}]})", ""},
        {"an image with undecodable bytes",
         R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36}],"bufferViews":[{"buffer":0,"byteLength":36}],
            "images":[{"bufferView":0,"mimeType":"image/png"}],"textures":[{"source":0}],
            "materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)" + mesh + "}",
         std::string(36, '\x7f')},
        {"an external buffer outside the directory",
         R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"../../../../nowhere.bin"}]})", ""},
    };
    // Each case is packed as a GLB around its JSON and BIN bytes and must only end Ready or
    // Failed.
    for (const Case& c : cases) survive("pointing.glb", test::glb_container(c.json, c.bin), c.name);
    // A text model whose external buffer does not exist.
    survive("text.gltf", "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":4,\"uri\":\"absent.bin\"}]}");
    // JSON whose outer object is never closed, followed by 50 NUL bytes.
    survive("text.gltf", std::string("{\"asset\":{\"version\":\"2.0\"}") + std::string(50, '\0'));
    // PNG bytes under a .gltf name.
    survive("text.gltf", png);
}

}  // namespace
}  // namespace vorn
