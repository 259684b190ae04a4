/*
 * Checks the built-in mesh primitives, each shape in one table being built directly and also
 * loaded by name through the asset database. Direct builds are checked for vertex and triangle
 * counts, winding that agrees with the vertex normals, white colour, a few named vertices, and
 * byte-equal output from one and four OpenMP threads. Loads are checked for one padded submesh, a
 * default material, unit tangents and full release. Unknown names and a refusing material loader
 * exercise the failure paths.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "assets/asset_key.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::near;

// One row of the table: a generator bound to its size arguments, plus the vertex and triangle
// counts it must produce.
struct Shape {
    const char* name;
    std::function<bool(MeshAsset&)> make;
    uint32_t vertices;
    uint32_t triangles;
};

// Built once on first call, so every test walks the same five rows. For 128 segments the sphere's
// counts equal 129 × 65 vertices and 128 × 64 × 2 triangles.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> kShapes = {
        {"box", [](MeshAsset& m) { return m.make_box(1.0f); }, 24, 12},
        {"plane", [](MeshAsset& m) { return m.make_plane(1.0f, 1.0f); }, 4, 2},
        {"sphere", [](MeshAsset& m) { return m.make_sphere(128, 1.0f); }, 8385, 16384},
        {"cylinder", [](MeshAsset& m) { return m.make_cylinder(64, 1.0f, 2.0f); }, 388, 256},
        {"capsule", [](MeshAsset& m) { return m.make_capsule(64, 1.0f, 2.0f); }, 2210, 4224},
    };
    return kShapes;
}

class Primitives : public test::MeshTest {};

TEST_F(Primitives, ShapesHaveTheirCountsAndWindWithTheirNormals) {
    for (const Shape& shape : shapes()) {
        MeshAsset mesh(system());
        ASSERT_TRUE(shape.make(mesh)) << shape.name;
        EXPECT_EQ(mesh.vertices.size(), shape.vertices) << shape.name;
        EXPECT_EQ(mesh.indices.size(), 3 * shape.triangles) << shape.name;
        uint32_t checked = 0;
        for (uint32_t t = 0; t < mesh.indices.size() / 3; ++t) {
            const Vertex& a = mesh.vertices[mesh.indices[3 * t]];
            const Vertex& b = mesh.vertices[mesh.indices[3 * t + 1]];
            const Vertex& c = mesh.vertices[mesh.indices[3 * t + 2]];
            const float3 face = cross(b.position - a.position, c.position - a.position);
            if (length(face) < 1e-7f) continue;  // the triangles that meet at a pole
            ++checked;
            // The winding's face direction must agree with the sum of the three vertex normals, so
            // a triangle wound against its normals fails here.
            ASSERT_GT(dot(face, a.normal + b.normal + c.normal), 0.0f) << shape.name << " triangle " << t;
        }
        // More than nine tenths must be checked. For the sphere that is more than 16384 × 9 / 10 =
        // 14745 in integer division, so at most 1638 pole triangles may be skipped.
        EXPECT_GT(checked, shape.triangles * 9 / 10) << shape.name;
        // 0xFFFFFFFF is all four colour bytes at 255.
        for (const Vertex& v : mesh.vertices) ASSERT_EQ(v.color, 0xFFFFFFFFu) << shape.name;
    }
}

TEST_F(Primitives, NamedVerticesSitWhereTheyShould) {
    MeshAsset box(system());
    ASSERT_TRUE(box.make_box(1.0f));
    EXPECT_EQ(box.vertices[0].position, (float3{-0.5f, -0.5f, 0.5f}));
    EXPECT_EQ(box.vertices[1].position, (float3{0.5f, -0.5f, 0.5f}));
    EXPECT_EQ(box.vertices[2].position, (float3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(box.vertices[0].normal, (float3{0, 0, 1}));
    EXPECT_EQ(box.vertices[3].uv, (float2{0, 0}));

    MeshAsset plane(system());
    ASSERT_TRUE(plane.make_plane(1.0f, 1.0f));
    EXPECT_EQ(plane.vertices[2].position, (float3{0.5f, 0, 0.5f}));
    EXPECT_EQ(plane.vertices[3].uv, (float2{1, 1}));

    MeshAsset sphere(system());
    ASSERT_TRUE(sphere.make_sphere(128, 1.0f));
    EXPECT_EQ(sphere.vertices[0].position, (float3{0, 1, 0}));
    EXPECT_EQ(sphere.vertices[0].uv, (float2{0, 0}));
    EXPECT_TRUE(near(sphere.vertices.back().position, {0, -1, 0}, 1e-6f));
    EXPECT_EQ(sphere.vertices.back().uv, (float2{1, 1}));

    MeshAsset cylinder(system());
    ASSERT_TRUE(cylinder.make_cylinder(64, 1.0f, 2.0f));
    // With height 2 the cap centres sit at y = -1 and y = 1; indices 256 and 322 pick them out of
    // the 388 vertices.
    EXPECT_EQ(cylinder.vertices[256].position, (float3{0, -1, 0}));
    EXPECT_EQ(cylinder.vertices[322].position, (float3{0, 1, 0}));
    EXPECT_EQ(cylinder.vertices[322].normal, (float3{0, 1, 0}));
    EXPECT_EQ(cylinder.vertices[0].uv, (float2{1, 1}));

    MeshAsset capsule(system());
    ASSERT_TRUE(capsule.make_capsule(64, 1.0f, 2.0f));
    float lowest = 0, highest = 0;
    for (const Vertex& v : capsule.vertices) {
        lowest = std::min(lowest, v.position.y);
        highest = std::max(highest, v.position.y);
    }
    // For radius 1 and height 2 the capsule spans y from -2 to 2. Both extremes start at 0, which
    // lies inside that span.
    EXPECT_NEAR(lowest, -2.0f, 1e-6f);
    EXPECT_NEAR(highest, 2.0f, 1e-6f);
    // The side band stretches between ring 0 of both hemispheres.
    EXPECT_EQ(capsule.vertices[0].uv, (float2{0, 0.75f}));
    // 1105 is half of 2210, the first vertex of the second half.
    EXPECT_EQ(capsule.vertices[1105].uv, (float2{0, 0.25f}));
}

TEST_F(Primitives, TheParallelCapsuleEqualsTheSerialOne) {
    const int threads = omp_get_max_threads();
    // The serial build gets one thread and the parallel build four. The original count is restored
    // right after both builds, so later tests keep their setting.
    omp_set_num_threads(1);
    MeshAsset serial(system());
    ASSERT_TRUE(serial.make_capsule(64, 1.0f, 2.0f));
    omp_set_num_threads(4);
    MeshAsset parallel(system());
    ASSERT_TRUE(parallel.make_capsule(64, 1.0f, 2.0f));
    omp_set_num_threads(threads);
    ASSERT_EQ(serial.vertices.size(), parallel.vertices.size());
    ASSERT_EQ(serial.indices.size(), parallel.indices.size());
    // Bytewise equality: the threads must write each vertex and index exactly where a single
    // thread would.
    EXPECT_EQ(std::memcmp(serial.vertices.data(), parallel.vertices.data(), serial.vertices.size() * sizeof(Vertex)), 0);
    EXPECT_EQ(std::memcmp(serial.indices.data(), parallel.indices.data(), serial.indices.size() * sizeof(uint32_t)), 0);
}

TEST_F(Primitives, LoadAsFinishedMeshesWithTheDefaultMaterial) {
    for (const Shape& shape : shapes()) {
        // The shape's name alone selects the primitive, and the record is expected Ready as soon
        // as create returns.
        const AssetRef ref = db().create(shape.name, EAssetKind::Primitive, kNoAssetVersion, AssetData{}, 0, true);
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << shape.name;
        const MeshAsset& mesh = mesh_of(ref);
        ASSERT_EQ(mesh.submeshes.size(), 1u);
        // The triangle count is rounded to a multiple of 64 and the index buffer padded to match,
        // so the box's 12 triangles take at least 64, or 192 indices.
        EXPECT_EQ(mesh.submeshes[0].count % 64, 0u) << shape.name;
        EXPECT_GE(mesh.submeshes[0].count, shape.triangles) << shape.name;
        EXPECT_EQ(mesh.indices.size(), 3 * mesh.submeshes[0].count) << shape.name;
        ASSERT_EQ(mesh.materials.size(), 1u);
        EXPECT_STREQ(parse_asset_key(mesh.materials[0]).name, "default");
        EXPECT_EQ(db().get_asset(mesh.materials[0])->status, EAssetStatus::Ready);
        for (const Vertex& v : mesh.vertices) ASSERT_NEAR(length(v.tangent), 1.0f, 1e-5f) << shape.name;
        db().release(ref, true);
    }
    // Counted after the loop, so any asset a primitive pulled in and did not give back would show
    // up here.
    EXPECT_EQ(db().asset_count(), 0u) << "each primitive gave its material and sampler back";
}

// Names match exactly and by case: "Box" fails though "box" loads, and the empty name fails too.
TEST_F(Primitives, UnknownNamesFailWithoutAllocating) {
    for (const char* name : {"Box", "spheres", "cube", ""}) {
        test::CaptureLogger log;
        const AssetRef ref = db().create(name, EAssetKind::Primitive, kNoAssetVersion, AssetData{}, 0, true);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << name;
        EXPECT_EQ(record->result, EAssetResult::InvalidData) << name;
        // A null buffer shows the failure came before any mesh storage was allocated.
        EXPECT_EQ(record->data.mBuff.data, nullptr) << name;
        EXPECT_EQ(log.count(std::string("Unknown primitive type: ") + name +
                           ". Supported types: box, sphere, plane, cylinder and capsule."),
                  1u)
            << log.dump();
        db().release(ref, true);
    }
}

// A loader with the database's signature that unloads what it is given and reports invalid data,
// so a material loaded through it ends Failed.
EAssetResult refuse_material(const char* uri, AssetRecord* record, uint32_t, uint32_t) {
    unload_material(uri, record);
    return EAssetResult::InvalidData;
}

TEST_F(Primitives, AMaterialThatFailsIsKeptAfterTheAssertion) {
    db().register_loader(EAssetKind::Material, "refuse_material", refuse_material);
    test::CaptureLogger log;
    // The plane must still load Ready and keep its material reference, with the failure logged
    // once.
    const AssetRef ref = db().create("plane", EAssetKind::Primitive, kNoAssetVersion, AssetData{}, 0, true);
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const MeshAsset& mesh = mesh_of(ref);
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(db().get_asset(mesh.materials[0])->status, EAssetStatus::Failed);
    EXPECT_EQ(log.count("Failed to create default material"), 1u) << log.dump();
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
