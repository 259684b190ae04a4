#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/vector_math.h"
#include "importers/obj_file_data.h"
#include "importers/obj_importer.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::near;

class ObjImporter : public test::ImporterTest {
protected:
    // Writes m.obj (and m.mtl when given) and loads it as a mesh asset.
    AssetRef load_obj(const std::string& obj, const std::string& mtl = "", uint32_t flags = 0) {
        if (!mtl.empty()) write("m.mtl", mtl);
        return import_mesh(write("m.obj", obj), flags);
    }

    std::vector<uint32_t> indices(const MeshAsset& mesh) { return {mesh.indices.begin(), mesh.indices.end()}; }

    // The load step on a parse result made by hand, as the read step would
    // hand it over; the caller drops the mesh.
    MeshAsset* convert(ObjFileData* data) {
        AssetData payload{{uint32_t(sizeof(ObjFileData)), reinterpret_cast<uint8_t*>(data)}};
        EXPECT_TRUE(convert_obj_mesh(mDir.path().c_str(), false, &payload));
        return mesh_from_data(payload);
    }
    void drop(MeshAsset* mesh) {
        for (AssetRef ref : mesh->materials) db().release(ref, true);
        destroy_mesh_asset(mesh);
    }
    ObjFileData* parsed(const std::vector<float>& positions) {
        auto* data = make_new<ObjFileData>(system(), system());
        data->sourcePath = mDir.file("made.obj");
        data->attrib.vertices = positions;
        return data;
    }
    static Allocator* system() { return memory_globals::get_system_allocator(); }
};

constexpr const char* kFourPoints = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";

TEST_F(ObjImporter, CornersShareAVertexOnlyWithTheSameIndicesInTheSameShape) {
    const AssetRef ref = load_obj(std::string(kFourPoints) +
                                  "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 1 0\n"
                                  "o a\n"
                                  "f 1/1/1 2/2/1 3/3/1\n"
                                  "f 1/1/1 3/3/1 4/1/2\n"   // two corners as before, one new
                                  "f 1/2/1 2/2/1 3/3/1\n"   // the first corner differs in its texture index
                                  "o b\n"
                                  "f 1/1/1 2/2/1 3/3/1\n");  // the same corners in another shape
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(indices(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 1, 2, 5, 6, 7}));
    // (x, y, z) -> (-z, y, x) for a Y-up file, and v flipped.
    EXPECT_EQ(mesh.vertices[1].position, (float3{0, 0, 1}));
    EXPECT_EQ(mesh.vertices[3].position, (float3{-1, 0, 0}));
    EXPECT_EQ(mesh.vertices[0].normal, (float3{-1, 0, 0}));
    EXPECT_EQ(mesh.vertices[3].normal, (float3{0, 1, 0}));
    EXPECT_EQ(mesh.vertices[2].uv, (float2{0, 0}));
    EXPECT_EQ(mesh.vertices[4].uv, (float2{1, 1}));
    EXPECT_EQ(mesh.vertices[0].tangent, (float3{0, 0, 0}));
    // No MTL: one submesh holding every triangle, with the material "default".
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].end, 4u);
    EXPECT_EQ(mesh.submeshes[0].count, 4u);
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(name_of(mesh.materials[0]), "default");
    db().release(ref, true);
}

TEST_F(ObjImporter, ZUpFilesTurnByTheRecordOrTheKindFlags) {
    struct Case {
        uint32_t recordFlags, kindFlags;
        float3 position, normal;
    };
    const Case cases[] = {
        {0, 0, {-3, 2, 1}, {0, 0.6f, 0.8f}},
        {kMeshConvertAxis, 0, {2, 3, 1}, {0.6f, 0, 0.8f}},
        {0, kMeshConvertAxis, {2, 3, 1}, {0.6f, 0, 0.8f}},
        {0, kMeshForceAxis, {2, 3, 1}, {0.6f, 0, 0.8f}},
    };
    const std::string path = write("turn.obj", "v 1 2 3\nv 4 5 6\nv 7 8 10\nvn 0.8 0.6 0\nf 1//1 2//1 3//1\n");
    for (const Case& c : cases) {
        db().set_kind_flags(c.kindFlags, EAssetKind::Mesh);
        const AssetRef ref = import_mesh(path, c.recordFlags);
        const MeshAsset& mesh = loaded(ref);
        ASSERT_EQ(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.vertices[0].position, c.position) << c.recordFlags << " " << c.kindFlags;
        EXPECT_EQ(mesh.vertices[0].normal, c.normal) << c.recordFlags << " " << c.kindFlags;
        db().release(ref, true);
    }
    db().set_kind_flags(0, EAssetKind::Mesh);
}

TEST_F(ObjImporter, VertexColoursAreReadAsSrgbAndStoredLinear) {
    // ((0.5 + 0.055) / 1.055)^2.4 = 0.2140 -> byte 54.
    const AssetRef coloured = load_obj("v 0 0 0 0.5 1 0\nv 1 0 0 0.5 1 0\nv 0 1 0 0.5 1 0\nf 1 2 3\n");
    EXPECT_EQ(loaded(coloured).vertices[0].color, 54u | 255u << 8 | 0u << 16 | 255u << 24);
    db().release(coloured, true);
    const AssetRef plain = load_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_EQ(loaded(plain).vertices[0].color, 0xFFFFFFFFu);
    db().release(plain, true);
}

TEST_F(ObjImporter, NormalsAreComputedWhereverTheFileLacksThemAndReadOnesSurvive) {
    struct Case {
        const char* name;
        const char* faces;
        float3 first;  // the normal of vertex 0
    };
    // Triangles in the file's xy plane, counter-clockwise seen from +z; the
    // engine's (-z, y, x) makes their normal (-1, 0, 0).
    const Case cases[] = {
        {"no normals at all", "f 1 2 3\nf 1 3 4\n", {-1, 0, 0}},
        // The read normal points elsewhere on purpose: it is kept as read.
        {"some normals", "f 1//1 2//1 3//1\nf 1 3 4\n", {0, 1, 0}},
        {"only the other face has normals", "f 1 3 4\nf 1//1 2//1 3//1\n", {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        const AssetRef ref = load_obj(std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 1 0\n") + c.faces);
        const MeshAsset& mesh = loaded(ref);
        ASSERT_FALSE(mesh.vertices.empty()) << c.name;
        EXPECT_TRUE(near(mesh.vertices[0].normal, c.first, 1e-6f)) << c.name;
        for (const Vertex& v : mesh.vertices) EXPECT_NEAR(length(v.normal), 1.0f, 1e-6f) << c.name;
        db().release(ref, true);
    }
}

TEST_F(ObjImporter, EachMaterialGetsASubmeshInMaterialOrder) {
    const AssetRef ref = load_obj(std::string("mtllib m.mtl\n") + kFourPoints +
                                      "usemtl B\nf 1 2 3\n"
                                      "usemtl A\nf 1 2 4\n"
                                      "usemtl B\nf 1 3 4\n"
                                      "usemtl Missing\nf 2 3 4\n",  // no such material: submesh 0
                                  "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 0 1\n");
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.submeshes.size(), 2u);
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].count, 2u);
    EXPECT_EQ(mesh.submeshes[1].first, 2u);
    EXPECT_EQ(mesh.submeshes[1].end, 4u);
    // A's triangles, then B's, each in file order.
    const std::vector<uint32_t> corners = indices(mesh);
    auto position = [&](uint32_t corner) { return mesh.vertices[corners[corner]].position; };
    EXPECT_EQ(position(2), (float3{-1, 0, 0}));  // A: 1 2 4
    EXPECT_EQ(position(4), (float3{0, 1, 0}));   // Missing: 2 3 4
    EXPECT_EQ(position(7), (float3{0, 0, 1}));   // B: 1 2 3
    EXPECT_EQ(position(10), (float3{0, 1, 0}));  // B: 1 3 4
    ASSERT_EQ(mesh.materials.size(), 2u);
    EXPECT_EQ(name_of(mesh.materials[0]), "mtl:m.obj#A:" + mDir.path());
    EXPECT_EQ(name_of(mesh.materials[1]), "mtl:m.obj#B:" + mDir.path());
    EXPECT_EQ(material(mesh.materials[0]).albedoColor, (float4{1, 0, 0, 1}));
    EXPECT_EQ(material(mesh.materials[1]).albedoColor, (float4{0, 0, 1, 1}));
    db().release(ref, true);
}

TEST_F(ObjImporter, TwoFilesInOneDirectoryKeepTheirOwnMaterials) {
    write("a.mtl", "newmtl Red\nKd 1 0 0\n");
    write("b.mtl", "newmtl Red\nKd 0.5 0 0\n");
    const AssetRef a = import_mesh(write("a.obj", "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n"));
    const AssetRef b = import_mesh(write("b.obj", "mtllib b.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n"));
    const AssetRef redA = loaded(a).materials[0], redB = loaded(b).materials[0];
    EXPECT_NE(redA, redB);
    EXPECT_EQ(material(redA).albedoColor.x, 1.0f);
    EXPECT_EQ(material(redB).albedoColor.x, 0.5f);
    db().release(a, true);
    db().release(b, true);
}

TEST_F(ObjImporter, MaterialNamesCannotMoveTheDirectoryTheirTexturesAreFoundIn) {
    write_png("albedo.png");
    const AssetRef ref = load_obj("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl x:y#z%\nf 1 2 3\n",
                                  "newmtl x:y#z%\nmap_Kd albedo.png\n");
    const AssetRef red = loaded(ref).materials[0];
    EXPECT_EQ(name_of(red), "mtl:m.obj#x%3Ay%23z%25:" + mDir.path());
    EXPECT_EQ(name_of(material(red).albedoTexture), mDir.file("albedo.png"));
    EXPECT_NE(texture(material(red).albedoTexture), nullptr);
    db().release(ref, true);
}

// A library's texture is decoded by its content, whatever its name says: a
// 16-bit PNM named as a PNG gives its own texels.
TEST_F(ObjImporter, ALibraryTextureOfSixteenBitPnmDecodesByItsContent) {
    const uint16_t samples[12] = {0, 1000, 500, 250, 750, 1000, 1000, 0, 0, 3000, 10, 999};
    write("t.png", test::encode_pnm16(2, 2, 3, 1000, samples));
    const AssetRef ref = load_obj("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\n",
                                  "newmtl A\nmap_Kd t.png\n");
    const TextureAsset* albedo = texture(material(loaded(ref).materials[0]).albedoTexture);
    ASSERT_NE(albedo, nullptr);
    ASSERT_EQ(albedo->mWidth, 2u);
    ASSERT_EQ(albedo->mHeight, 2u);
    const uint8_t* texels = albedo->mBytes.mData;
    const uint8_t expected[16] = {0, 255, 128, 255, 64, 191, 255, 255, 255, 0, 0, 255, 255, 3, 255, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(texels[i], expected[i]) << i;
    db().release(ref, true);
}

TEST_F(ObjImporter, RepeatedAndUnnamedMaterialsGetRecordsOfTheirOwn) {
    // Before its first "newmtl" an MTL has no named material; a second "Red"
    // is kept beside the first.
    const AssetRef ref = load_obj("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n",
                                  "newmtl Red\nKd 1 0 0\nnewmtl Red\nKd 0 1 0\nnewmtl Blue\nKd 0 0 1\n");
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.materials.size(), 3u);
    EXPECT_EQ(name_of(mesh.materials[0]), "mtl:m.obj#Red:" + mDir.path());
    EXPECT_EQ(name_of(mesh.materials[1]), "mtl:m.obj#Red#1:" + mDir.path());
    EXPECT_EQ(material(mesh.materials[1]).albedoColor, (float4{0, 1, 0, 1}));
    EXPECT_EQ(mesh.submeshes[0].count, 1u);  // "usemtl Red" names the first
    db().release(ref, true);
}

TEST_F(ObjImporter, AMaterialThatCannotBeReadyLeavesDefaultInItsPlace) {
    // A record of that name already there and never loaded: the request for
    // it gives 0.
    const std::string blocked = "mtl:m.obj#A:" + mDir.path();
    const AssetRef held = db().create(blocked.c_str(), EAssetKind::Material, kNoAssetVersion, AssetData{}, 0, false);
    const AssetRef ref = load_obj(std::string("mtllib m.mtl\n") + kFourPoints + "usemtl A\nf 1 2 3\nusemtl B\nf 1 3 4\n",
                                  "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 0 1\n");
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.materials.size(), mesh.submeshes.size());
    EXPECT_EQ(name_of(mesh.materials[0]), "default");
    EXPECT_EQ(name_of(mesh.materials[1]), "mtl:m.obj#B:" + mDir.path());
    db().release(ref, true);
    db().release(held, true);
}

TEST_F(ObjImporter, FacesNamingAPositionTheFileLacksAreLeftOutWithOneWarning) {
    // As the reader hands them over: some reader versions pass such faces on.
    ObjFileData* data = parsed({0, 0, 0, 1, 0, 0, 0, 1, 0});
    tinyobj::shape_t shape;
    for (int p : {0, 1, 2, 0, 1, 8, -6, 0, 1, 2, 1, 0}) shape.mesh.indices.push_back({p, -1, -1});
    shape.mesh.num_face_vertices = {3, 3, 3, 3};
    shape.mesh.material_ids = {-1, -1, -1, -1};
    data->shapes.push_back(shape);
    test::CaptureLogger log;
    MeshAsset* mesh = convert(data);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->indices.size(), 6u);
    EXPECT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(log.count_containing("2 faces name a position the file does not have"), 1u) << log.dump();
    drop(mesh);

    // From a file, whichever of the reader and the importer leaves them out.
    test::CaptureLogger fileLog;
    const AssetRef ref = load_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\nf 7 8 9\nf 3 2 1\n");
    EXPECT_EQ(loaded(ref).indices.size(), 6u);
    EXPECT_EQ(loaded(ref).vertices.size(), 3u);
    EXPECT_GE(fileLog.lines.size(), 1u);
    db().release(ref, true);
}

TEST_F(ObjImporter, NormalAndTextureIndicesOutsideTheFileCountAsAbsent) {
    const AssetRef ref = load_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.5\nvn 0 0 1\n"
                                  "f 1/9/9 2/1/1 3/1/1\n"
                                  "f 1 2 3\n");  // its first corner is 1/9/9's: no texture, no normal
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(indices(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(mesh.vertices[0].uv, (float2{0, 0}));
    EXPECT_EQ(mesh.vertices[1].uv, (float2{0.25f, 0.5f}));
    EXPECT_TRUE(near(mesh.vertices[0].normal, {-1, 0, 0}, 1e-6f));  // computed
    EXPECT_EQ(mesh.vertices[1].normal, (float3{-1, 0, 0}));            // read
    db().release(ref, true);
}

TEST_F(ObjImporter, MaterialIdsOutsideTheMaterialListGoToTheFirstSubmesh) {
    ObjFileData* data = parsed({0, 0, 0, 1, 0, 0, 0, 1, 0});
    data->materials.resize(2);
    data->materials[0].name = "A";
    data->materials[1].name = "B";
    tinyobj::shape_t shape;
    for (int k = 0; k < 9; ++k) shape.mesh.indices.push_back({k % 3, -1, -1});
    shape.mesh.num_face_vertices = {3, 3, 3};
    shape.mesh.material_ids = {5, -3, 1};
    data->shapes.push_back(shape);
    test::CaptureLogger log;  // the materials' complaints about their empty sources
    MeshAsset* mesh = convert(data);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->submeshes.size(), 2u);
    EXPECT_EQ(mesh->submeshes[0].count, 2u);
    EXPECT_EQ(mesh->submeshes[1].count, 1u);
    drop(mesh);
}

// A face record of fewer than three corners (the reader drops such faces;
// a record made by hand may hold one) is left out rather than read as part
// of a triangle, and the faces after it keep their own corners: a quad is
// cut into two triangles.
TEST_F(ObjImporter, AFaceRecordOfFewerThanThreeCornersIsLeftOut) {
    ObjFileData* data = parsed({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5});
    tinyobj::shape_t shape;
    for (int p : {4, 2, 0, 1, 2, 3, 4, 2, 1}) shape.mesh.indices.push_back({p, -1, -1});
    shape.mesh.num_face_vertices = {2, 4, 3};
    shape.mesh.material_ids = {-1, -1, -1};
    data->shapes.push_back(shape);
    test::CaptureLogger log;
    MeshAsset* mesh = convert(data);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->indices.size(), 9u);
    EXPECT_EQ(mesh->vertices[mesh->indices[0]].position, (float3{0, 0, 0}));
    EXPECT_EQ(mesh->vertices[mesh->indices[6]].position, (float3{-5, 5, 5}));
    EXPECT_EQ(log.count("We only support triangles."), 1u);
    drop(mesh);
}

// Whether p lies inside the outline (crossing number); p is never on an edge.
bool inside_outline(const std::vector<float2>& outline, float2 p) {
    bool inside = false;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const float2 a = outline[i], b = outline[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// Every face of more than three corners is cut by the engine's cutter into
// triangles that draw exactly its outline: a grid of rays through the face
// meets one triangle inside it and none outside. tinyobjloader's own cut of a
// 60-corner star away from the origin kept 31 of its 58 triangles, and a dart
// split along its shorter diagonal covers what lies outside it.
TEST_F(ObjImporter, FacesOfManyCornersDrawExactlyTheirOutline) {
    auto star = [](uint32_t n, float cx, float cy) {
        std::vector<float2> outline(n);
        for (uint32_t k = 0; k < n; ++k) {
            const double r = k % 2 ? 1.0 : 0.45, a = 6.283185307179586 * k / n;
            outline[k] = {float(cx + r * std::cos(a)), float(cy + r * std::sin(a))};
        }
        return outline;
    };
    // Concave with its inner diagonal the longer one, and convex.
    const std::vector<float2> dart = {{0, 0}, {4, 1}, {0, 2}, {1, 1}};
    const std::vector<float2> kite = {{3, 3}, {5, 3.5f}, {3.5f, 4}, {2.5f, 3.8f}};
    struct Case {
        const char* what;
        std::vector<float2> outline;
    };
    const Case cases[] = {
        {"60-corner star off the origin", star(60, 5, 3)},
        {"100-corner star off the origin", star(100, -7, 2)},
        {"255-corner star, the most a face record holds", star(255, 3, -4)},
        {"300-corner star, cut before it is read", star(300, 5, 3)},
        {"dart", dart},
        {"convex quad", kite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = uint32_t(c.outline.size());
        std::string obj;
        float2 low = c.outline[0], high = c.outline[0];
        for (const float2& p : c.outline) {
            char line[96];
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n", double(p.x), double(p.y));
            obj += line;
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        }
        obj += "f";
        for (uint32_t k = 1; k <= n; ++k) obj += " " + std::to_string(k);
        const AssetRef ref = load_obj(obj + "\n");
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(mesh.indices.size(), 3u * (n - 2));
        // The file's (x, y) is the engine's (z, y).
        std::vector<float2> corners;
        for (uint32_t i : mesh.indices) corners.push_back({mesh.vertices[i].position.z, mesh.vertices[i].position.y});
        uint32_t wrong = 0, rays = 0;
        constexpr uint32_t kSteps = 97;
        for (uint32_t i = 0; i <= kSteps; ++i) {
            for (uint32_t j = 0; j <= kSteps; ++j) {
                // Off the grid of the corners, so no ray runs along an edge.
                const float2 p = {low.x + (high.x - low.x) * (float(i) + 0.3183f) / float(kSteps + 1),
                                  low.y + (high.y - low.y) * (float(j) + 0.2718f) / float(kSteps + 1)};
                uint32_t hits = 0;
                for (size_t t = 0; t < corners.size(); t += 3) {
                    const float2 a = corners[t], b = corners[t + 1], d = corners[t + 2];
                    const float ab = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
                    const float bd = (d.x - b.x) * (p.y - b.y) - (d.y - b.y) * (p.x - b.x);
                    const float da = (a.x - d.x) * (p.y - d.y) - (a.y - d.y) * (p.x - d.x);
                    if ((ab > 0 && bd > 0 && da > 0) || (ab < 0 && bd < 0 && da < 0)) ++hits;
                }
                wrong += hits != (inside_outline(c.outline, p) ? 1u : 0u);
                ++rays;
            }
        }
        EXPECT_EQ(wrong, 0u) << "of " << rays << " rays";
        db().release(ref, true);
    }
}

// Faces past the corners the library cuts itself are cut by the engine
// first: every corner keeps its texture coordinate, and the triangles lie
// in the face's winding, each turning as the face does (the library's own
// clipping loses some of a star away from the origin).
TEST_F(ObjImporter, AFaceOfManyCornersLoadsAsTheTrianglesOfItsOutline) {
    const uint32_t n = 300;
    std::string obj = "vt 0.25 0.75\nvn 0 0 1\n";
    for (uint32_t k = 0; k < n; ++k) {
        const float r = k % 2 ? 1.0f : 0.5f, a = 6.2831853f * float(k) / float(n);
        obj += "v " + std::to_string(5 + r * std::cos(a)) + " " + std::to_string(3 + r * std::sin(a)) + " 0\n";
    }
    obj += "usemtl none\nf";
    for (uint32_t k = 0; k < n; ++k) obj += " " + std::to_string(int(k) - int(n)) + "/1/1";
    test::CaptureLogger log;  // the material the face names is not there
    const AssetRef ref = load_obj(obj + "\n");
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.indices.size(), 3u * (n - 2));
    EXPECT_EQ(mesh.vertices.size(), n);
    for (const Vertex& v : mesh.vertices) EXPECT_EQ(v.uv, (float2{0.25f, 0.25f}));
    for (uint32_t t = 0; t < mesh.indices.size(); t += 3) {
        const float3 a = mesh.vertices[mesh.indices[t]].position, b = mesh.vertices[mesh.indices[t + 1]].position,
                     c = mesh.vertices[mesh.indices[t + 2]].position;
        // The file's +z, counter-clockwise, is the engine's -x.
        EXPECT_LE(cross(b - a, c - a).x, 1e-7f) << t;
    }
    db().release(ref, true);
}

TEST_F(ObjImporter, AMissingMaterialLibraryIsAWarningAndTheDefaultMaterial) {
    test::CaptureLogger log;
    const AssetRef ref = load_obj("mtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl A\nf 1 2 3\n");
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(name_of(mesh.materials[0]), "default");
    EXPECT_EQ(log.count_containing("TinyObjReader: Material file [ absent.mtl ] not found"), 1u) << log.dump();
    db().release(ref, true);
}

TEST_F(ObjImporter, TheDebugWriterWritesPositionsColoursAndOneBasedTriangles) {
    MeshAsset mesh(memory_globals::get_system_allocator());
    for (float base : {0.0f, 3.0f, 6.0f}) {
        Vertex vertex;
        vertex.position = {base, base + 1, base + 2};
        mesh.vertices.push_back(vertex);
    }
    for (uint32_t i : {0u, 1u, 2u}) mesh.indices.push_back(i);
    mesh.vertices[1].set_color({1, 0, 0, 1});
    ASSERT_TRUE(write_debug_obj((mDir.path() + "/").c_str(), "debug.obj", mesh));
    std::ifstream file(mDir.file("debug.obj"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(),
              "v 0.000000 1.000000 2.000000 0.000000 0.000000 0.000000\n"
              "v 3.000000 4.000000 5.000000 1.000000 0.000000 0.000000\n"
              "v 6.000000 7.000000 8.000000 0.000000 0.000000 0.000000\n"
              "f 1 2 3\n");
    test::CaptureLogger log;
    EXPECT_FALSE(write_debug_obj(mDir.file("no/such/dir/").c_str(), "debug.obj", mesh));
    EXPECT_EQ(log.count("Unable to write to. " + mDir.file("no/such/dir/debug.obj")), 1u) << log.dump();
}

class ObjFullLoad : public test::ImporterFullLoadTest {};

TEST_F(ObjFullLoad, AnObjMeshLoadsThroughEveryStep) {
    const AssetRef ref = import_mesh(write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                                     "f 1/1 2/2 3/3 4/4\n"),
                                   kMeshSmooth);
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.submeshes[0].count % 64, 0u);
    EXPECT_NEAR(length(mesh.vertices[0].tangent), 1.0f, 1e-5f);
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
