#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "assets/mesh_smoothing.h"
#include "core/bits.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::fill_mesh;
using test::near;

class MeshSmoothing : public test::MeshTest {};

TEST_F(MeshSmoothing, PositionKeysInterleaveTheAxes) {
    const float step = 1.0f / 2097152.0f;
    const float3 lo = {0, 0, 0}, hi = {1, 1, 1};
    struct Case {
        float3 p;
        float3 boxMin, boxMax;
        uint64_t key;
    };
    const Case cases[] = {
        {{step, 0, 0}, lo, hi, 4},
        {{0, step, 0}, lo, hi, 2},
        {{0, 0, step}, lo, hi, 1},
        {{3 * step, 0, 0}, lo, hi, 4 | 32},
        {{1.5f * step, 0, 0}, lo, hi, 32},       // 1.5 rounds to 2
        {{2.5f * step, 0, 0}, lo, hi, 4 | 32},   // 2.5 rounds away from zero, to 3
        // A zero-extent axis, a NaN and a point below the box give step 0.
        {{step, 0.0f, step}, {0, 0, 0}, {1, 0, 1}, 4 | 1},
        {{NAN, step, 0}, lo, hi, 2},
        {{-5.0f, step, 0}, lo, hi, 2},
        // Beyond the box: the top step, not the low bits of a larger number.
        {{2.0f, 0, 0}, lo, hi, expand_bits_3d(0x1FFFFF) << 2},
        {{INFINITY, 0, 0}, lo, hi, expand_bits_3d(0x1FFFFF) << 2},
        {{0.5f, 0.5f, 0.5f}, lo, {INFINITY, 1, 1}, (expand_bits_3d(1u << 20) << 1) | expand_bits_3d(1u << 20)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(position_key(c.p, c.boxMin, c.boxMax), c.key) << ::testing::PrintToString(c.p);
}

std::vector<uint32_t> clusters_of(std::vector<float3> normals, float threshold = kNormalClusterThreshold) {
    std::vector<SmoothingRecord> records(normals.size());
    for (uint32_t i = 0; i < normals.size(); ++i) records[i].normal = normals[i];
    cluster_normals(records.data(), uint32_t(records.size()), threshold);
    std::vector<uint32_t> clusters;
    for (const SmoothingRecord& record : records) clusters.push_back(record.cluster);
    return clusters;
}

float3 at_degrees(float degrees) {
    const float radians = degrees * 3.14159265f / 180.0f;
    return {std::cos(radians), std::sin(radians), 0};
}

TEST_F(MeshSmoothing, ClustersCompareWithTheirFirstRecordOnly) {
    using Clusters = std::vector<uint32_t>;
    // 20 degrees from the seed joins (cos 20° > 0.9); 40 degrees does not,
    // although it is 20 degrees from a member.
    EXPECT_EQ(clusters_of({at_degrees(0), at_degrees(20), at_degrees(40)}), (Clusters{0, 0, 1}));
    // A later record joins an earlier cluster.
    EXPECT_EQ(clusters_of({{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}), (Clusters{0, 1, 0}));
    // Stored lengths count: the dot product is not normalised.
    EXPECT_EQ(clusters_of({{2, 0, 0}, {0.5f, 0, 0}}), (Clusters{0, 0}));
    EXPECT_EQ(clusters_of({{0.5f, 0, 0}, {0.5f, 0, 0}}), (Clusters{0, 1}));
    // Zero and NaN normals are clusters of their own.
    EXPECT_EQ(clusters_of({{0, 0, 0}, {0, 0, 0}, {NAN, 0, 0}, {NAN, 0, 0}}), (Clusters{0, 1, 2, 3}));
    // The threshold is inclusive.
    EXPECT_EQ(clusters_of({{1, 0, 0}, {0.9f, 0.1f, 0}}), (Clusters{0, 0}));
}

TEST_F(MeshSmoothing, ClusteringStaysLinearWhenNoNormalsMatch) {
    // Every corner of a broken file on one point, each with a short facet
    // normal that matches nothing: unbounded, n records cost n²/2 comparisons.
    const uint32_t count = 20000;
    std::vector<SmoothingRecord> records(count);
    for (SmoothingRecord& record : records) record.normal = {0.5f, 0, 0};
    const uint64_t comparisons = cluster_normals(records.data(), count, kNormalClusterThreshold);
    EXPECT_LE(comparisons, uint64_t(count) * kMaxClusterRun);
    std::vector<bool> seen(count, false);
    for (const SmoothingRecord& record : records) {
        ASSERT_LT(record.cluster, count);
        EXPECT_FALSE(seen[record.cluster]);
        seen[record.cluster] = true;
    }
    // Matching normals still cluster together inside a run.
    for (SmoothingRecord& record : records) record.normal = {1, 0, 0};
    cluster_normals(records.data(), count, kNormalClusterThreshold);
    EXPECT_EQ(records[0].cluster, records[kMaxClusterRun - 1].cluster);
}

using VertexKey = std::tuple<float, float, float, float, float, float, float, float>;

VertexKey key_of(const Vertex& v) {
    return {v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y, v.normal.x, v.normal.y, v.normal.z};
}

TEST_F(MeshSmoothing, ABoxKeepsItsHardEdges) {
    MeshAsset mesh(system());
    ASSERT_TRUE(mesh.make_box(1.0f));
    std::multiset<VertexKey> before;
    for (const Vertex& v : mesh.vertices) before.insert(key_of(v));
    ASSERT_TRUE(mesh.smooth_normals());
    ASSERT_EQ(mesh.vertices.size(), 24u);
    std::multiset<VertexKey> after;
    for (const Vertex& v : mesh.vertices) {
        after.insert(key_of(v));
        EXPECT_EQ(v.color, 0u) << "smoothing clears colours";
        EXPECT_EQ(v.tangent, float3{}) << "and tangents";
    }
    EXPECT_EQ(before, after);
    // Same triangles, renumbered: each still spans one face.
    ASSERT_EQ(mesh.indices.size(), 36u);
    for (uint32_t t = 0; t < 12; ++t) {
        const float3 n = mesh.vertices[mesh.indices[3 * t]].normal;
        for (uint32_t k = 1; k < 3; ++k) EXPECT_EQ(mesh.vertices[mesh.indices[3 * t + k]].normal, n);
    }
}

TEST_F(MeshSmoothing, ASphereWeldsItsPolesAndSeam) {
    const int32_t n = 16;
    MeshAsset mesh(system());
    ASSERT_TRUE(mesh.make_sphere(n, 1.0f));
    ASSERT_TRUE(mesh.smooth_normals());
    // Each pole becomes one vertex, column n merges with column 0.
    EXPECT_EQ(mesh.vertices.size(), uint32_t((n / 2 - 1) * n + 2));
    uint32_t poles = 0;
    for (const Vertex& v : mesh.vertices) {
        if (std::fabs(v.position.y) > 0.999f) {
            ++poles;
            EXPECT_TRUE(near(v.normal, {0, v.position.y > 0 ? 1.0f : -1.0f, 0}, 1e-5f));
        }
        // Welded seam vertices keep the texture coordinate of the lower
        // index: u = 0, never u = 1.
        EXPECT_LT(v.uv.x, 1.0f);
        EXPECT_TRUE(near(v.normal, normalize(v.position), 0.02f));
    }
    EXPECT_EQ(poles, 2u);
    for (uint32_t index : mesh.indices) EXPECT_LT(index, mesh.vertices.size());
}

TEST_F(MeshSmoothing, AFlatMeshWeldsAndDropsATrailingPartialTriangle) {
    // Two triangles in the plane y = 0 with their own corners, as an STL
    // file stores them, plus a stray seventh index.
    MeshAsset mesh(system());
    fill_mesh(mesh, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, {0, 1, 2, 3, 4, 5, 0});
    for (Vertex& v : mesh.vertices) {
        v.normal = {0, 1, 0};
        v.color = 0xFFFFFFFFu;
        v.tangent = {1, 0, 0};
    }
    ASSERT_TRUE(mesh.smooth_normals());
    EXPECT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.indices.size(), 6u);
    EXPECT_EQ(mesh.indices[1], mesh.indices[4]);
    EXPECT_EQ(mesh.indices[2], mesh.indices[3]);
    for (const Vertex& v : mesh.vertices) {
        EXPECT_TRUE(near(v.normal, {0, 1, 0}, 1e-6f));
        EXPECT_EQ(v.color, 0u);
        EXPECT_EQ(v.tangent, float3{});
    }
}

TEST_F(MeshSmoothing, IndicesBeyondTheVerticesAreReportedNotFollowed) {
    test::CaptureLogger log;
    MeshAsset mesh(system());
    fill_mesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 40000});
    ASSERT_TRUE(mesh.smooth_normals());
    EXPECT_EQ(mesh.indices[5], 0u);
    EXPECT_EQ(log.assertion_count(), 1u) << log.dump();
}

}  // namespace
}  // namespace vorn
