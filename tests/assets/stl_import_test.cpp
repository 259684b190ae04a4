#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "assets/asset_key.h"
#include "assets/load_budget.h"
#include "assets/meshlets.h"
#include "assets/stl_import.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::near;
using test::stl_bytes;
using test::StlFacetSpec;

class StlImport : public test::MeshTest {
protected:
    // Parses and converts the file; null when either step refused it.
    MeshAsset* import(const std::string& path, bool zUp) {
        AssetData payload;
        if (!parse_stl_file(path.c_str(), "", &payload)) {
            EXPECT_EQ(payload.mBuff.data, nullptr);
            return nullptr;
        }
        EXPECT_EQ(payload.mBuff.size, sizeof(StlTriangles));
        if (!convert_stl_mesh("", zUp, &payload)) return nullptr;
        return mesh_from_data(payload);
    }

    // Loads the file through the mesh kind with smoothing, as the scene
    // loader asks for every STL file.
    AssetRef load(const std::string& path) {
        return db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, kMeshSmooth, true);
    }

    // Whatever a loaded mesh looks like, it must be a sound one.
    void expect_sound(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        if (record->status != EAssetStatus::Ready) {
            EXPECT_EQ(record->status, EAssetStatus::Failed);
            EXPECT_EQ(record->data.mBuff.data, nullptr) << "a failed mesh keeps nothing";
            return;
        }
        const MeshAsset& mesh = mesh_of(ref);
        EXPECT_EQ(mesh.indices.size() % kMeshletIndices, 0u);
        for (uint32_t index : mesh.indices) ASSERT_LT(index, std::max(mesh.vertices.size(), 1u));
    }

    test::TempDir mDir;
};

TEST_F(StlImport, TheFileIsCheckedBeforeAnythingIsRead) {
    const std::vector<StlFacetSpec> one = {{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    const std::string ascii = "solid cube\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n"
                              "      vertex 0 1 0\n    endloop\n  endfacet\nendsolid cube\n";
    uint32_t asciiCount = 0;
    std::memcpy(&asciiCount, ascii.data() + 80, 4);
    struct Case {
        std::string name;
        std::string bytes;  // empty: the file is not written
        std::string message;
    };
    const std::string wrapping = stl_bytes({}, 85899346) + std::string(4, '\0');  // 50n wraps to 4 in 32 bits
    const Case cases[] = {
        {"missing.stl", "", "Failed to open STL file: %s"},
        {"short.stl", std::string(83, 'x'), "Invalid STL data in file: %s"},
        {"empty.stl", stl_bytes({}), "STL file contains no triangles: %s"},
        {"padded.stl", stl_bytes(one) + std::string(50, '\0'),
         "STL file size unexpected (184 instead of 134): either it's an ASCII STL (unsupported) or corrupted binary: %s"},
        {"ascii.stl", ascii,
         "STL file size unexpected (" + std::to_string(ascii.size()) + " instead of " +
             std::to_string(84 + 50ull * asciiCount) +
             "): either it's an ASCII STL (unsupported) or corrupted binary: %s"},
        {"wrapping.stl", wrapping,
         "STL file size unexpected (88 instead of 4294967384): either it's an ASCII STL (unsupported) or corrupted "
         "binary: %s"},
        {"huge.stl", stl_bytes(one, 0xFFFFFFFF),
         "STL file size unexpected (134 instead of 214748364834): either it's an ASCII STL (unsupported) or corrupted "
         "binary: %s"},
        {"truncated.stl", stl_bytes(one).substr(0, 133),
         "STL file size unexpected (133 instead of 134): either it's an ASCII STL (unsupported) or corrupted binary: %s"},
    };
    for (const Case& c : cases) {
        const std::string path = c.bytes.empty() ? mDir.file(c.name) : mDir.write(c.name, c.bytes);
        test::CaptureLogger log;
        AssetData payload;
        EXPECT_FALSE(parse_stl_file(path.c_str(), "", &payload)) << c.name;
        EXPECT_EQ(payload.mBuff.data, nullptr) << c.name;
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(log.count(expected), 1u) << c.name << "\n" << log.dump();
    }
}

TEST_F(StlImport, OneFacetBecomesThreeVerticesAndOneSubmesh) {
    const std::string path = mDir.write("one.stl", stl_bytes({{{0, 0, 2}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}}));
    ASSERT_EQ(std::filesystem::file_size(path), 134u);
    for (bool zUp : {true, false}) {
        MeshAsset* mesh = import(path, zUp);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->vertices.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(mesh->indices.begin(), mesh->indices.end()), (std::vector<uint32_t>{0, 1, 2}));
        ASSERT_EQ(mesh->submeshes.size(), 1u);
        EXPECT_EQ(mesh->submeshes[0].first, 0u);
        EXPECT_EQ(mesh->submeshes[0].end, 1u);
        EXPECT_EQ(mesh->submeshes[0].count, 1u);
        // (x, y, z) -> (y, z, x) from Z-up, else (-z, y, x); the normal maps
        // the same way and keeps its length.
        EXPECT_EQ(mesh->vertices[0].position, zUp ? (float3{2, 3, 1}) : (float3{-3, 2, 1}));
        EXPECT_EQ(mesh->vertices[2].position, zUp ? (float3{8, 9, 7}) : (float3{-9, 8, 7}));
        EXPECT_EQ(mesh->vertices[1].normal, zUp ? (float3{0, 2, 0}) : (float3{-2, 0, 0}));
        EXPECT_EQ(mesh->vertices[0].uv, (float2{0, 0}));
        EXPECT_EQ(mesh->vertices[1].uv, (float2{1, 0}));
        EXPECT_EQ(mesh->vertices[2].uv, (float2{0, 1}));
        for (const Vertex& v : mesh->vertices) {
            EXPECT_EQ(v.color, 0u);
            EXPECT_EQ(v.tangent, float3{});
        }
        ASSERT_EQ(mesh->materials.size(), 1u);
        EXPECT_STREQ(parse_asset_key(mesh->materials[0]).name, "default");
        destroy_mesh_asset(mesh);
    }
}

TEST_F(StlImport, FacetsWithoutANormalTakeTheirCornersNormal) {
    // Files often leave the facet normal at zero; such facets would never
    // weld with their neighbours.
    const std::string path = mDir.write(
        "zero.stl", stl_bytes({{{}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}}));
    MeshAsset* mesh = import(path, true);
    ASSERT_NE(mesh, nullptr);
    // Counter-clockwise around +z in the file, +y once mapped from Z-up.
    for (uint32_t v = 0; v < 3; ++v) EXPECT_TRUE(near(mesh->vertices[v].normal, {0, 1, 0}, 1e-6f)) << v;
    for (uint32_t v = 3; v < 6; ++v) EXPECT_EQ(mesh->vertices[v].normal, float3{}) << "degenerate";
    destroy_mesh_asset(mesh);
}

TEST_F(StlImport, CoplanarFacetsWithoutNormalsWeldWhenSmoothed) {
    // Two facets of one square in the file's y = 0 plane, counter-clockwise
    // seen from +y, with zero facet normals: smoothing must weld their shared
    // corners, not keep six flat vertices.
    const AssetRef quad = load(mDir.write(
        "quad.stl", stl_bytes({{{}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}}}, {{}, {{0, 0, 0}, {1, 0, 1}, {1, 0, 0}}}})));
    ASSERT_EQ(db().get_asset(quad)->status, EAssetStatus::Ready);
    EXPECT_EQ(mesh_of(quad).vertices.size(), 4u);
    for (const Vertex& v : mesh_of(quad).vertices) EXPECT_TRUE(near(v.normal, {0, 1, 0}, 1e-6f));
}

// A grid of g x g squares stores 6 g^2 corners and welds to (g + 1)^2
// vertices: the vertex budget counts what the mesh holds once welded, and
// every stored corner when the mesh is not smoothed; the bytes the making
// and welding take at their peak are counted before anything is read.
TEST_F(StlImport, VerticesCountAsTheMeshHoldsThem) {
    const uint32_t g = 20, welded = (g + 1) * (g + 1), stored = 6 * g * g;
    std::vector<StlFacetSpec> facets;
    for (uint32_t i = 0; i < g; ++i) {
        for (uint32_t j = 0; j < g; ++j) {
            const float3 a = {float(i), float(j), 0}, b = {float(i + 1), float(j), 0}, c = {float(i + 1), float(j + 1), 0},
                         d = {float(i), float(j + 1), 0};
            facets.push_back({{0, 0, 1}, {a, b, c}});
            facets.push_back({{0, 0, 1}, {a, c, d}});
        }
    }
    const std::string path = mDir.write("grid.stl", stl_bytes(facets));
    struct Case {
        const char* what;
        uint32_t flags;
        uint64_t ceiling;
        bool loads;
    };
    const Case cases[] = {
        {"smoothed, at its welded count", kMeshSmooth, welded, true},
        {"smoothed, one below", kMeshSmooth, welded - 1, false},
        {"not smoothed, at its stored count", 0, stored, true},
        {"not smoothed, one below", 0, stored - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
        ceilings[ELoadCount::Vertices] = c.ceiling;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef ref = db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, c.flags, true);
        if (c.loads) {
            ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << log.dump();
            EXPECT_EQ(mesh_of(ref).vertices.size(), c.ceiling);
            EXPECT_EQ(log.count_containing("refused"), 0u) << log.dump();
        } else {
            EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed);
            EXPECT_EQ(log.count("Load of " + path + " refused: it would make more than " + std::to_string(c.ceiling) +
                                " vertices, the most the device's vertex buffer holds."),
                      1u)
                << log.dump();
            expect_sound(ref);
        }
        db().release(ref, true);
    }

    // Before a facet is read, the peak of making and welding them is taken
    // from the load's bytes: 456 bytes a facet.
    for (const uint64_t bytes : {456ull * facets.size(), 456ull * facets.size() - 1}) {
        SCOPED_TRACE(bytes);
        LoadCeilings ceilings = load_ceilings_for(DeviceLimits{});
        ceilings[ELoadCount::Bytes] = bytes;
        db().set_load_ceilings(ceilings);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        const AssetRef ref = db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, kMeshSmooth, true);
        const bool fits = bytes == 456ull * facets.size();
        EXPECT_EQ(db().get_asset(ref)->status, fits ? EAssetStatus::Ready : EAssetStatus::Failed);
        EXPECT_EQ(log.count_containing("Load of " + path + " refused: it would make more than " + std::to_string(bytes) + " bytes"),
                  fits ? 0u : 1u)
            << log.dump();
        db().release(ref, true);
    }
}

TEST_F(StlImport, HostileFilesFailCleanlyOrLoadSoundly) {
    test::CaptureLogger quiet;
    const std::string good = stl_bytes(test::tetrahedron_facets(true));
    // Every truncation of a small file.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const AssetRef ref = load(mDir.write("cut.stl", good.substr(0, cut)));
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed) << cut;
        expect_sound(ref);
        db().release(ref, true);
    }
    // Random byte mutations, size kept or changed by one.
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        for (int flips = 1 + int(random() % 6); flips > 0; --flips) bytes[random() % bytes.size()] = char(random());
        if (round % 5 == 0) bytes.push_back('!');
        const AssetRef ref = load(mDir.write("mutant.stl", bytes));
        expect_sound(ref);
        db().release(ref, true);
    }
    // NaN and infinite coordinates and normals.
    std::vector<StlFacetSpec> odd = test::tetrahedron_facets(false);
    odd[0].corners[1] = {NAN, 0, 0};
    odd[1].corners[2] = {INFINITY, -INFINITY, 0};
    odd[2].normal = {NAN, NAN, NAN};
    odd[3].corners[0] = {3e38f, -3e38f, 3e38f};
    const AssetRef strange = load(mDir.write("nan.stl", stl_bytes(odd)));
    EXPECT_EQ(db().get_asset(strange)->status, EAssetStatus::Ready);
    expect_sound(strange);
    db().release(strange, true);
}

TEST_F(StlImport, EveryCornerOnOnePointStaysBounded) {
    // One giant position group: with short normals that match nothing and
    // with zero ones, each corner is its own cluster.
    for (float normalLength : {0.5f, 0.0f}) {
        std::vector<StlFacetSpec> facets(30000);
        for (size_t i = 0; i < facets.size(); ++i) {
            facets[i].normal = {normalLength * std::cos(float(i)), normalLength * std::sin(float(i)), 0};
            facets[i].corners[0] = facets[i].corners[1] = facets[i].corners[2] = {1, 1, 1};
        }
        const AssetRef ref = load(mDir.write("point.stl", stl_bytes(facets)));
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
        EXPECT_EQ(mesh_of(ref).vertices.size(), 90000u);
        expect_sound(ref);
        db().release(ref, true);
    }
}

}  // namespace
}  // namespace vorn
