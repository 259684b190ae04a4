#include <gtest/gtest.h>

#include "assets/meshlets.h"
#include "assets/stl_import.h"
#include "importers/usd_importer.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::near;
using test::stl_bytes;
using test::StlFacetSpec;

class MeshKind : public test::MeshTest {
protected:
    AssetRef load(const std::string& path, uint32_t flags) {
        return db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, flags, true);
    }

    // A record as the database hands it to a step.
    static AssetRecord record_of(EFileFormat format, uint32_t flags = 0) {
        AssetRecord record;
        record.kind = EAssetKind::Mesh;
        record.format = format;
        record.flags = flags;
        record.status = EAssetStatus::Loading;
        return record;
    }

    // Two coplanar facets sharing an edge, counter-clockwise seen from +z.
    std::string square(const char* name) {
        return mDir.write(name, stl_bytes({{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                                           {{0, 0, 1}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}}));
    }

    test::TempDir mDir;
};

TEST_F(MeshKind, RegistersFiveStepsInOrderAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Mesh);
    ASSERT_NE(steps, nullptr);
    const char* names[] = {"read_mesh", "load_mesh", "smooth_mesh", "evaluate_mesh_tangents", "repack_mesh_as_meshlets"};
    ASSERT_EQ(steps->size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(StringCache::get_instance()->get((*steps)[i].name), names[i]);
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Mesh);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_mesh);
    EXPECT_EQ(callbacks->pre_load, nullptr);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Mesh), 0u);
}

TEST_F(MeshKind, TheFormatPicksTheReader) {
    struct Case {
        const char* file;
        const char* contents;
        EAssetResult result;
        std::string message;  // the start of the line; %s: the path
    };
    const Case cases[] = {
        {"model.ply", "not a mesh", EAssetResult::InvalidData, "Unsupported mesh file extension: .ply for file: %s"},
        // A zero index is an OBJ syntax error; the upper-case extension still picks the OBJ reader.
        {"model.OBJ", "f 0 1 2\n", EAssetResult::InvalidData, "TinyObjReader: Failed"},
        {"model.gltf", "not a mesh", EAssetResult::InvalidData, "TinyGLTF: "},
        {"model.glb", "not a mesh", EAssetResult::InvalidData, "TinyGLTF: Too short data size for glTF Binary."},
        // No interpreter here: the plugin check (made below) fails every
        // stage quietly after its first report.
        {"stage.usda", "not a mesh", EAssetResult::InvalidData, ""},
        {"stage.USDZ", "not a mesh", EAssetResult::InvalidData, ""},
        {"absent.stl", nullptr, EAssetResult::UriNotFound, "Mesh file does not exist: %s"},
    };
    {
        test::CaptureLogger log;
        EXPECT_FALSE(check_usd_plugins());
    }
    for (const Case& c : cases) {
        const std::string path = c.contents == nullptr ? mDir.file(c.file) : mDir.write(c.file, c.contents);
        test::CaptureLogger log;
        const AssetRef ref = load(path, kMeshSmooth);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.file;
        EXPECT_EQ(record->result, c.result) << c.file;
        EXPECT_STREQ(StringCache::get_instance()->get(record->step), "read_mesh") << c.file;
        std::string expected = c.message;
        if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, path);
        if (expected.empty()) {
            EXPECT_TRUE(log.lines.empty()) << c.file << "\n" << log.dump();
        } else {
            size_t found = 0;
            for (const test::LogLine& line : log.lines) found += line.message.rfind(expected, 0) == 0;
            EXPECT_EQ(found, 1u) << c.file << "\n" << log.dump();
        }
        // Unloading a failed mesh touches nothing; releasing it frees all.
        EXPECT_EQ(db().unload(ref, true).status, EAssetStatus::Failed);
        db().release(ref, true);
    }
}

TEST_F(MeshKind, GltfAndUsdLogTheAxisRequestsWhateverTheConverterSays) {
    struct Case {
        EFileFormat format;
        uint32_t recordFlags, kindFlags;
        std::vector<std::string> messages;
    };
    const std::string gltfDirect = "Mesh asset: m - Direct axis conversion not allowed for GLTF/GLB files.";
    const std::string gltfForced = "Mesh asset: m - Axis conversion has been forced on this GLTF/GLB file.";
    const std::string usdDirect =
        "Mesh asset: m - Direct axis conversion not allowed for USD files, the stage's upAxis is used.";
    const std::string usdForced = "Mesh asset: m - Axis conversion has been forced on this USD file.";
    const Case cases[] = {
        {EFileFormat::Gltf, 0, 0, {}},
        {EFileFormat::Glb, kMeshConvertAxis, 0, {gltfDirect}},
        {EFileFormat::Gltf, 0, kMeshConvertAxis, {gltfDirect}},
        {EFileFormat::Gltf, kMeshConvertAxis, kMeshForceAxis, {gltfDirect, gltfForced}},
        {EFileFormat::Usdc, 0, kMeshForceAxis, {usdForced}},
        {EFileFormat::Usd, kMeshConvertAxis | kMeshForceAxis, 0, {usdDirect}},  // forcing is read from the kind only
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        AssetRecord record = record_of(c.format, c.recordFlags);
        EXPECT_EQ(load_mesh("m", &record, c.kindFlags, 0), EAssetResult::InvalidData);
        // Complaints of the converters about the empty payload carry their own tags.
        std::vector<std::string> found;
        for (const test::LogLine& line : log.lines)
            if (line.tag == "Mesh Loader") found.push_back(line.message);
        EXPECT_EQ(found, c.messages) << int(c.format) << " " << c.recordFlags << " " << c.kindFlags;
    }
    test::CaptureLogger log;
    AssetRecord ply = record_of(EFileFormat::Ply);
    EXPECT_EQ(load_mesh("m.ply", &ply, 0, 0), EAssetResult::InvalidData);
    EXPECT_EQ(log.count("Unsupported mesh file extension: .ply for file: m.ply"), 1u);
}

TEST_F(MeshKind, AxisBitsComeFromTheRecordOrTheKind) {
    const std::string path = mDir.write("corner.stl", stl_bytes({{{0, 0, 1}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}}}));
    struct Case {
        uint32_t recordFlags, kindFlags;
        float3 corner;
    };
    const Case cases[] = {
        {kMeshConvertAxis, 0, {2, 3, 1}},
        {0, kMeshConvertAxis, {2, 3, 1}},
        {0, kMeshForceAxis, {2, 3, 1}},
        {kMeshForceAxis, 0, {-3, 2, 1}},  // forcing in the record counts for nothing
        {0, 0, {-3, 2, 1}},
    };
    for (const Case& c : cases) {
        db().set_kind_flags(c.kindFlags, EAssetKind::Mesh);
        const AssetRef ref = load(path, c.recordFlags);
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
        EXPECT_EQ(mesh_of(ref).vertices[0].position, c.corner) << c.recordFlags << " " << c.kindFlags;
        db().release(ref, true);
    }
    db().set_kind_flags(0, EAssetKind::Mesh);
}

TEST_F(MeshKind, SmoothingIsAskedByTheRecordOrBySubSceneKindFlags) {
    const std::string path = square("square.stl");
    struct Case {
        uint32_t recordFlags, kindFlags;
        uint32_t vertices;
    };
    const Case cases[] = {{kMeshSmooth, 0, 4}, {0, kMeshSmooth, 4}, {0, 0, 6}};
    for (const Case& c : cases) {
        db().set_kind_flags(c.kindFlags, EAssetKind::Mesh);
        const AssetRef ref = load(path, c.recordFlags);
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
        EXPECT_EQ(mesh_of(ref).vertices.size(), c.vertices) << c.recordFlags << " " << c.kindFlags;
        db().release(ref, true);
    }
    db().set_kind_flags(0, EAssetKind::Mesh);
}

TEST_F(MeshKind, FinishingStepsWithoutAMeshFail) {
    struct Case {
        AssetLoaderFunction step;
        const char* message;
    };
    const Case cases[] = {
        {smooth_mesh, "Invalid mesh asset for smoothing: m.stl"},
        {evaluate_mesh_tangents, "Invalid mesh asset for tangent evaluation: m.stl"},
        {repack_mesh_as_meshlets, "Invalid mesh asset for meshlet creation: m.stl"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        AssetRecord record = record_of(EFileFormat::Stl);  // no smooth bit: checked all the same
        EXPECT_EQ(c.step("m.stl", &record, 0, 0), EAssetResult::InvalidData);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Error));
        EXPECT_EQ(log.lines[0].tag, "ASSETDB");
        EXPECT_EQ(log.lines[0].message, c.message);
    }
    AssetRecord failed = record_of(EFileFormat::Stl);
    failed.status = EAssetStatus::Failed;
    uint8_t held = 0;
    failed.data.mBuff = {1, &held};
    EXPECT_EQ(unload_mesh("m.stl", &failed), EAssetResult::Success);
    EXPECT_EQ(failed.data.mBuff.data, &held) << "a record below Ready is left alone";
}

TEST_F(MeshKind, GeneratedFilesLoadFinishedAndGiveEverythingBack) {
    // A closed, normal-less octahedron split into many small facets, the way
    // CAD exports arrive: each face a fan around its centre.
    std::vector<StlFacetSpec> facets;
    const float3 tips[6] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int z : {4, 5}) {
        for (int k = 0; k < 4; ++k) {
            float3 a = tips[k], b = tips[(k + 1) % 4], c = tips[z];
            if (z == 5) std::swap(a, b);
            const float3 centre = (a + b + c) / 3.0f;
            facets.push_back({{}, {a, b, centre}});
            facets.push_back({{}, {b, c, centre}});
            facets.push_back({{}, {c, a, centre}});
        }
    }
    const std::string path = mDir.write("octahedron.stl", stl_bytes(facets));
    const AssetRef ref = load(path, kMeshSmooth | kMeshConvertAxis);
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const MeshAsset& mesh = mesh_of(ref);
    // 6 corners plus 8 face centres; each corner splits per face (faces
    // meet at more than the cluster angle), so 8 × 3 corners + 8 centres.
    EXPECT_EQ(mesh.vertices.size(), 32u);
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(mesh.submeshes[0].count, 64u);
    EXPECT_EQ(mesh.indices.size(), kMeshletIndices);
    for (const Vertex& v : mesh.vertices) {
        EXPECT_NEAR(length(v.normal), 1.0f, 1e-5f);
        EXPECT_NEAR(length(v.tangent), 1.0f, 1e-5f);
        EXPECT_EQ(v.color, 0u);
        // A face of an octahedron centred at the origin faces away from it.
        EXPECT_GT(dot(v.normal, v.position), 0.0f);
    }
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(db().get_asset(mesh.materials[0])->status, EAssetStatus::Ready);
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Sampler), 1u);

    db().release(ref, true);
    // The fixture's leak check then finds nothing held.
    EXPECT_EQ(db().asset_count(), 0u) << "mesh, material and sampler are gone";
}

class MeshConversionMemory : public test::MeshTest {
protected:
    Allocator* database_allocator() override { return &mCounting; }
    test::CountingAllocator mCounting;
    test::TempDir mDir;
};

TEST_F(MeshConversionMemory, ARefusedConversionFreesTheFacets) {
    const std::string path = mDir.write("one.stl", stl_bytes({{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}));
    const size_t tables = mCounting.live_count();  // the database's own
    AssetData payload;
    ASSERT_TRUE(parse_stl_file(path.c_str(), "", &payload));
    EXPECT_EQ(mCounting.live_count(), tables + 2) << "the facet array and its storage";
    test::CaptureLogger log;
    mCounting.failNext = 1;
    EXPECT_FALSE(convert_stl_mesh("", false, &payload));
    EXPECT_EQ(payload.mBuff.data, nullptr);
    EXPECT_EQ(payload.mBuff.size, 0u);
    EXPECT_EQ(mCounting.live_count(), tables);
    EXPECT_EQ(log.count("Out of memory converting 1 STL triangles."), 1u) << log.dump();
}

}  // namespace
}  // namespace vorn
