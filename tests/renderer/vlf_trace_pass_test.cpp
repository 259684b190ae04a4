// The voxel light-field trace on the device: the opacity of known chords
// through one voxel against Beer-Lambert with the density integrated along
// them, its SH colour and tint, a surface in front of or inside it, both
// leaves of a deeper octree, and the render modes' common tail choosing the
// trace only when no splat drew.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/spherical_harmonics.h"
#include "core/vector_math.h"
#include "renderer/vlf_trace_pass.h"
#include "tests/renderer/light_field_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

// A voxel of a grid: its level, integer coordinates and SH DC coefficient.
struct GridVoxel {
    uint32_t level;
    uint32_t x, y, z;
    float3 dc;
};

// The ray's entry and exit distances through an axis-aligned box, or
// entry >= exit when it misses.
float2 ray_box(float3 origin, float3 direction, float3 low, float3 high) {
    float enter = -1e30f, leave = 1e30f;
    for (uint32_t a = 0; a < 3; ++a) {
        const float t0 = (low[a] - origin[a]) / direction[a], t1 = (high[a] - origin[a]) / direction[a];
        enter = std::max(enter, std::min(t0, t1));
        leave = std::min(leave, std::max(t0, t1));
    }
    return {enter, leave};
}

class TraceTest : public test::LightFieldPassTest {
protected:
    void SetUp() override {
        test::LightFieldPassTest::SetUp();
        if (HasFatalFailure()) return;
        mCamera = test::origin_camera(kViewport, kViewport);
        mRecord = test::camera_record(mCamera);
        clear_depth(1.0f);
    }

    // A degree-0 grid of these voxels centred on the origin, with the
    // density of every corner point given by a function of its lattice
    // position in [0, 1]^3 of the cube.
    template <class Density>
    std::string write_voxels(const std::string& name, float extent, const std::vector<GridVoxel>& voxels, Density density) {
        SparseGrid grid(allocator());
        grid.extent = extent;
        for (const GridVoxel& v : voxels) {
            uint64_t code = 0;
            for (uint32_t b = 0; b < v.level; ++b) {
                const uint32_t bit = v.level - 1 - b;  // the root step first
                const uint64_t triple = ((v.x >> bit) & 1u) << 2 | ((v.y >> bit) & 1u) << 1 | ((v.z >> bit) & 1u);
                code |= triple << (45 - 3 * b);
            }
            grid.mortonCodes.push_back(code);
            grid.levels.push_back(uint8_t(v.level));
            grid.shCoefficients.push_back(v.dc);
        }
        // One value per distinct lattice point, in the lattice's order.
        Vector<uint32_t> corners(allocator());
        EXPECT_TRUE(build_corner_indices(grid, corners));
        uint32_t points = 0;
        for (uint32_t index : corners) points = std::max(points, index + 1);
        grid.cornerValues.resize(points);
        for (uint32_t i = 0; i < voxels.size(); ++i) {
            const GridVoxel& v = voxels[i];
            const float size = 1.0f / float(1u << v.level);
            for (uint32_t k = 0; k < 8; ++k) {
                const float3 p = {(float(v.x) + float(k >> 2 & 1u)) * size, (float(v.y) + float(k >> 1 & 1u)) * size,
                                  (float(v.z) + float(k & 1u)) * size};
                grid.cornerValues[corners[8 * i + k]] = density(p);
            }
        }
        return write_grid(name, grid);
    }
    void load_grid(const std::string& file, float3 position, float3 tint = {1.0f, 1.0f, 1.0f}) {
        LightFieldAsset lightField = light_field(ELightFieldType::SparseGrid, file);
        lightField.position = position;
        lightField.tint = tint;
        load_light_fields({lightField}, mCamera);
    }
    bool trace() {
        bool traced = false;
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, constants(0));
            traced = mTrace.execute(*mScene, mGlobals, kViewport, kViewport, commands, mLightField, mDepth);
        });
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        return traced;
    }
    // The camera ray through a pixel centre.
    float3 ray(uint32_t x, uint32_t y) const { return normalize(test::point_at_pixel(mRecord, float(x) + 0.5f, float(y) + 0.5f, 1.0f)); }

    CameraAsset mCamera;
    gpu::GPUCamera mRecord = {};
};

TEST_F(TraceTest, OneVoxelAbsorbsAlongEachChordAsBeerLambertSays) {
    // A 2-unit cube 5 units in front of the camera; its density rises from
    // 0.2 to 1.0 towards its top right edge, bilinearly in x and y.
    const float3 centre = {0.0f, 0.0f, -5.0f};
    const float extent = 2.0f;
    auto density = [](float3 p) { return 0.2f + 0.8f * p.x * p.y; };
    load_grid(write_voxels("voxel.lf", extent, {{0, 0, 0, 0, {0.5f, -0.5f, 1.0f}}}, density), centre, {1.0f, 0.5f, 1.0f});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(trace());
    const std::vector<test::Rgba16> image = light_field_image();

    const float3 color = float3{std::min(0.5f + 0.2820948f * 0.5f, 1.0f), (0.5f - 0.2820948f * 0.5f) * 0.5f,
                                std::min(0.5f + 0.2820948f * 1.0f, 1.0f)};
    uint32_t hits = 0;
    for (uint32_t y = 0; y < kViewport; ++y) {
        for (uint32_t x = 0; x < kViewport; ++x) {
            const float3 d = ray(x, y);
            const float2 t = ray_box({}, d, centre - float3{1.0f, 1.0f, 1.0f}, centre + float3{1.0f, 1.0f, 1.0f});
            const float4 pixel = test::LightFieldPassTest::at(image, x, y);
            if (t.x >= t.y) {
                EXPECT_EQ(pixel.w, 0.0f) << x << ", " << y;
                continue;
            }
            // Along the chord the density is a quadratic, whose integral
            // Simpson's rule gives exactly; lengths in grid units are world
            // units here.
            auto at_t = [&](float s) { return density((d * s - centre) / extent + float3{0.5f, 0.5f, 0.5f}); };
            const float depth = (t.y - t.x) * (at_t(t.x) + 4.0f * at_t(0.5f * (t.x + t.y)) + at_t(t.y)) / 6.0f;
            const float opacity = 1.0f - std::exp(-depth);
            ASSERT_NEAR(pixel.w, opacity, 2e-3f) << x << ", " << y;
            if (opacity > 0.05f) {
                EXPECT_TRUE(test::near(float3{pixel.x, pixel.y, pixel.z} / pixel.w, color, 4e-3f)) << x << ", " << y;
            }
            ++hits;
        }
    }
    EXPECT_GT(hits, 300u);
}

TEST_F(TraceTest, TheViewDirectionPicksTheColourOfHigherBands) {
    // Degree 1: the band-1 coefficients make the colour depend on the ray.
    SparseGrid grid(allocator());
    grid.shDegree = 1;
    grid.extent = 2.0f;
    grid.mortonCodes.push_back(0);
    grid.levels.push_back(0);
    for (uint32_t k = 0; k < 8; ++k) grid.cornerValues.push_back(3.0f);
    const float3 coefficients[4] = {{0.25f, -0.5f, 0.5f}, {0.5f, 0.25f, -0.75f}, {-0.5f, 0.5f, 0.25f}, {0.75f, -0.25f, 0.5f}};
    for (const float3& c : coefficients) grid.shCoefficients.push_back(c);
    load_grid(write_grid("banded.lf", grid), {0.0f, 0.0f, -5.0f});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(trace());
    const std::vector<test::Rgba16> image = light_field_image();
    for (uint32_t pixel : {20u, 32u, 44u}) {
        const float3 d = ray(pixel, 64 - pixel);
        float3 sixteen[16] = {coefficients[0], coefficients[1], coefficients[2], coefficients[3]};
        float3 expected = evaluate_sh(sixteen, 3, d);
        expected = {std::clamp(expected.x, 0.0f, 1.0f), std::clamp(expected.y, 0.0f, 1.0f), std::clamp(expected.z, 0.0f, 1.0f)};
        const float4 value = test::LightFieldPassTest::at(image, pixel, 64 - pixel);
        ASSERT_GT(value.w, 0.5f);
        EXPECT_TRUE(test::near(float3{value.x, value.y, value.z} / value.w, expected, 4e-3f)) << pixel;
    }
}

TEST_F(TraceTest, ASurfaceInFrontHidesTheVoxelAndOneInsideCutsItsChords) {
    const float3 centre = {0.0f, 0.0f, -5.0f};
    const float sigma = 0.7f;
    load_grid(write_voxels("voxel.lf", 2.0f, {{0, 0, 0, 0, {}}}, [&](float3) { return sigma; }), centre);
    if (HasFatalFailure()) return;

    clear_depth(test::depth_of(mRecord, 3.5f));
    ASSERT_TRUE(trace());
    std::vector<test::Rgba16> image = light_field_image();
    for (const test::Rgba16& pixel : image) ASSERT_EQ(pixel.value().w, 0.0f);

    // A surface at view depth 5 ends every ray halfway through the cube.
    clear_depth(test::depth_of(mRecord, 5.0f));
    ASSERT_TRUE(trace());
    image = light_field_image();
    for (uint32_t x : {24u, 32u, 40u}) {
        const float3 d = ray(x, 30);
        const float enter = 4.0f / -d.z, surface = 5.0f / -d.z;
        EXPECT_NEAR(test::LightFieldPassTest::at(image, x, 30).w, 1.0f - std::exp(-sigma * (surface - enter)), 2e-3f) << x;
    }
}

TEST_F(TraceTest, ATwoLevelOctreeTracesEachLeafAndSkipsEmptyCells) {
    // Two level-1 voxels in the front half (upper left and lower right on
    // screen) and a level-2 voxel at the back of the upper-right quarter.
    const std::vector<GridVoxel> voxels = {
        {1, 0, 1, 1, {1.5f, -1.5f, -1.5f}},  // red
        {1, 1, 0, 1, {-1.5f, 1.5f, -1.5f}},  // green
        {2, 3, 3, 0, {-1.5f, -1.5f, 1.5f}},  // blue
    };
    load_grid(write_voxels("octree.lf", 2.0f, voxels, [](float3) { return 4.0f; }), {0.0f, 0.0f, -5.0f});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(trace());
    const std::vector<test::Rgba16> image = light_field_image();
    // Pixels on the rays through each cell's centre.
    auto pixel_of = [&](float3 world) {
        const float scale = -1.0f / world.z;
        const float ndcX = world.x * scale * mRecord.projection[0].x, ndcY = world.y * scale * mRecord.projection[1].y;
        return test::LightFieldPassTest::at(image, uint32_t((ndcX + 1.0f) * 32.0f), uint32_t((1.0f - ndcY) * 32.0f));
    };
    const float4 red = pixel_of({-0.5f, 0.5f, -4.5f});
    const float4 green = pixel_of({0.5f, -0.5f, -4.5f});
    const float4 blue = pixel_of({0.75f, 0.75f, -5.75f});
    const float4 emptyCells[] = {pixel_of({-0.5f, -0.5f, -4.5f}), pixel_of({0.25f, 0.25f, -5.0f})};
    const float clamped = std::min(0.5f + 0.2820948f * 1.5f, 1.0f), dark = 0.5f - 0.2820948f * 1.5f;
    EXPECT_TRUE(test::near(float3{red.x, red.y, red.z} / red.w, float3{clamped, dark, dark}, 4e-3f));
    EXPECT_TRUE(test::near(float3{green.x, green.y, green.z} / green.w, float3{dark, clamped, dark}, 4e-3f));
    EXPECT_TRUE(test::near(float3{blue.x, blue.y, blue.z} / blue.w, float3{dark, dark, clamped}, 4e-3f));
    EXPECT_GT(red.w, 0.9f);
    EXPECT_GT(blue.w, 0.5f);
    for (const float4& empty : emptyCells) EXPECT_EQ(empty.w, 0.0f);
}

TEST_F(TraceTest, RecordsThePropertiesAndOneDispatchOverTheCameraImage) {
    load_grid(write_voxels("voxel.lf", 2.0f, {{0, 0, 0, 0, {}}}, [](float3) { return 1.0f; }), {0.0f, 0.0f, -5.0f});
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    run([&](CommandBuffer* commands) { ASSERT_TRUE(mTrace.execute(*mScene, mGlobals, 20, 9, commands, mLightField, mDepth)); });
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 1u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(recorder.bindings_of(*work[0]), (Names{"_GlobalCB", "_DepthTexture", "_VoxelLightFieldPropertiesCB", "_CameraBuffer",
                                                     "_LightFieldOctree", "_VoxelLightFieldData", "_LightFieldTexture"}));
    EXPECT_EQ(work[0]->argument(2).integer, 3u);
    EXPECT_EQ(work[0]->argument(3).integer, 2u);
    // The scene's 176-byte record, unchanged, into the pass's own buffer.
    const auto writes = recorder.calls_of("set_constant_buffer_data");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->argument(0).as<ConstantBuffer*>(), mTrace.properties());
    EXPECT_EQ(writes[0]->argument(2).integer, 176u);
    EXPECT_EQ(recorder.calls_of("cmdb_upload_constant_buffer")[0]->argument(1).as<ConstantBuffer*>(), mTrace.properties());
    EXPECT_EQ(recorder.binding_of(*work[0], "_LightFieldOctree")->argument(3).as<GraphicsBuffer*>(), mScene->light_field().node_buffer());
    const auto barriers = recorder.calls_of("cmdb_render_texture_barrier");
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0]->argument(1).as<RenderTexture*>(), mLightField);

    // Without a voxel light field: false, nothing recorded.
    load_light_fields({}, mCamera);
    recorder.clear();
    run([&](CommandBuffer* commands) { EXPECT_FALSE(mTrace.execute(*mScene, mGlobals, 20, 9, commands, mLightField, mDepth)); });
    EXPECT_EQ(recorder.count_prefix("cmdb_set_"), 0u);
    EXPECT_EQ(recorder.work().size(), 0u);
    EXPECT_EQ(recorder.count("set_constant_buffer_data"), 0u);
}

TEST_F(TraceTest, TheCommonTailTracesOnlyWhenNoSplatDrew) {
    const std::string grid = write_voxels("voxel.lf", 2.0f, {{0, 0, 0, 0, {}}}, [](float3) { return 1.0f; });
    const std::string splats = write_ply("field.ply", {test::ply_splat_at({0.0f, 0.0f, -3.0f}, {0.1f, 0.1f, 0.1f}, 0.9f)});
    LightFieldAsset voxels = light_field(ELightFieldType::SparseGrid, grid);
    voxels.position = {0.0f, 0.0f, -5.0f};
    // Splats and a voxel light field: the splats only.
    load_light_fields({voxels, light_field(ELightFieldType::GaussianField, splats)}, mCamera);
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    test::LightFieldPassTest::Tail tail = common_tail(kViewport, kViewport);
    EXPECT_TRUE(tail.splatsDrew);
    EXPECT_FALSE(tail.traced);
    for (const test::RecordedCall* call : recorder.work()) EXPECT_NE(call->argument(1).as<ComputeShader*>(), mTrace.trace_pipeline());
    EXPECT_EQ(recorder.count("set_constant_buffer_data"), 1u) << "the global constants only";

    // The grid alone: the trace runs and the composite copies its result.
    load_light_fields({voxels}, mCamera);
    if (HasFatalFailure()) return;
    recorder.clear();
    tail = common_tail(kViewport, kViewport);
    EXPECT_FALSE(tail.splatsDrew);
    EXPECT_TRUE(tail.traced);
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0]->argument(1).as<ComputeShader*>(), mTrace.trace_pipeline());
    EXPECT_EQ(work[1]->argument(1).as<ComputeShader*>(), mComposite.copy_pipeline());
    EXPECT_GT(test::LightFieldPassTest::at(light_field_image(), 32, 32).w, 0.5f);
}

}  // namespace
}  // namespace vorn
