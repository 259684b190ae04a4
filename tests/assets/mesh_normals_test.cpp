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

// Whether a triangle has a direction depends on its shape, not on the unit
// its mesh is modelled in nor on where it sits.
TEST_F(MeshNormals, TrianglesAreJudgedByTheirOwnSize) {
    struct Case {
        const char* what;
        float3 a, b, c;
        bool direction;
    };
    const Case shapes[] = {
        {"right triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
        {"sliver a ten-thousandth wide", {0, 0, 0}, {1, 0, 0}, {0.5f, 1e-4f, 0}, true},
        {"sliver a hundred-millionth wide", {0, 0, 0}, {1, 0, 0}, {0.5f, 1e-8f, 0}, false},
        {"three points on a line", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, false},
        {"two corners in one place", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, false},
        {"one point", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
    };
    for (const float scale : {1e-6f, 1e-3f, 1.0f, 1e3f, 1e6f}) {
        for (const float3 offset : {float3{}, float3{0.25f, -0.5f, 1.0f}}) {
            for (const Case& c : shapes) {
                SCOPED_TRACE(::testing::Message() << c.what << " at scale " << scale << " offset " << offset.x);
                const float3 at = offset * scale;
                float3 n = {7, 7, 7};
                EXPECT_EQ(face_normal(at + c.a * scale, at + c.b * scale, at + c.c * scale, &n), c.direction);
                EXPECT_TRUE(near(n, c.direction ? float3{0, 0, 1} : float3{7, 7, 7}, 1e-3f));
                MeshAsset mesh(system());
                fill_mesh(mesh, {at + c.a * scale, at + c.b * scale, at + c.c * scale}, {0, 1, 2});
                mesh.compute_vertex_normals();
                for (const Vertex& vertex : mesh.vertices)
                    EXPECT_TRUE(near(vertex.normal, c.direction ? float3{0, 0, 1} : float3{}, 1e-3f));
            }
        }
    }
    float3 n = {};
    EXPECT_FALSE(face_normal({NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}, &n));
    EXPECT_FALSE(face_normal({0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}, &n));
    EXPECT_FALSE(face_normal({0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}, &n));
}

// A part modelled in metres whose triangles are a tenth of a millimetre
// across: every vertex of a triangle with a direction gets a unit normal.
TEST_F(MeshNormals, EveryVertexOfATriangleWithADirectionGetsANormal) {
    MeshAsset sphere(system());
    std::vector<float3> positions;
    std::vector<uint32_t> indices;
    constexpr uint32_t kAround = 64, kDown = 32;
    constexpr float kRadius = 1e-3f;
    for (uint32_t j = 0; j <= kDown; ++j) {
        for (uint32_t i = 0; i < kAround; ++i) {
            const float theta = float(std::numbers::pi) * float(j) / kDown, phi = 2 * float(std::numbers::pi) * float(i) / kAround;
            positions.push_back(float3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)} * kRadius +
                                float3{0.3f, 1.2f, -0.4f});
        }
    }
    for (uint32_t j = 0; j < kDown; ++j) {
        for (uint32_t i = 0; i < kAround; ++i) {
            const uint32_t a = j * kAround + i, b = j * kAround + (i + 1) % kAround;
            indices.insert(indices.end(), {a, b, a + kAround, b, b + kAround, a + kAround});
        }
    }
    fill_mesh(sphere, positions, indices);
    sphere.compute_vertex_normals();
    for (uint32_t v = kAround; v < kAround * kDown; ++v) {  // the poles' rows hold only flat triangles
        const float3 outward = normalize(positions[v] - float3{0.3f, 1.2f, -0.4f});
        ASSERT_TRUE(near(sphere.vertices[v].normal, outward, 0.05f)) << v;
    }
}

// Both windings over the same vertices (a sheet seen from either side): the
// normals cancel out and leave the vertex without a direction, which the
// passes read as "shade by the face", so each side is lit from its own
// side. A vertex whose other triangles do not cancel takes theirs.
TEST_F(MeshNormals, AVertexWhoseTrianglesCancelOutIsLeftWithoutADirection) {
    MeshAsset sheet(system());
    fill_mesh(sheet, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 0, 2, 1, 1, 3, 2});
    sheet.compute_vertex_normals();
    EXPECT_EQ(sheet.vertices[0].normal, (float3{0, 0, 0}));
    for (uint32_t v = 1; v < 4; ++v) EXPECT_TRUE(near(sheet.vertices[v].normal, {0, 0, 1}, 1e-6f)) << v;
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
