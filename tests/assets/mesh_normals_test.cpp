#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "assets/mesh_normals.h"
#include "core/linear_allocator_scope.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::fill_mesh;
using test::near;

constexpr float kHalfPi = float(std::numbers::pi / 2);

class MeshNormals : public test::MeshTest {};

TEST_F(MeshNormals, VertexLayoutAndColourBytes) {
    static_assert(sizeof(Vertex) == 48 && sizeof(Submesh) == 12);
    struct Case {
        float4 colour;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, {255, 127, 0, 255}},  // 127.5 truncates
        {{0.999f, 0.004f, 0.25f, 0.0f}, {254, 1, 63, 0}},
        {{2.0f, -0.5f, 1.0f / 255.0f, 0.5f}, {254, 0x81, 1, 127}},  // low 8 bits of 510 and -127
        {{NAN, INFINITY, 1e30f, 0.0f}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Vertex vertex;
        vertex.set_color(c.colour);
        uint8_t stored[4];
        std::memcpy(stored, reinterpret_cast<const uint8_t*>(&vertex) + 44, 4);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(stored[k], c.bytes[k]) << "channel " << k << " of " << ::testing::PrintToString(c.colour);
    }
    Vertex vertex;
    vertex.set_color({1.0f, 0.5f, 0.0f, 1.0f});
    EXPECT_TRUE(near(vertex.get_color(), {1.0f, 127.0f / 255.0f, 0.0f, 1.0f}, 0.0f));
    vertex.set_position({1, 2, 3});
    vertex.set_normal({0, 1, 0});
    vertex.set_uv({0.25f, 0.75f});
    vertex.set_tangent({1, 0, 0});
    float raw[11];
    std::memcpy(raw, &vertex, sizeof(raw));
    const float expected[11] = {1, 2, 3, 0, 1, 0, 0.25f, 0.75f, 1, 0, 0};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(raw[k], expected[k]) << "float " << k;
}

TEST_F(MeshNormals, CornerAngleCountsObtuseCornersAsRightAngles) {
    struct Case {
        float3 a, b, c;
        float angle;
    };
    const float h = std::sqrt(3.0f) / 2.0f;
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kHalfPi},
        {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}, float(std::numbers::pi / 3)},
        {{0, 0, 0}, {1, 0, 0}, {-0.5f, h, 0}, kHalfPi},  // 120 degrees
        {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, kHalfPi},     // 180 degrees
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, kHalfPi},      // a zero edge has no direction
        {{0, 0, 0}, {2, 0, 0}, {5, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(corner_angle(c.a, c.b, c.c), c.angle, 1e-6f);
}

TEST_F(MeshNormals, WindingDecidesTheDirection) {
    MeshAsset mesh(system());
    // Counter-clockwise seen from +y, then the same quad wound the other way.
    fill_mesh(mesh, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
              {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6});
    mesh.compute_vertex_normals();
    for (uint32_t v = 0; v < 4; ++v) EXPECT_TRUE(near(mesh.vertices[v].normal, {0, 1, 0}, 1e-6f)) << v;
    for (uint32_t v = 4; v < 8; ++v) EXPECT_TRUE(near(mesh.vertices[v].normal, {0, -1, 0}, 1e-6f)) << v;
}

TEST_F(MeshNormals, AngleWeightsUseTheClampedCorner) {
    // Vertex 0 has a 120-degree corner in the z = 0 plane (normal +z, weight
    // π/2, not 2π/3) and a right angle in the y = 0 plane (normal +y).
    const float h = std::sqrt(3.0f) / 2.0f;
    MeshAsset mesh(system());
    fill_mesh(mesh, {{0, 0, 0}, {1, 0, 0}, {-0.5f, h, 0}, {0, 0, 1}}, {0, 1, 2, 0, 3, 1});
    mesh.compute_vertex_normals();
    const float3 flat = {0, 0, 1};
    const float3 wall = normalize(cross(float3{0, 0, 1}, float3{1, 0, 0}));  // (0, 1, 0)
    const float3 expected = normalize(flat * kHalfPi + wall * kHalfPi);
    EXPECT_TRUE(near(mesh.vertices[0].normal, expected, 1e-6f));
    const float3 unclamped = normalize(flat * float(2 * std::numbers::pi / 3) + wall * kHalfPi);
    EXPECT_FALSE(near(mesh.vertices[0].normal, unclamped, 1e-3f));
}

TEST_F(MeshNormals, OnlyZeroNormalsAreFilled) {
    MeshAsset mesh(system());
    fill_mesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {1, 1e-9f, 0}}, {0, 1, 2, 0, 1, 4});
    mesh.vertices[1].normal = {0, 0, 1};
    mesh.vertices[2].normal = {1, 0, 0};  // kept although its triangle says +z
    mesh.compute_vertex_normals();
    EXPECT_TRUE(near(mesh.vertices[0].normal, {0, 0, 1}, 1e-6f));
    EXPECT_EQ(mesh.vertices[2].normal, (float3{1, 0, 0}));
    EXPECT_EQ(mesh.vertices[3].normal, float3{}) << "no triangle uses it";
    EXPECT_EQ(mesh.vertices[4].normal, float3{}) << "its only triangle is degenerate";
}

TEST_F(MeshNormals, LargeMeshesFallBackToTheProcessAllocator) {
    // Leave the thread's scratch block almost full, as a mesh of millions of
    // vertices would find it: the sums must come from elsewhere, not be
    // written through a refused allocation.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope hold(linear);
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - 4096, 8), nullptr);
    test::CaptureLogger log;
    MeshAsset mesh(system());
    std::vector<float3> positions;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 1000; ++i) {
        positions.push_back({float(i), 0, 0});
        positions.push_back({float(i), 0, 1});
        positions.push_back({float(i) + 1, 0, 0});
        indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    fill_mesh(mesh, positions, indices);
    mesh.compute_vertex_normals();
    for (const Vertex& vertex : mesh.vertices) ASSERT_TRUE(near(vertex.normal, {0, 1, 0}, 1e-6f));
    EXPECT_EQ(log.error_count(), 0u) << log.dump();
}

TEST_F(MeshNormals, TangentsFollowTheTextureU) {
    MeshAsset mesh(system());
    fill_mesh(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}, {2, 0, 3}}, {0, 2, 1, 1, 2, 3});
    const float2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (uint32_t v = 0; v < 4; ++v) {
        mesh.vertices[v].uv = uvs[v];
        mesh.vertices[v].normal = {0, 1, 0};
    }
    mesh.evaluate_tangents();
    for (const Vertex& vertex : mesh.vertices) EXPECT_TRUE(near(vertex.tangent, {1, 0, 0}, 1e-6f));
}

TEST_F(MeshNormals, TangentsFallBackToTheNormalsBasis) {
    struct Case {
        float3 normal;
        float3 tangent;
    };
    const Case cases[] = {
        {{0, 0, 1}, {-1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}},
        {{0, 0, -1}, {-1, 0, 0}},
        {{0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        MeshAsset mesh(system());
        // Repeated texture coordinates: no triangle has a texture direction.
        fill_mesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        for (Vertex& vertex : mesh.vertices) {
            vertex.normal = c.normal;
            vertex.uv = {0.5f, 0.5f};
            vertex.tangent = {9, 9, 9};
        }
        mesh.evaluate_tangents();
        for (const Vertex& vertex : mesh.vertices)
            EXPECT_TRUE(near(vertex.tangent, c.tangent, 1e-6f)) << ::testing::PrintToString(c.normal);
    }
    MeshAsset lone(system());
    fill_mesh(lone, {{0, 0, 0}}, {0, 0});  // fewer than three indices: no triangle pass
    lone.vertices[0].normal = {1, 0, 0};
    lone.evaluate_tangents();
    EXPECT_TRUE(near(lone.vertices[0].tangent, {0, 0, 1}, 1e-6f));
}

TEST_F(MeshNormals, TrianglesAreGroupedBySubmeshInSourceOrder) {
    MeshAsset mesh(system());
    Vector<uint32_t> source(system());
    Vector<uint32_t> owner(system());
    for (uint32_t i = 0; i < 15; ++i) source.push_back(i);
    for (uint32_t s : {1u, 0u, 1u, 0u, 0u}) owner.push_back(s);
    mesh.submeshes.push_back({0, 3, 3});
    mesh.submeshes.push_back({3, 5, 2});
    mesh.sort_triangles_by_submesh(source, owner);
    const std::vector<uint32_t> expected = {3, 4, 5, 9, 10, 11, 12, 13, 14, 0, 1, 2, 6, 7, 8};
    EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.end()), expected);

    // A submesh index the mesh does not have is reported, never written.
    test::CaptureLogger log;
    owner[4] = 7;
    source.push_back(99);  // a trailing partial triangle is cut
    mesh.sort_triangles_by_submesh(source, owner);
    EXPECT_EQ(mesh.indices.size(), 15u);
    EXPECT_EQ(log.assertion_count(), 1u) << log.dump();
}

}  // namespace
}  // namespace vorn
