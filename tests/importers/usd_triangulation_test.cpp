#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "importers/usd_triangulation.h"

namespace vorn {
namespace {

class UsdTriangulation : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
    }
    void TearDown() override {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        EXPECT_EQ(linear->mOffset, 0u) << "scratch memory left behind";
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::is_leak_free()) << memory_globals::get_allocated_bytes() << " bytes still held";
        memory_globals::shutdown();
    }
};

// One face over its own points, corner k reading indices[k] (point k unless given).
struct Face {
    std::vector<float3> points;
    std::vector<int32_t> indices;

    explicit Face(std::vector<float3> p, std::vector<int32_t> i = {}) : points(std::move(p)), indices(std::move(i)) {
        if (indices.empty())
            for (size_t k = 0; k < points.size(); ++k) indices.push_back(int32_t(k));
    }
    UsdMeshData data() const {
        UsdMeshData mesh;
        mesh.points = points.data();
        mesh.pointCount = points.size();
        mesh.faceVertexIndices = indices.data();
        mesh.indexCount = indices.size();
        return mesh;
    }
    uint32_t corners() const { return uint32_t(indices.size()); }
};

std::vector<uint32_t> triangulate(const Face& face, UsdPolygonResult* result = nullptr) {
    Vector<uint32_t> out(memory_globals::get_system_allocator());
    const UsdPolygonResult r = triangulate_usd_polygon(face.data(), 0, face.corners(), out);
    if (result != nullptr) *result = r;
    return std::vector<uint32_t>(out.begin(), out.end());
}

Face planar(const std::vector<float2>& uv) {
    std::vector<float3> points;
    for (float2 p : uv) points.push_back({p.x, p.y, 0.0f});
    return Face(points);
}

double signed_area(float2 a, float2 b, float2 c) {
    return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
}

double polygon_area(const std::vector<float2>& p) {
    double sum = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
        const float2 a = p[k], b = p[(k + 1) % p.size()];
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return 0.5 * sum;
}

// A whole triangulation of a simple polygon: n - 2 triangles, none turning
// against the polygon, together covering exactly its area.
void expect_tiles(const std::vector<float2>& polygon, const std::vector<uint32_t>& triangles, const char* what) {
    const double area = polygon_area(polygon);
    ASSERT_EQ(triangles.size(), 3 * (polygon.size() - 2)) << what;
    double covered = 0.0;
    uint32_t flipped = 0;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        ASSERT_LT(triangles[t + 2], polygon.size()) << what;
        const double a = signed_area(polygon[triangles[t]], polygon[triangles[t + 1]], polygon[triangles[t + 2]]);
        if (a * area < -1e-12 * std::fabs(area)) ++flipped;
        covered += std::fabs(a);
    }
    EXPECT_EQ(flipped, 0u) << what;
    EXPECT_NEAR(covered, std::fabs(area), 1e-9 * std::fabs(area)) << what;
}

// Corners at jittered angles and random radii around the origin, no two
// angles half a turn apart: star-shaped, so simple, and almost always
// non-convex.
std::vector<float2> random_star(std::mt19937& rng, uint32_t n, bool clockwise) {
    std::uniform_real_distribution<float> jitter(0.0f, 0.9f), radius(0.2f, 1.0f);
    std::vector<float> angles(n);
    for (uint32_t k = 0; k < n; ++k) angles[k] = (float(k) + jitter(rng)) * 6.2831853f / float(n);
    if (clockwise) std::reverse(angles.begin(), angles.end());
    std::vector<float2> points;
    for (float a : angles) {
        const float r = radius(rng);
        points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return points;
}

// teeth upright teeth of width 1 on a spine, counter-clockwise: 4 teeth corners.
std::vector<float2> comb(uint32_t teeth, float height) {
    std::vector<float2> points = {{0, -1}, {float(2 * teeth - 1), -1}};
    for (uint32_t i = teeth; i-- > 0;) {
        points.push_back({float(2 * i + 1), height});
        points.push_back({float(2 * i), height});
        if (i > 0) {
            points.push_back({float(2 * i), 0});
            points.push_back({float(2 * i - 1), 0});
        }
    }
    return points;
}

// A corridor of width 1 zigzagging m steps, amplitude a, counter-clockwise,
// listed from the middle of its lower side: every corner along it is blocked
// by the one across, so the only ears sit at the far ends and rescanning from
// the first corner after each ear (the small-face rule) is cubic.
std::vector<float2> zigzag_corridor(uint32_t m, float a) {
    std::vector<float2> points;
    for (uint32_t i = 0; i <= m; ++i) points.push_back({float(i), float(i % 2) * a - 0.5f});
    for (uint32_t i = m + 1; i-- > 0;) points.push_back({float(i), float(i % 2) * a + 0.5f});
    std::rotate(points.begin(), points.begin() + m / 2, points.end());
    return points;
}

// Corners alternating between radius 1 and 1.5 at even angles, counter-
// clockwise: every other corner reflex and all of them on two circles, where
// a grid of blocking corners helps an ear clipper little. far moves corner 0
// that far out, stretching any grid over the polygon.
std::vector<float2> two_circle_star(uint32_t n, float far = 0.0f) {
    std::vector<float2> points;
    for (uint32_t k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * k / n, r = k % 2 == 1 ? 1.5 : 1.0;
        points.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
    }
    if (far > 0.0f) points[0] = {far, 0.0f};
    return points;
}

// A square of side 10 with a square hole of side 2, each side cut into
// perSide corners, the hole joined to the outer corner (0, 0) by a bridge
// walked there and back: the outline touches itself along the bridge.
std::vector<float2> keyhole(uint32_t perSide) {
    std::vector<float2> points;
    const float step = 10.0f / float(perSide), hole = 2.0f / float(perSide);
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({step * float(i), 0});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({10, step * float(i)});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({10 - step * float(i), 10});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({0, 10 - step * float(i)});
    points.push_back({0, 0});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({4, 4 + hole * float(i)});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({4 + hole * float(i), 6});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({6, 6 - hole * float(i)});
    for (uint32_t i = 0; i < perSide; ++i) points.push_back({6 - hole * float(i), 4});
    points.push_back({4, 4});
    return points;
}

std::vector<float2> reversed(std::vector<float2> points) {
    std::reverse(points.begin(), points.end());
    return points;
}

using Triangles = std::vector<uint32_t>;

TEST_F(UsdTriangulation, FacesOfTheRuleGiveTheirTriangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float3> reflex = {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}};
    struct Case {
        const char* what;
        Face face;
        Triangles expected;
    };
    const Case cases[] = {
        {"no corner", Face({}), {}},
        {"one corner", Face({{0, 0, 0}}), {}},
        {"two corners", Face({{0, 0, 0}, {1, 0, 0}}), {}},
        {"triangle", Face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), {0, 1, 2}},
        {"convex quad", Face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), {0, 1, 2, 0, 2, 3}},
        {"reflex last corner", Face(reflex), {3, 0, 1, 1, 2, 3}},
        // Listed clockwise: clipped in its own winding, so the caller's
        // winding rule applies to it unchanged.
        {"reflex, clockwise", Face({{1, 1, 0}, {0, 2, 0}, {2, 1, 0}, {0, 0, 0}}), {0, 1, 2, 0, 2, 3}},
        {"collinear", Face({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {1.5f, 1.5f, 1.5f}}),
         {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        // In planes x = const and y = const the reflex quad is seen through
        // (y, z) and (z, x); any other view flattens it and fans it.
        {"plane x = 5", Face({{5, 0, 0}, {5, 2, 1}, {5, 0, 2}, {5, 1, 1}}), {3, 0, 1, 1, 2, 3}},
        {"plane y = -3", Face({{0, -3, 0}, {1, -3, 2}, {2, -3, 0}, {1, -3, 1}}), {3, 0, 1, 1, 2, 3}},
        // An index below 0 or past the points reads point 0.
        {"index -1", Face(reflex, {-1, 1, 2, 3}), {3, 0, 1, 1, 2, 3}},
        {"index past the points", Face(reflex, {99, 1, 2, 3}), {3, 0, 1, 1, 2, 3}},
        // Self-intersecting: one ear, then none; the ear is taken back and
        // the whole face fanned.
        {"no ear after the first",
         Face({{1, 1, 0}, {4, 1, 0}, {0, 1, 0}, {4, 4, 0}, {1, 3, 0}, {4, 2, 0}}),
         {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}},
        // A corner repeated blocks every ear that touches its position (the
        // test is by index), so the face is fanned.
        {"repeated corner", Face({{0, 0, 0}, {2, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}), {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"NaN corner", Face({{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, nan, 0}}), {0, 1, 2, 0, 2, 3}},
        // A five-pointed star: tips and inner corners as the rescans find them.
        {"star",
         Face({{0, 3, 0}, {-0.7f, 1, 0}, {-3, 1, 0}, {-1.1f, -0.4f, 0}, {-1.8f, -2.6f, 0}, {0, -1.2f, 0},
               {1.8f, -2.6f, 0}, {1.1f, -0.4f, 0}, {3, 1, 0}, {0.7f, 1, 0}}),
         {9, 0, 1, 1, 2, 3, 9, 1, 3, 9, 3, 4, 9, 4, 5, 5, 6, 7, 9, 5, 7, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        UsdPolygonResult result;
        EXPECT_EQ(triangulate(c.face, &result), c.expected) << c.what;
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_FALSE(result.largeVariant) << c.what;
    }
}

TEST_F(UsdTriangulation, ClockwiseReflexQuadKeepsItsWinding) {
    const std::vector<float2> quad = {{1, 1}, {0, 2}, {2, 1}, {0, 0}};
    expect_tiles(quad, triangulate(planar(quad)), "clockwise quad");
}

TEST_F(UsdTriangulation, RandomStarShapedPolygonsAreTiledInTheirWinding) {
    std::mt19937 rng(19);
    // Small faces take the plain rule, large ones the large-polygon variant.
    const uint32_t sizes[] = {4, 5, 7, 12, 40, 128, 129, 300, 2000};
    for (uint32_t n : sizes) {
        for (int round = 0; round < 12; ++round) {
            const std::vector<float2> star = random_star(rng, n, round % 2 == 1);
            UsdPolygonResult result;
            const Triangles triangles = triangulate(planar(star), &result);
            SCOPED_TRACE(::testing::Message() << "n = " << n << ", round " << round);
            expect_tiles(star, triangles, "star");
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(result.largeVariant, n > kUsdLargePolygonCorners);
        }
    }
}

TEST_F(UsdTriangulation, HundredThousandCornerFacesFinishPromptly) {
    const std::vector<float2> shapes[] = {comb(25000, 50.0f), zigzag_corridor(49999, 5.0f)};
    for (const auto& shape : shapes) {
        ASSERT_EQ(shape.size(), 100000u);
        UsdPolygonResult result;
        const Triangles triangles = triangulate(planar(shape), &result);
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.largeVariant);
        expect_tiles(shape, triangles, "large face");
    }
}

// However its corners lie, a large face costs a small multiple of n log n
// steps: the two-circle star took the walking ear clipper about n^2 / 2
// (1.9 * 10^8 steps at 20,000 corners; 147 s at 200,000).
TEST_F(UsdTriangulation, LargeFacesOfEveryShapeAreCutInBoundedWork) {
    struct Case {
        const char* what;
        std::vector<float2> polygon;
    };
    const Case cases[] = {
        {"two-circle star", two_circle_star(20000)},
        {"two-circle star, clockwise", reversed(two_circle_star(20000))},
        {"two-circle star with a far corner", two_circle_star(20000, 1e4f)},
        {"comb", comb(2500, 50.0f)},
        {"corridor", zigzag_corridor(4999, 5.0f)},
        // The sweep refuses an outline that touches itself; the walking
        // clipper cuts it within its budget.
        {"keyhole", keyhole(500)},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.polygon.size());
        UsdPolygonResult result;
        const Triangles triangles = triangulate(planar(c.polygon), &result);
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_TRUE(result.largeVariant) << c.what;
        expect_tiles(c.polygon, triangles, c.what);
        EXPECT_LE(result.work, uint64_t(64.0 * n * (std::log2(double(n)) + 1.0))) << c.what;
    }
}

// The walking clipper stops at its budget: the two-circle star with a hole
// joined to it by a bridge (which the sweep refuses) would take it about
// n^2 / 2 steps before it finds no ear, and is fanned within the budget.
TEST_F(UsdTriangulation, TheLargeFaceBudgetFansWhatItCannotCut) {
    std::vector<float2> star = two_circle_star(20000);
    star.push_back(star[0]);
    for (float2 p : {float2{0.3f, 0.0f}, {0.3f, 0.1f}, {0.5f, 0.1f}, {0.5f, -0.1f}, {0.3f, -0.1f}, {0.3f, 0.0f}})
        star.push_back(p);
    const uint32_t n = uint32_t(star.size());
    UsdPolygonResult result;
    const Triangles triangles = triangulate(planar(star), &result);
    EXPECT_TRUE(result.ok);
    EXPECT_LE(result.work, uint64_t(64.0 * n * (std::log2(double(n)) + 1.0)));
    Triangles fan;
    for (uint32_t i = 2; i < n; ++i) fan.insert(fan.end(), {0, i - 1, i});
    EXPECT_EQ(triangles, fan);
}

// A large face the sweep cannot cut goes to the walking clipper only when
// its outline does not cross itself. One that does, which no clipping tiles,
// or that is too degenerate to tell, is fanned within about the sweep's own
// work. The damaged stars a fuzzer found took the sweep and then
// the clipper's whole budget: the tip of a tooth moved onto the x axis,
// across the teeth between; and that with a run of corners overwritten by
// junk 10^32 away, where telling crossings from touches took quadratic work.
TEST_F(UsdTriangulation, FacesThatCrossThemselvesAreFannedWithinTheSweepsWork) {
    constexpr uint32_t n = 20000;
    auto planar_star = [](uint32_t moved, float3 to) {
        Face face = planar(two_circle_star(n));
        face.points[moved] = to;
        return face;
    };
    std::vector<float2> eight;  // two lobes crossing between two corners
    for (uint32_t k = 0; k < n; ++k) {
        const double t = 6.283185307179586 * (k + 0.5) / n;
        eight.push_back({float(std::sin(t)), float(0.5 * std::sin(2.0 * t))});
    }
    const std::pair<const char*, Face> cases[] = {
        {"tip across the teeth", planar_star(18245, {1.2776f, 0.0f, 0.0f})},
        {"figure eight", planar(eight)},
        {"corners overwritten", [&] {
             Face face = planar_star(18245, {1.2776f, 0.0f, 0.0f});
             const float3 junk[] = {
                 {1.3690692e-07f, -1.8740827e-24f, 2.2876761e-24f},
                 {2.972636e-38f, 7.637357e-06f, -2.7389795e24f},
                 {2.313524e-24f, 1.489636e-39f, 7.55158e-40f},
                 {1.5806226e-33f, -1.853929e-39f, 128.02823f},
                 {0.0029303432f, 0.008972175f, 2.938738e-38f},
                 {2.9832343e-08f, 3.732305e-29f, 8.963144e-37f},
                 {0.0f, 8.67847e-39f, 0.0f},
                 {9.36722e-39f, 0.0f, -1.5845633e29f},
                 {4.76e-43f, 3.9784622e-26f, 2373.3333f},
                 {1.3539168e13f, 2385.333f, 5.7260986e10f},
                 {3.6477904e12f, 2.3697973e-35f, 1.493061e-36f},
                 {9.443182e-35f, 1.4989189e-33f, 3.7757824e-31f},
                 {-6.4162858e32f, -1.1327794e25f, 1.1233517e-37f},
                 {-3.927992e22f, 9.2094925e-26f, -1.8318404e20f},
                 {1.1622724e-31f, 8.8509984e-26f, -1.8115974e26f},
                 {-1.1671615e13f, 8.566096e-26f, -4.6929113e10f},
                 {-2.615554e09f, 3.6e-44f, 0.0f},
                 {3.6e-44f, 0.0f, 4e-44f},
                 {0.0f, 2.570246e-38f, 8.0f},
                 {9.266756e-36f, 1.0098734e-28f, -2.6152982e30f},
                 {2.4811804e-35f, 1.4047848e-36f, 1.0052e-41f},
                 {0.0f, 2.311116e-32f, 0.0f}};
             std::copy(std::begin(junk), std::end(junk), face.points.begin() + 11421);
             return face;
         }()},
    };
    Triangles fan;
    for (uint32_t i = 2; i < n; ++i) fan.insert(fan.end(), {0, i - 1, i});
    for (const auto& [what, face] : cases) {
        UsdPolygonResult result;
        const Triangles triangles = triangulate(face, &result);
        EXPECT_TRUE(result.ok) << what;
        EXPECT_TRUE(result.largeVariant) << what;
        EXPECT_EQ(triangles, fan) << what;
        EXPECT_LT(result.work, usd_large_face_step_budget(n)) << what;
    }
}

// The working lists of a face past the thread's scratch memory come from the
// heap instead of being written through a refused scratch allocation.
TEST_F(UsdTriangulation, AFacePastTheScratchMemoryStillTriangulates) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    const uint32_t room = 2048;
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - room, 8), nullptr);
    const std::vector<float2> shapes[] = {comb(20, 3.0f), comb(200, 3.0f)};  // plain rule, large variant
    for (const auto& shape : shapes) expect_tiles(shape, triangulate(planar(shape)), "comb in full scratch");
}

}  // namespace
}  // namespace vorn
