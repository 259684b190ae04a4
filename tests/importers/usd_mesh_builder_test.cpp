// The mesh builder on arrays as a file may hold them: whatever the counts and
// indices say, it reads inside the arrays, keeps what came before the damage
// and says what it dropped. Runs under the sanitizers too.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "core/linear_allocator_scope.h"
#include "importers/usd_importer.h"
#include "importers/usd_mesh_builder.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::near;

class UsdMeshBuilder : public test::AssetTest {
protected:
    void TearDown() override {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        EXPECT_EQ(linear->mOffset, 0u) << "scratch memory left behind";
        AssetTest::TearDown();
    }
};

struct Arrays {
    std::vector<float3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<int32_t> counts = {4};
    std::vector<int32_t> indices = {0, 1, 2, 3};
    std::vector<float3> normals;
    std::vector<float2> uvs;
    EUsdInterpolation normalInterpolation = EUsdInterpolation::Vertex;
    EUsdInterpolation uvInterpolation = EUsdInterpolation::Vertex;

    UsdMeshData data() const {
        UsdMeshData d;
        d.points = points.data();
        d.pointCount = points.size();
        d.faceVertexCounts = counts.data();
        d.faceCount = counts.size();
        d.faceVertexIndices = indices.data();
        d.indexCount = indices.size();
        d.normals = normals.data();
        d.normalCount = normals.size();
        d.normalInterpolation = normalInterpolation;
        d.uvs = uvs.data();
        d.uvCount = uvs.size();
        d.uvInterpolation = uvInterpolation;
        return d;
    }
};

struct FixedName final : UsdMeshName {
    const char* text() override { return "/m"; }
};

// Builds one mesh from the arrays with every face in slot 0.
struct Built {
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    std::vector<Vertex> vertexList;
    std::vector<uint32_t> corners;
};

Built build(const Arrays& arrays, test::CaptureLogger* log = nullptr) {
    UsdImportContext context(memory_globals::get_system_allocator());
    EXPECT_TRUE(context.begin("/dir", "stage.usda", false, 1.0f));
    context.mesh->materials.push_back(0);
    context.trianglesPerSlot.push_back(0);
    std::vector<uint32_t> slots(arrays.counts.size(), 0u);
    FixedName name;
    triangulate_usd_mesh(context, arrays.data(), 7, slots.data(), name);
    build_usd_submeshes(context);
    Built built;
    built.triangles = context.triangleSlots.size();
    built.vertices = context.mesh->vertices.size();
    built.vertexList.assign(context.mesh->vertices.begin(), context.mesh->vertices.end());
    built.corners.assign(context.mesh->indices.begin(), context.mesh->indices.end());
    EXPECT_EQ(context.mesh->submeshes.size(), 1u);
    EXPECT_EQ(context.mesh->submeshes[0].count, built.triangles);
    for (uint32_t index : built.corners) EXPECT_LT(index, built.vertices);
    return built;
}

TEST_F(UsdMeshBuilder, HostileArraysGiveAResultAndAWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string topology = "Mesh 7 has inconsistent face topology, truncating it.";
    struct Case {
        const char* what;
        Arrays arrays;
        uint32_t triangles;
        uint32_t vertices;
        std::string message;
    };
    Arrays overrun;
    overrun.counts = {3, 4};
    overrun.indices = {0, 1, 2, 0, 2};
    Arrays negative;
    negative.counts = {-5, 3, -1, 3};
    negative.indices = {0, 1, 2, 0, 2, 3};
    Arrays huge;
    huge.counts = {3, INT_MAX, INT_MAX, 3};
    huge.indices = {0, 1, 2, 0, 2, 3};
    Arrays badIndices;
    badIndices.indices = {0, -7, 99, INT_MAX};
    Arrays shortPrimvars;
    shortPrimvars.normals = {{0, 0, 1}};  // vertex interpolation wants four
    shortPrimvars.uvs = {{0, 0}, {1, 0}};
    Arrays shortFaceVarying = shortPrimvars;
    shortFaceVarying.normalInterpolation = EUsdInterpolation::FaceVarying;
    shortFaceVarying.uvInterpolation = EUsdInterpolation::Uniform;
    Arrays nanPoints;
    nanPoints.points = {{nan, 0, 0}, {1, nan, 0}, {1, 1, 0}, {0, 1, nan}};
    Arrays degenerate;
    degenerate.counts = {0, 1, 2};
    degenerate.indices = {0, 0, 1};

    const Case cases[] = {
        {"counts overrun the indices", overrun, 1, 3, topology},
        {"negative counts take no indices", negative, 2, 4, ""},
        {"counts past 2^31", huge, 1, 3, topology},
        {"indices outside the points read point 0", badIndices, 2, 1, ""},
        {"short normal and uv arrays", shortPrimvars, 2, 4, ""},
        {"short face-varying normals", shortFaceVarying, 2, 4, ""},
        {"NaN points", nanPoints, 2, 4, ""},
        {"faces of fewer than three corners", degenerate, 0, 0, ""},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const Built built = build(c.arrays);
        EXPECT_EQ(built.triangles, c.triangles) << c.what;
        EXPECT_EQ(built.vertices, c.vertices) << c.what;
        if (c.message.empty()) EXPECT_EQ(log.lines.size(), 0u) << c.what << log.dump();
        else EXPECT_EQ(log.count(c.message), 1u) << c.what << log.dump();
    }
}

TEST_F(UsdMeshBuilder, MissingPrimvarValuesReadAsZero) {
    Arrays arrays;
    arrays.normals = {{0, 0, 2}, {0, 0, 1}};
    arrays.uvs = {{0.25f, 0.25f}};
    const Built built = build(arrays);
    ASSERT_EQ(built.vertices, 4u);
    // Points 0 and 1 have a normal (normalised, engine axes of a Y-up
    // stage); point 0 alone has a uv, stored as (u, 1 - v).
    for (const Vertex& v : built.vertexList) {
        const bool early = v.position == float3{0, 0, 0} || v.position == float3{0, 0, 1};
        EXPECT_TRUE(near(v.normal, early ? float3{-1, 0, 0} : float3{0, 0, 0}, 1e-6f));
        EXPECT_TRUE(near(v.uv, v.position == float3{0, 0, 0} ? float2{0.25f, 0.75f} : float2{0, 0}, 1e-6f));
    }
}

TEST_F(UsdMeshBuilder, LargeNonConvexFacesAreNamedOnce) {
    Arrays arrays;
    // Two combs of 400 corners each in one mesh.
    arrays.points.clear();
    arrays.counts = {400, 400};
    arrays.indices.clear();
    const uint32_t teeth = 100;
    arrays.points.push_back({0, -1, 0});
    arrays.points.push_back({float(2 * teeth - 1), -1, 0});
    for (uint32_t i = teeth; i-- > 0;) {
        arrays.points.push_back({float(2 * i + 1), 3, 0});
        arrays.points.push_back({float(2 * i), 3, 0});
        if (i > 0) {
            arrays.points.push_back({float(2 * i), 0, 0});
            arrays.points.push_back({float(2 * i - 1), 0, 0});
        }
    }
    for (int face = 0; face < 2; ++face)
        for (int32_t k = 0; k < 400; ++k) arrays.indices.push_back(k);
    test::CaptureLogger log;
    const Built built = build(arrays);
    EXPECT_EQ(built.triangles, 2u * 398u);
    EXPECT_EQ(log.count("Mesh /m has non-convex faces of more than 128 corners; they are cut by the large-face "
                        "sweep."),
              1u)
        << log.dump();
}

TEST(UsdNoInterpreter, PluginsAreReportedMissingOnceAndStagesFailQuietly) {
    test::CaptureLogger log;
    EXPECT_FALSE(check_usd_plugins());
    EXPECT_FALSE(check_usd_plugins());
    ASSERT_EQ(log.lines.size(), 5u) << log.dump();
    const char* names[] = {"ar", "sdf", "usd", "usdGeom", "usdShade"};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log.lines[i].level, uint32_t(ELogLevel::Error));
        EXPECT_EQ(log.lines[i].tag, "USD Importer");
        EXPECT_EQ(log.lines[i].message, std::string("Missing USD plugin '") + names[i] +
                                            "': the usd/ plugin folder must be deployed next to the usd_ms library.");
    }
    AssetData payload;
    EXPECT_FALSE(open_usd_stage("/nowhere/stage.usda", "/nowhere", &payload));
    EXPECT_EQ(payload.mBuff.data, nullptr);
    EXPECT_EQ(log.lines.size(), 5u) << log.dump();
}

// A mesh whose per-face lists do not fit the thread's scratch memory takes
// them from the heap.
TEST_F(UsdMeshBuilder, FacesPastTheScratchMemoryStillBuild) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear->mOffset - 512, 8), nullptr);
    Arrays arrays;
    arrays.points.clear();
    arrays.indices.clear();
    arrays.counts = {200};
    for (int32_t k = 0; k < 200; ++k) {
        const float a = float(k) * 6.2831853f / 200.0f, r = k % 2 == 0 ? 1.0f : 0.5f;
        arrays.points.push_back({r * std::cos(a), r * std::sin(a), 0});
        arrays.indices.push_back(k);
    }
    const Built built = build(arrays);
    EXPECT_EQ(built.triangles, 198u);
}

// The material and the triangle count of a slot grow together: with the
// memory for a new slot refused, the face gets no slot and the mesh stops at
// it, instead of counting its triangles past the end of the slots.
TEST_F(UsdMeshBuilder, RefusedSlotsStopTheMesh) {
    const Arrays arrays;
    const UsdMeshData data = arrays.data();
    uint32_t refused = 0;
    uint32_t built = 0;
    for (uint64_t extra = 0; extra <= 512; extra += 8) {
        SCOPED_TRACE(extra);
        test::CountingAllocator memory;
        test::CaptureLogger log;
        {
            UsdImportContext context(&memory);
            ASSERT_TRUE(context.begin("/dir", "stage.usda", false, 1.0f));
            // Everything the triangles need is there already; only the slot may be refused.
            context.mesh->vertices.reserve(16);
            context.mesh->indices.reserve(16);
            context.mesh->submeshes.reserve(4);
            context.corners.reserve(16);
            context.triangleSlots.reserve(16);
            context.faceTriangles.reserve(16);
            ASSERT_TRUE(context.vertexMap.rehash(64));
            memory.byteLimit = memory.liveBytes + extra;

            const uint32_t slot = usd_default_material_index(context);
            EXPECT_EQ(context.mesh->materials.size(), context.trianglesPerSlot.size());
            const uint32_t slots[1] = {slot};
            FixedName name;
            triangulate_usd_mesh(context, data, 0, slots, name);
            build_usd_submeshes(context);
            if (slot == kUsdNoIndex) {
                ++refused;
                EXPECT_EQ(context.trianglesPerSlot.size(), 0u);
                EXPECT_EQ(context.triangleSlots.size(), 0u);
                EXPECT_EQ(log.count("Mesh /m: no memory for the triangles of its face 0, truncating it."), 1u) << log.dump();
            } else {
                ++built;
                ASSERT_EQ(context.mesh->submeshes.size(), 1u);
                EXPECT_EQ(context.mesh->submeshes[0].count, 2u);
                EXPECT_EQ(usd_default_material_index(context), slot) << "the default slot is made once";
                db().release(context.mesh->materials[slot], true);
            }
        }
        EXPECT_EQ(log.assertion_count(), log.count("Vector: storage allocation failed.")) << log.dump();
        EXPECT_EQ(memory.live_count(), 0u);
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(built, 0u);
}

}  // namespace
}  // namespace vorn
