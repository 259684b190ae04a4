// Stages authored through pxr, loaded through the engine's USD steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "assets/asset_key.h"
#include "core/linear_allocator_scope.h"
#include "importers/usd_importer.h"
#include "tests/importers/usd_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::near;
using test::run_python;

// Test fixture for stages authored through pxr in Python and then imported. It adds a helper that
// writes a stage file and two helpers that read materials back out of the asset database.
class UsdStage : public test::UsdTest {
protected:
    // A stage file made by Python source (with s the stage); saved.
    std::string stage(const std::string& name, const std::string& body, const std::string& up = "Y",
                      double meters = 1.0) {
        // The same path goes into the Python source and is returned, so the test imports exactly
        // the file the script saved.
        const std::string path = file(name);
        // The body runs after new_stage so it can use s, and the root layer is saved last so
        // everything it authored is on disk. std::to_string gives six decimals, so 0.01 becomes
        // "0.010000", which is exact enough for the units used here.
        run_python("s = new_stage('" + path + "', '" + up + "', " + std::to_string(meters) + ")\n" + body +
                   "\ns.GetRootLayer().Save()\n");
        return path;
    }

    // Keeps the order of mesh.materials, which is the submesh slot order, so tests can compare
    // whole key names such as "usd:materials.usda#/Looks/Red:<dir>" slot by slot.
    static std::vector<std::string> material_names(const MeshAsset& mesh) {
        std::vector<std::string> names;
        for (AssetRef ref : mesh.materials) names.push_back(parse_asset_key(ref).name);
        return names;
    }
    // A material is returned only when the data buffer is exactly one MaterialAsset in size. Any
    // other size gives nullptr, so callers assert instead of reading a buffer of another kind.
    const MaterialAsset* material(AssetRef ref) {
        const AssetData* data = db().get_data(ref);
        return data->mBuff.size == sizeof(MaterialAsset) ? reinterpret_cast<const MaterialAsset*>(data->mBuff.data)
                                                         : nullptr;
    }
};

// Every vertex position, matched against where pxr's points land through
// the world matrices (computed with numpy).
void expect_positions(const MeshAsset& mesh, const std::vector<double>& expected, const char* what) {
    // The expected values are flat x, y, z triples from Python, so a length that is not a multiple
    // of three means the output was misread.
    ASSERT_EQ(expected.size() % 3, 0u) << what;
    // The first pass requires every expected point to have some vertex within 1e-4. The second
    // pass requires every vertex to match some expected point. Together they make the two point
    // sets equal, ignoring order and how often a point repeats.
    for (size_t i = 0; i < expected.size(); i += 3) {
        const float3 want = {float(expected[i]), float(expected[i + 1]), float(expected[i + 2])};
        const bool found = std::any_of(mesh.vertices.begin(), mesh.vertices.end(),
                                       [&](const Vertex& v) { return float3_nearly_equal(v.position, want, 1e-4f); });
        EXPECT_TRUE(found) << what << ": no vertex at " << ::testing::PrintToString(want);
    }
    for (const Vertex& v : mesh.vertices) {
        bool found = false;
        // The search stops at the first expected point that matches.
        for (size_t i = 0; i < expected.size() && !found; i += 3)
            found = float3_nearly_equal(v.position, {float(expected[i]), float(expected[i + 1]), float(expected[i + 2])}, 1e-4f);
        EXPECT_TRUE(found) << what << ": stray vertex " << ::testing::PrintToString(v.position);
    }
}

// Signed area of triangle t seen down the engine's +y axis (x right, -z up).
float turn_about_y(const MeshAsset& mesh, uint32_t t) {
    // This is the 2D cross product of b - a and c - a in the engine's x, z plane. For a = (0, 0,
    // 0), b = (1, 0, 0) and c = (0, 0, 1) it gives 1 * 1 - 0 * 0 = 1, and the winding test reads a
    // positive value as clockwise.
    const float3 a = mesh.vertices[mesh.indices[3 * t]].position, b = mesh.vertices[mesh.indices[3 * t + 1]].position,
                 c = mesh.vertices[mesh.indices[3 * t + 2]].position;
    return (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x);
}

// The authored point (100, 0, 0) is scaled by metres per unit, and USD x becomes engine z. At Z up
// with 0.01 m this gives (0, 0, 1). At Y up in metres it gives (-0, 0, 100). Forcing Z up (the
// second import argument) applies the Z-up mapping to the Y-up file.
TEST_F(UsdStage, UnitsAndUpAxisPlacePoints) {
    struct Case {
        const char* what;
        std::string up;
        double meters;
        bool force;
        float3 expected;  // of the authored point (100, 0, 0)
    };
    const Case cases[] = {
        {"Z up, centimetres", "Z", 0.01, false, {0, 0, 1}},
        {"Y up, metres", "Y", 1.0, false, {-0.0f, 0, 100}},
        {"Y up forced to Z up", "Y", 1.0, true, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        // The file name carries the up axis and the force flag, so the three cases write three
        // separate files.
        const std::string path = stage(std::string("units_") + c.up + (c.force ? "f" : "") + ".usda",
                                       "add_mesh(s, '/m', [(100, 0, 0), (0, 100, 0), (0, 0, 100)], [3], [0, 1, 2])",
                                       c.up, c.meters);
        MeshAsset* mesh = import(path, c.force);
        ASSERT_NE(mesh, nullptr) << c.what;
        // This relies on the first index still naming authored point 0, the (100, 0, 0) corner.
        EXPECT_TRUE(near(mesh->vertices[mesh->indices[0]].position, c.expected, 1e-6f)) << c.what;
    }
}

// Points pass through a translate, an XYZ rotation, a scale and a projective matrix on a Z-up
// stage at 0.25 m per unit. The expected positions come from pxr's own world matrices.
TEST_F(UsdStage, PositionsFollowTheWorldMatrices) {
    const std::string path = stage("world.usda", R"(
root = UsdGeom.Xform.Define(s, '/World')
root.AddTranslateOp().Set(Gf.Vec3d(1, 2, 3))
root.AddRotateXYZOp().Set(Gf.Vec3f(30, 45, 60))
arm = UsdGeom.Xform.Define(s, '/World/Arm')
arm.AddScaleOp().Set(Gf.Vec3f(2, 0.5, 3))
arm.AddTransformOp(opSuffix='projective').Set(Gf.Matrix4d(1, 0, 0, 0.1, 0, 1, 0, 0, 0, 0, 1, 0.2, 0, 0, 0, 1))
add_cube(s, '/World/Arm/Box')
add_quad(s, '/World/Plate', z=0.5)
)",
                                   "Z", 0.25);
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    // The saved stage is reopened in Python so that engine_points works on the file the engine
    // read, not on the stage still in memory.
    run_python("s = Usd.Stage.Open('" + path + "')");
    std::vector<double> expected = test::python_doubles("engine_points(s, '/World/Arm/Box')");
    const std::vector<double> plate = test::python_doubles("engine_points(s, '/World/Plate')");
    expected.insert(expected.end(), plate.begin(), plate.end());
    // Twelve vertices means the cube's eight points plus the plate's four.
    EXPECT_EQ(mesh->vertices.size(), 12u);
    expect_positions(*mesh, expected, "nested transforms");
}

// A vertex is shared only where the point, normal and uv all agree. Per-face or per-corner normals
// and faceVarying uvs split the cube into 24 corners. Per-point or constant data leaves the 8
// points. The 36 indices are 6 quads times 2 triangles times 3.
TEST_F(UsdStage, VerticesAreSharedByPointNormalAndUv) {
    // Six quads with one uv per point: the normals' interpolation decides.
    const std::string faceNormals =
        "[(n) for n in [(-1, 0, 0), (1, 0, 0), (0, -1, 0), (0, 1, 0), (0, 0, -1), (0, 0, 1)] for _ in range(4)]";
    const std::string uvs = "st=[(p[0], p[1]) for p in CUBE_POINTS]";
    struct Case {
        const char* what;
        std::string args;
        uint32_t vertices;
    };
    const Case cases[] = {
        {"faceVarying normals", "normals=" + faceNormals + ", normal_interp='faceVarying', " + uvs, 24},
        {"vertex normals", "normals=[(p[0] - .5, p[1] - .5, p[2] - .5) for p in CUBE_POINTS], normal_interp='vertex', " + uvs, 8},
        {"uniform normals", "normals=[(1, 0, 0)] * 6, normal_interp='uniform'", 24},
        {"constant normal", "normals=[(1, 0, 0)], normal_interp='constant'", 8},
        {"faceVarying uvs", "st=[(i % 4, i // 4) for i in range(24)], st_interp='faceVarying'", 24},
    };
    // k numbers the files so that each case writes its own stage.
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = stage("cube" + std::to_string(k++) + ".usda", "add_cube(s, '/c', " + c.args + ")");
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << c.what;
        EXPECT_EQ(mesh->vertices.size(), c.vertices) << c.what;
        EXPECT_EQ(mesh->indices.size(), 36u) << c.what;
    }
}

// The scale (1, 4, 1) tests normals through the inverse transpose and uvs through the v flip. USD
// y maps to engine x, z to y, and x to z.
TEST_F(UsdStage, NormalsAndUvsReachTheVertices) {
    const std::string path = stage("attributes.usda", R"(
x = UsdGeom.Xform.Define(s, '/X')
x.AddScaleOp().Set(Gf.Vec3f(1, 4, 1))
add_quad(s, '/X/q', normals=[(0, 1, 1)] * 4, normal_interp='vertex', st=[(0, 0), (1, 0), (1, 0.25), (0, 1)])
)",
                                   "Z");
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    // (0, 1, 1) through the inverse transpose of scale (1, 4, 1) is
    // (0, 1/4, 1), normalised, then Z-up to engine axes.
    const float l = std::sqrt(1.0f / 16.0f + 1.0f);
    const float3 normal = {0.25f / l, 1.0f / l, 0.0f};
    // This flag proves the uv check below actually ran on the third corner. That corner is USD (1,
    // 1, 0) scaled to (1, 4, 0), which is engine (4, 0, 1).
    bool sawThirdCorner = false;
    for (const Vertex& v : mesh->vertices) {
        EXPECT_TRUE(near(v.normal, normal, 1e-5f));
        if (near(v.position, {4, 0, 1}, 1e-6f)) {
            EXPECT_TRUE(near(v.uv, {1.0f, 0.75f}, 1e-6f));  // (u, 1 - v)
            sawThirdCorner = true;
        }
    }
    EXPECT_TRUE(sawThirdCorner);
}

// Authored normals are kept only under scheme 'none'. With catmullClark, or with no scheme
// authored (USD's fallback is catmullClark), and on a 'none' quad without normals, the fallback
// message appears once and the face normal is computed.
TEST_F(UsdStage, NormalsAreReadOnlyFromUnsubdividedMeshes) {
    struct Case {
        const char* scheme;
        bool authoredNormals;
        bool fallback;
    };
    const Case cases[] = {{"'none'", true, false}, {"'catmullClark'", true, true}, {"None", true, true}, {"'none'", false, true}};
    int k = 0;
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const std::string normals = c.authoredNormals ? ", normals=[(0, 0, -1)] * 4, normal_interp='vertex'" : "";
        const std::string path =
            stage("scheme" + std::to_string(k++) + ".usda", std::string("add_quad(s, '/q', scheme=") + c.scheme + normals + ")");
        MeshAsset* mesh = import(path);
        ASSERT_NE(mesh, nullptr) << c.scheme;
        EXPECT_EQ(log.count("Some meshes had no usable normals, generating fallback normals."), c.fallback ? 1u : 0u)
            << c.scheme;
        // Authored (0, 0, -1) is engine (1, 0, -0)... through Y-up: (-z, y, x) = (1, 0, 0); computed is the face's
        // own normal, (0, 0, 1) in USD, engine (-1, 0, 0).
        const float3 expected = c.fallback ? float3{-1, 0, 0} : float3{1, 0, 0};
        // Checking vertex 0 is enough, since every corner of the flat quad gets the same normal.
        EXPECT_TRUE(near(mesh->vertices[0].normal, expected, 1e-5f)) << c.scheme;
    }
}

// Of the eight prims, only /shown (z 0) and /render (z 5) should remain. Hidden prims, prims under
// an invisible parent, proxy and guide purposes, the over-only prim and the inactive prim all drop
// out.
TEST_F(UsdStage, OnlyVisibleRenderGeometryIsImported) {
    const std::string path = stage("purpose.usda", R"(
add_quad(s, '/shown')
hidden = add_quad(s, '/hidden', z=1); UsdGeom.Imageable(hidden).MakeInvisible()
group = UsdGeom.Xform.Define(s, '/Group'); UsdGeom.Imageable(group).MakeInvisible()
add_quad(s, '/Group/inherits', z=2)
proxy = add_quad(s, '/proxy', z=3); proxy.CreatePurposeAttr('proxy')
guide = add_quad(s, '/guide', z=4); guide.CreatePurposeAttr('guide')
render = add_quad(s, '/render', z=5); render.CreatePurposeAttr('render')
s.OverridePrim('/over_only')
inactive = add_quad(s, '/inactive', z=6); inactive.GetPrim().SetActive(False)
)");
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    std::vector<float> depths;
    for (const Vertex& v : mesh->vertices)
        if (std::find(depths.begin(), depths.end(), v.position.x) == depths.end()) depths.push_back(v.position.x);
    std::sort(depths.begin(), depths.end());
    EXPECT_EQ(depths, (std::vector<float>{-5.0f, 0.0f}));  // engine x is -z of a Y-up stage
}

// /Proto is itself a defined prim, so its quad imports along with one copy per instance. That
// gives 4 quads times 4 vertices = 16 and times 6 indices = 24.
TEST_F(UsdStage, InstancedMeshesAreImportedThroughTheirProxies) {
    const std::string path = stage("instances.usda", R"(
proto = UsdGeom.Xform.Define(s, '/Proto')
add_quad(s, '/Proto/q')
for i in range(3):
    inst = UsdGeom.Xform.Define(s, '/I%d' % i)
    inst.AddTranslateOp().Set(Gf.Vec3d(0, 0, 10 * i))
    inst.GetPrim().GetReferences().AddInternalReference('/Proto')
    inst.GetPrim().SetInstanceable(True)
)");
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertices.size(), 16u);  // the prototype's own quad and three instances
    EXPECT_EQ(mesh->indices.size(), 24u);
}

TEST_F(UsdStage, WindingFlipsWithMirroringOrLeftHandedness) {
    struct Case {
        const char* what;
        std::string body;
        bool clockwise;  // seen from engine +y, the quad's front when counter-clockwise
    };
    // Mirroring turns the authored order clockwise, and the flip turns it
    // back; a left-handed face is clockwise unless it is also mirrored.
    const Case cases[] = {
        {"plain", "add_quad(s, '/q')", false},
        {"left handed", "add_quad(s, '/q', orientation='leftHanded')", true},
        {"mirrored", "x = UsdGeom.Xform.Define(s, '/X'); x.AddScaleOp().Set(Gf.Vec3f(-1, 1, 1)); add_quad(s, '/X/q')", false},
        {"mirrored and left handed",
         "x = UsdGeom.Xform.Define(s, '/X'); x.AddScaleOp().Set(Gf.Vec3f(-1, 1, 1)); add_quad(s, '/X/q', orientation='leftHanded')",
         true},
    };
    int k = 0;
    for (const Case& c : cases) {
        MeshAsset* mesh = import(stage("winding" + std::to_string(k++) + ".usda", c.body, "Z"));
        ASSERT_NE(mesh, nullptr) << c.what;
        // Both triangles of the quad must turn the same way, since a flip has to apply to the
        // whole face.
        for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(turn_about_y(*mesh, t) > 0.0f, c.clockwise) << c.what;
    }
}

// The slots should be, in order, the red, blue and green materials of the stage, then the default
// for the unbound quad. Subset b's indices 99 and -1 fall outside the strip's four faces and are
// dropped.
TEST_F(UsdStage, MaterialsMakeOneSubmeshPerSlot) {
    const std::string path = stage("materials.usda", R"(
red, _ = preview_material(s, '/Looks/Red', diffuseColor=(1, 0, 0))
blue, _ = preview_material(s, '/Looks/Blue', diffuseColor=(0, 0, 1))
green, _ = preview_material(s, '/Looks/Green', diffuseColor=(0, 1, 0))
strip = add_mesh(s, '/strip', [(i, 0, 0) for i in range(5)] + [(i, 1, 0) for i in range(5)], [4] * 4,
                 [i for f in range(4) for i in (f, f + 1, f + 6, f + 5)])
bind(strip, green)
api = UsdShade.MaterialBindingAPI.Apply(strip.GetPrim())
a = api.CreateMaterialBindSubset('a', Vt.IntArray([0, 3]))
b = api.CreateMaterialBindSubset('b', Vt.IntArray([1, 99, -1]))
bind(a, red); bind(b, blue)
shared = add_quad(s, '/shared', z=5); bind(shared, red)
plain = add_quad(s, '/plain', z=9)
)");
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr);
    const std::string dir = mDir.path();
    EXPECT_EQ(material_names(*mesh),
              (std::vector<std::string>{"usd:materials.usda#/Looks/Red:" + dir, "usd:materials.usda#/Looks/Blue:" + dir,
                                        "usd:materials.usda#/Looks/Green:" + dir, "default"}));
    // Faces 0 and 3 red, 1 blue (the other indices out of range), 2 the
    // mesh's own green; the red quad shares the red slot; the plain quad
    // gets the default material.
    ASSERT_EQ(mesh->submeshes.size(), 4u);
    // Red has 6 triangles: strip faces 0 and 3 plus the shared quad. Blue, green and the default
    // each have one quad, so 2 triangles. The submeshes run contiguously as 0–6, 6–8, 8–10 and
    // 10–12.
    const uint32_t counts[] = {6, 2, 2, 2};
    uint32_t first = 0;
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(mesh->submeshes[s].first, first);
        EXPECT_EQ(mesh->submeshes[s].count, counts[s]);
        EXPECT_EQ(mesh->submeshes[s].end, first + counts[s]);
        first += counts[s];
    }
    // Twelve triangles in all, so 36 indices, meaning no other faces slipped in.
    EXPECT_EQ(mesh->indices.size(), 3u * first);
    const MaterialAsset* red = material(mesh->materials[0]);
    ASSERT_NE(red, nullptr);
    EXPECT_TRUE(near(red->albedoColor, {1, 0, 0, 1}, 0.0f));
    // The red triangles are the strip's faces 0 and 3 and the shared quad.
    std::vector<float> redX;
    // The first 18 indices are the red slot. Engine z is USD x on this Y-up stage, so strip faces
    // 0 and 3 and the shared quad span x from 0 to 4.
    for (uint32_t i = 0; i < 3 * 6; ++i) redX.push_back(mesh->vertices[mesh->indices[i]].position.z);
    EXPECT_EQ(*std::min_element(redX.begin(), redX.end()), 0.0f);
    EXPECT_EQ(*std::max_element(redX.begin(), redX.end()), 4.0f);
}

// The .usda source is exported to crate through the stage, to .usd through the layer, and packed
// as .usdz. Each must reach Ready with one submesh and one material and match the .usda mesh in
// size.
TEST_F(UsdStage, OneStageInEveryFileFormatGivesOneMesh) {
    const std::string source = stage("one.usda", R"(
m, _ = preview_material(s, '/Looks/M', diffuseColor=(0.5, 0.5, 0.5))
bind(add_cube(s, '/Cube'), m)
)");
    run_python("Usd.Stage.Open('" + source + "').Export('" + file("one.usdc") + "')\n" +
               "Sdf.Layer.FindOrOpen('" + source + "').Export('" + file("one.usd") + "')\n" +
               "UsdUtils.CreateNewUsdzPackage('" + source + "', '" + file("one.usdz") + "')\n");
    const MeshAsset* reference = nullptr;
    for (const char* name : {"one.usda", "one.usdc", "one.usd", "one.usdz"}) {
        // load_mesh_asset is called directly so that the asset's status can be checked as well as
        // its mesh.
        const AssetRef ref = load_mesh_asset(file(name));
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << name;
        const MeshAsset& mesh = mesh_of(ref);
        EXPECT_EQ(mesh.submeshes.size(), 1u) << name;
        EXPECT_EQ(mesh.materials.size(), 1u) << name;
        if (reference == nullptr) {
            reference = &mesh;
            continue;
        }
        EXPECT_EQ(mesh.vertices.size(), reference->vertices.size()) << name;
        EXPECT_EQ(mesh.indices.size(), reference->indices.size()) << name;
    }
}

// A Sphere is renderable but not a mesh, so nothing is left to import. The load fails and logs its
// message once.
TEST_F(UsdStage, AStageWithoutRenderMeshesFailsItsLoad) {
    test::CaptureLogger log;
    const std::string path = stage("empty.usda", "UsdGeom.Xform.Define(s, '/World'); UsdGeom.Sphere.Define(s, '/World/ball')");
    EXPECT_EQ(import(path), nullptr);
    EXPECT_EQ(log.count("Stage in " + mDir.path() + " contains no renderable mesh."), 1u) << log.dump();
}

// The per-face lists of a mesh past the thread's scratch memory come from
// the heap instead of dropping the mesh.
TEST_F(UsdStage, MeshesPastTheScratchMemoryStillLoad) {
    const std::string path = stage("grid.usda", R"(
n = 40
add_mesh(s, '/grid', [(x, y, 0) for y in range(n + 1) for x in range(n + 1)], [4] * n * n,
         [i for y in range(n) for x in range(n) for i in (y * (n + 1) + x, y * (n + 1) + x + 1, (y + 1) * (n + 1) + x + 1, (y + 1) * (n + 1) + x)])
)");
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - 4096, 8), nullptr);
    test::CaptureLogger log;
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr) << log.dump();
    EXPECT_EQ(mesh->indices.size(), 3u * 2u * 40u * 40u) << log.dump();
}

// A file OpenUSD cannot open fails its read step with OpenUSD's own words:
// a parse error names the file, the line and column, and what was
// expected.
TEST_F(UsdStage, FilesThatAreNoStagesFailToOpenWithOpenUsdsReason) {
    // A null text writes no file, which covers the missing-file case. Each case must log both
    // OpenUSD's reason and the engine's own open failure exactly once.
    struct Case {
        const char* name;
        const char* text;  // null: no file
        std::string reason;
    };
    const Case cases[] = {
        {"broken.usda", "#usda 1.0\n( this is not a layer", file("broken.usda") + ":2:3: Expected ) at 'this is not a layer'"},
        {"bracket.usda", "#usda 1.0\ndef Mesh \"m\" {\n  int[] faceVertexCounts = [3\n}\n",
         file("bracket.usda") + ":4:1: parse error matching Sdf_TextFileFormatParser::ListValueClose at '}' in </m.faceVertexCounts>"},
        {"text.usdc", "not a crate file", "File too small to contain bootstrap structure"},
        {"missing.usda", nullptr, "there is no such file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text != nullptr) mDir.write(c.name, c.text);
        test::CaptureLogger log;
        EXPECT_EQ(import(file(c.name)), nullptr);
        EXPECT_EQ(log.count_containing("USD file " + file(c.name) + " could not be opened: " + c.reason), 1u) << log.dump();
        EXPECT_EQ(log.count("Failed to open USD stage: " + file(c.name)), 1u) << log.dump();
    }
}

// Renderable geometry that is not a mesh is left out with a warning naming
// it, one per type: a point instancer (and the prototypes under it, drawn
// only through it), spheres, curves; hidden and guide geometry is left out
// silently, as it is never drawn.
TEST_F(UsdStage, GeometryThatIsNoMeshIsLeftOutWithAWarning) {
    // Only /W/shown should import, giving 6 indices. The leaf under the instancer is not drawn by
    // itself. The two spheres share one warning that names the first. The hidden cube and the
    // guide cone raise no warning, so three "left out" messages in all.
    const std::string path = stage("left_out.usda", R"(
add_quad(s, '/W/shown')
instancer = UsdGeom.PointInstancer.Define(s, '/W/Trees')
add_quad(s, '/W/Trees/Prototypes/leaf', z=7)
instancer.CreatePrototypesRel().SetTargets(['/W/Trees/Prototypes/leaf'])
instancer.CreateProtoIndicesAttr([0, 0]); instancer.CreatePositionsAttr([(0, 0, 0), (5, 0, 0)])
UsdGeom.Sphere.Define(s, '/W/Ball0'); UsdGeom.Sphere.Define(s, '/W/Ball1')
UsdGeom.BasisCurves.Define(s, '/W/Hair')
UsdGeom.Imageable(UsdGeom.Cube.Define(s, '/W/Hidden')).MakeInvisible()
UsdGeom.Cone.Define(s, '/W/Guide').CreatePurposeAttr('guide')
)");
    test::CaptureLogger log;
    MeshAsset* mesh = import(path);
    ASSERT_NE(mesh, nullptr) << log.dump();
    EXPECT_EQ(mesh->indices.size(), 6u) << "the prototype was drawn on its own";
    const std::string prefix = "USD file " + path + ": ";
    EXPECT_EQ(log.count(prefix + "PointInstancer /W/Trees is left out: only meshes are imported."), 1u) << log.dump();
    EXPECT_EQ(log.count(prefix + "2 Sphere prims are left out, the first /W/Ball0: only meshes are imported."), 1u)
        << log.dump();
    EXPECT_EQ(log.count(prefix + "BasisCurves /W/Hair is left out: only meshes are imported."), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("left out"), 3u) << log.dump();
}

}  // namespace
}  // namespace vorn
