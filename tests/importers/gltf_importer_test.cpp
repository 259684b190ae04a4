#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "importers/gltf_importer.h"
#include "tests/importers/gltf_fixtures.h"
#include "tests/importers/importer_test_fixture.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::GltfFile;
using test::near;

// A triangle in the file's xy plane, counter-clockwise seen from +z.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<float> kUpNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1};

class GltfImporter : public test::ImporterTest {
protected:
    AssetRef load_glb(const GltfFile& file, const std::string& name = "m.glb", uint32_t flags = 0) {
        return import_mesh(write(name, file.glb()), flags);
    }
    AssetRef load_gltf(const GltfFile& file, const std::string& name = "m.gltf") {
        write(name + ".bin", file.bin);
        return import_mesh(write(name, file.json(name.substr(name.rfind('/') + 1) + ".bin")));
    }
    static std::vector<float3> positions_of(const MeshAsset& mesh) {
        std::vector<float3> out;
        for (const Vertex& v : mesh.vertices) out.push_back(v.position);
        return out;
    }
    static std::vector<uint32_t> indices_of(const MeshAsset& mesh) { return {mesh.indices.begin(), mesh.indices.end()}; }
};

TEST_F(GltfImporter, IndicesOfEveryUnsignedWidthGiveTheSameMesh) {
    for (int type : {test::kGltfUnsignedByte, test::kGltfUnsignedShort, test::kGltfUnsignedInt}) {
        GltfFile file;
        const int positions = file.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
        const int indices = file.add_indices({0, 1, 2, 0, 2, 3}, type);
        file.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
                              "},\"indices\":" + std::to_string(indices) + "}]}");
        const AssetRef ref = load_glb(file);
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(indices_of(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3})) << type;
        // The file's Y-up axes map (x, y, z) -> (-z, y, x).
        EXPECT_EQ(positions_of(mesh), (std::vector<float3>{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}})) << type;
        EXPECT_EQ(mesh.vertices[0].color, 0xFFFFFFFFu);
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, DoubleAndStridedAccessorsReadLikePackedFloats) {
    struct Case {
        const char* name;
        std::function<std::string(GltfFile&)> primitive;  // the attributes member
    };
    const Case cases[] = {
        {"packed floats",
         [](GltfFile& f) {
             return "\"POSITION\":" + std::to_string(f.add_floats(kTriangle, "VEC3")) +
                    ",\"NORMAL\":" + std::to_string(f.add_floats(kUpNormals, "VEC3"));
         }},
        {"doubles",
         [](GltfFile& f) {
             return "\"POSITION\":" + std::to_string(f.add_doubles({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")) +
                    ",\"NORMAL\":" + std::to_string(f.add_doubles({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3"));
         }},
        {"interleaved at a 24-byte stride",
         [](GltfFile& f) {
             const std::vector<float> interleaved = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
             const int view = f.add_view(interleaved.data(), interleaved.size() * 4, 24);
             return "\"POSITION\":" + std::to_string(f.add_accessor(view, test::kGltfFloat, "VEC3", 3)) +
                    ",\"NORMAL\":" + std::to_string(f.add_accessor(view, test::kGltfFloat, "VEC3", 3, 12));
         }},
    };
    for (const Case& c : cases) {
        GltfFile file;
        file.meshes.push_back("{\"primitives\":[{\"attributes\":{" + c.primitive(file) + "}}]}");
        test::CaptureLogger log;
        const AssetRef ref = load_glb(file);
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(positions_of(mesh), (std::vector<float3>{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}})) << c.name;
        for (const Vertex& v : mesh.vertices) EXPECT_EQ(v.normal, (float3{-1, 0, 0})) << c.name;
        EXPECT_EQ(log.count_containing("missing normals"), 0u) << c.name;
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, NodeTransformsAreBakedIntoTheVertices) {
    struct Case {
        const char* name;
        std::string node;    // the members of the node drawing the mesh
        std::string parent;  // members of a parent node, or none
        float3 corner;       // where the file's (1, 0, 0) lands, in engine axes
    };
    const Case cases[] = {
        {"matrix", "\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1]", "", {-3, 2, 2}},
        {"translation", "\"translation\":[1,2,3]", "", {-3, 2, 2}},
        {"rotation about z", "\"rotation\":[0,0,0.70710678,0.70710678]", "", {0, 1, 0}},
        {"scale", "\"scale\":[2,3,4]", "", {0, 0, 2}},
        {"a rotation with too few values", "\"rotation\":[0,0,1]", "", {0, 0, 1}},
        {"under a scaled parent", "\"translation\":[1,0,0]", "\"scale\":[2,2,2]", {0, 0, 4}},
    };
    for (const Case& c : cases) {
        GltfFile file;
        const int node = file.add_node(file.add_mesh(kTriangle), c.node);
        if (c.parent.empty()) {
            file.scenes.push_back("{\"nodes\":[" + std::to_string(node) + "]}");
        } else {
            file.nodes.push_back("{\"children\":[" + std::to_string(node) + "]," + c.parent + "}");
            file.scenes.push_back("{\"nodes\":[" + std::to_string(file.nodes.size() - 1) + "]}");
        }
        test::CaptureLogger log;  // no normals
        const AssetRef ref = load_glb(file);
        const MeshAsset& mesh = loaded(ref);
        ASSERT_EQ(mesh.vertices.size(), 3u) << c.name;
        EXPECT_TRUE(near(mesh.vertices[1].position, c.corner, 1e-6f)) << c.name;
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, OnlyTheForcedFlagTurnsAGltfFile) {
    GltfFile file;
    file.add_mesh({1, 2, 3, 4, 5, 6, 7, 8, 10}, {0.8f, 0.6f, 0, 0.8f, 0.6f, 0, 0.8f, 0.6f, 0});
    const std::string path = write("turn.glb", file.glb());
    struct Case {
        uint32_t recordFlags, kindFlags;
        float3 position, normal;
    };
    const Case cases[] = {
        {0, 0, {-3, 2, 1}, {0, 0.6f, 0.8f}},
        {kMeshConvertAxis, 0, {-3, 2, 1}, {0, 0.6f, 0.8f}},  // asked directly: warned about, not done
        {0, kMeshForceAxis, {2, 3, 1}, {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        db().set_kind_flags(c.kindFlags, EAssetKind::Mesh);
        test::CaptureLogger log;
        const AssetRef ref = import_mesh(path, c.recordFlags);
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(mesh.vertices[0].position, c.position) << c.recordFlags << " " << c.kindFlags;
        EXPECT_TRUE(near(mesh.vertices[0].normal, c.normal, 1e-6f)) << c.recordFlags << " " << c.kindFlags;
        db().release(ref, true);
    }
    db().set_kind_flags(0, EAssetKind::Mesh);
}

TEST_F(GltfImporter, EveryInstanceOfEveryScene) {
    struct Case {
        const char* name;
        std::function<void(GltfFile&)> build;  // meshes 0 and 1 exist
        std::vector<float> firstXs;            // the file's x of each copy's vertex 0
    };
    const Case cases[] = {
        {"no scenes: each mesh once, in mesh order", [](GltfFile&) {}, {0, 5}},
        {"a mesh drawn by two nodes",
         [](GltfFile& f) {
             f.add_node(0, "\"translation\":[10,0,0]");
             f.add_node(0, "\"translation\":[20,0,0]");
             f.scenes = {"{\"nodes\":[0,1]}"};
         },
         {10, 20}},
        {"a node in two scenes",
         [](GltfFile& f) {
             f.add_node(1);
             f.scenes = {"{\"nodes\":[0]}", "{\"nodes\":[0]}"};
         },
         {5, 5}},
        {"a node under two parents is taken once",
         [](GltfFile& f) {
             f.nodes = {"{\"children\":[2]}", "{\"children\":[2]}", "{\"mesh\":1}"};
             f.scenes = {"{\"nodes\":[0,1,2]}"};
         },
         {5}},
        {"a cycle ends where it closes",
         [](GltfFile& f) {
             f.nodes = {"{\"mesh\":0,\"children\":[1]}", "{\"mesh\":1,\"children\":[0,-4,99]}"};
             f.scenes = {"{\"nodes\":[0]}"};
         },
         {0, 5}},
        {"children in their listed order, depth first",
         [](GltfFile& f) {
             f.nodes = {"{\"children\":[2,1]}", "{\"mesh\":0}", "{\"mesh\":1,\"children\":[3]}", "{\"mesh\":0}"};
             f.scenes = {"{\"nodes\":[0]}"};
         },
         {5, 0, 0}},
    };
    for (const Case& c : cases) {
        GltfFile file;
        file.add_mesh(kTriangle);
        file.add_mesh({5, 0, 0, 6, 0, 0, 5, 1, 0});
        c.build(file);
        test::CaptureLogger log;
        const AssetRef ref = load_glb(file);
        const MeshAsset& mesh = loaded(ref);
        ASSERT_EQ(mesh.vertices.size(), 3 * c.firstXs.size()) << c.name;
        for (size_t i = 0; i < c.firstXs.size(); ++i)
            EXPECT_EQ(mesh.vertices[uint32_t(3 * i)].position.z, c.firstXs[i]) << c.name << " copy " << i;
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, PrimitivesWithoutIndicesTakeTheirPositionsInOrder) {
    struct Case {
        uint32_t positions, vertices;
    };
    for (const Case& c : {Case{6, 6}, Case{4, 3}}) {
        GltfFile file;
        std::vector<float> values;
        for (uint32_t i = 0; i < 3 * c.positions; ++i) values.push_back(float(i));
        file.add_mesh(values);
        test::CaptureLogger log;
        const AssetRef ref = load_glb(file);
        const MeshAsset& mesh = loaded(ref);
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < c.vertices; ++i) expected.push_back(i);
        EXPECT_EQ(indices_of(mesh), expected);
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, VerticesAreSharedWithinOnePrimitiveOnly) {
    GltfFile file;
    const int positions = file.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    const int texcoords = file.add_floats({0.25f, 0.75f, 1, 0, 1, 1, 0, 1}, "VEC2");
    const int indices = file.add_indices({0, 1, 2, 0, 2, 3}, test::kGltfUnsignedShort);
    const std::string primitive = "{\"attributes\":{\"POSITION\":" + std::to_string(positions) + ",\"TEXCOORD_0\":" +
                                  std::to_string(texcoords) + "},\"indices\":" + std::to_string(indices) + "}";
    file.meshes.push_back("{\"primitives\":[" + primitive + "," + primitive + "]}");
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    const MeshAsset& mesh = loaded(ref);
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(indices_of(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    // Texture coordinates stay as stored: v is not flipped.
    EXPECT_EQ(mesh.vertices[0].uv, (float2{0.25f, 0.75f}));
    EXPECT_EQ(mesh.vertices[4].uv, (float2{0.25f, 0.75f}));
    db().release(ref, true);
}

TEST_F(GltfImporter, MissingNormalsAreComputedAndReadOnesSurvive) {
    GltfFile file;
    // Read normals that do not match the triangle's winding, on purpose.
    file.add_mesh(kTriangle, {0, 1, 0, 0, 1, 0, 0, 1, 0});
    file.add_mesh(kTriangle);
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.vertices[0].normal, (float3{0, 1, 0}));
    EXPECT_TRUE(near(mesh.vertices[3].normal, {-1, 0, 0}, 1e-6f));
    size_t warnings = 0;
    for (const test::LogLine& line : log.lines)
        warnings += line.tag == "GTLF Importer" &&
                    line.message == "Some meshes in the gltf file had missing normals, generating fallback normals.";
    EXPECT_EQ(warnings, 1u) << log.dump();
    db().release(ref, true);
}

TEST_F(GltfImporter, ATinyScaleKeepsItsNormals) {
    for (const char* scale : {"[0.001,0.001,0.001]", "[0.0001,0.002,0.001]"}) {
        GltfFile file;
        file.add_node(file.add_mesh(kTriangle, kUpNormals), std::string("\"scale\":") + scale);
        file.scenes.push_back("{\"nodes\":[0]}");
        const AssetRef ref = load_glb(file);
        for (const Vertex& v : loaded(ref).vertices) EXPECT_TRUE(near(v.normal, {-1, 0, 0}, 1e-6f)) << scale;
        db().release(ref, true);
    }
}

TEST_F(GltfImporter, PrimitivesThatAreNotTriangleListsAreLeftOut) {
    GltfFile file;
    const int positions = file.add_floats(kTriangle, "VEC3");
    const std::string attributes = "\"attributes\":{\"POSITION\":" + std::to_string(positions) + "}";
    file.meshes.push_back("{\"primitives\":[{" + attributes + ",\"mode\":1},{" + attributes + ",\"mode\":5},{" +
                          attributes + ",\"mode\":4}]}");
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    EXPECT_EQ(loaded(ref).indices.size(), 3u);
    EXPECT_EQ(log.count("glTF mesh 0, primitive 0 left out: mode 1 is not TRIANGLES (4)."), 1u) << log.dump();
    EXPECT_EQ(log.count("glTF mesh 0, primitive 1 left out: mode 5 is not TRIANGLES (4)."), 1u);
    db().release(ref, true);
}

TEST_F(GltfImporter, UnsupportedComponentTypesLeaveOnlyTheirPrimitiveOut) {
    GltfFile file;
    const uint16_t shorts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int shortPositions = file.add_accessor(file.add_view(shorts, sizeof(shorts)), test::kGltfUnsignedShort, "VEC3", 3);
    const int floatPositions = file.add_floats(kTriangle, "VEC3");
    const int signedIndices = file.add_indices({0, 1, 2}, test::kGltfShort);
    file.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(shortPositions) +
                          "}},{\"attributes\":{\"POSITION\":" + std::to_string(floatPositions) +
                          "},\"indices\":" + std::to_string(signedIndices) + "},{\"attributes\":{\"POSITION\":" +
                          std::to_string(floatPositions) + "}}]}");
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    EXPECT_EQ(loaded(ref).indices.size(), 3u);
    EXPECT_EQ(log.count("Unsupported position component type: 5123"), 1u) << log.dump();
    EXPECT_EQ(log.count("Unsupported index component type: 5122"), 1u);
    db().release(ref, true);
}

TEST_F(GltfImporter, EachMaterialGetsASubmeshNamedAfterTheFile) {
    GltfFile file;
    file.materials = {"{\"name\":\"Red\"}", "{}", "{\"name\":\"a:b\"}", "{\"name\":\"Red\"}"};
    file.add_mesh(kTriangle, {}, {}, 1);
    file.add_mesh(kTriangle, {}, {}, -1);  // no material: the first submesh
    file.add_mesh(kTriangle, {}, {}, 7);   // no such material: the first submesh
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    const MeshAsset& mesh = loaded(ref);
    ASSERT_EQ(mesh.submeshes.size(), 4u);
    EXPECT_EQ(mesh.submeshes[0].count, 2u);
    EXPECT_EQ(mesh.submeshes[1].count, 1u);
    EXPECT_EQ(mesh.submeshes[1].first, 2u);
    const std::string dir = ":" + mDir.path();
    ASSERT_EQ(mesh.materials.size(), 4u);
    EXPECT_EQ(name_of(mesh.materials[0]), "gltf:m.glb#Red" + dir);
    EXPECT_EQ(name_of(mesh.materials[1]), "gltf:m.glb##1" + dir);
    EXPECT_EQ(name_of(mesh.materials[2]), "gltf:m.glb#a%3Ab" + dir);
    EXPECT_EQ(name_of(mesh.materials[3]), "gltf:m.glb#Red#3" + dir);
    db().release(ref, true);

    GltfFile plain;
    plain.add_mesh(kTriangle);
    const AssetRef without = load_glb(plain, "plain.glb");
    ASSERT_EQ(loaded(without).materials.size(), 1u);
    EXPECT_EQ(name_of(loaded(without).materials[0]), "default");
    db().release(without, true);
}

TEST_F(GltfImporter, TheFilesOwnExtensionChoosesBinaryOrText) {
    GltfFile file;
    file.add_mesh(kTriangle, kUpNormals);
    ASSERT_EQ(mkdir(mDir.file("a.glb").c_str(), 0700), 0);
    const AssetRef upper = load_glb(file, "MODEL.GLB");
    EXPECT_EQ(loaded(upper).vertices.size(), 3u);
    const AssetRef text = load_gltf(file, "a.glb/b.gltf");
    EXPECT_EQ(loaded(text).vertices.size(), 3u);
    db().release(upper, true);
    db().release(text, true);
}

TEST_F(GltfImporter, ABufferUriIsTheFileNameItSpells) {
    GltfFile file;
    file.add_mesh(kTriangle, kUpNormals);
    write("mesh data.bin", file.bin);
    const AssetRef ref = import_mesh(write("m.gltf", file.json("mesh%20data.bin")));
    EXPECT_EQ(loaded(ref).vertices.size(), 3u);
    db().release(ref, true);
}

TEST_F(GltfImporter, WarningsOfAFileThatLoadsAreLogged) {
    GltfFile file;
    file.add_mesh(kTriangle, kUpNormals);
    file.images = {"{\"uri\":\"absent%zz.png\"}"};
    test::CaptureLogger log;
    const AssetRef ref = load_glb(file);
    EXPECT_EQ(loaded(ref).vertices.size(), 3u);
    size_t warnings = 0;
    for (const test::LogLine& line : log.lines)
        warnings += line.message.rfind("TinyGLTF Warning: ", 0) == 0 &&
                    line.message.find("image[0] uri \"absent%zz.png\" holds a malformed escape") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << log.dump();
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
