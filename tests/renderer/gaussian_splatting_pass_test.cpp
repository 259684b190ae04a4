// The Gaussian splatting pass on the device: a splat's footprint against
// its Gaussian, its colour against evaluate_sh, "under" blending of two
// translucent splats in either file order, depth testing and culling, light
// fields with transforms and tints of their own, and what it records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/colour_packing.h"
#include "core/quaternion.h"
#include "core/spherical_harmonics.h"
#include "core/vector_math.h"
#include "gfx/graphics_pipeline_desc.h"
#include "gfx/vulkan/vk_device.h"
#include "shaders/shared/splat_shared.h"
#include "tests/renderer/light_field_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

constexpr float kPi = 3.14159265f;

class SplattingTest : public test::LightFieldPassTest {
protected:
    void SetUp() override {
        test::LightFieldPassTest::SetUp();
        if (HasFatalFailure()) return;
        mCamera = test::origin_camera(kViewport, kViewport);
        mRecord = test::camera_record(mCamera);
        clear_depth(1.0f);
    }
    // One Gaussian-field light field of these splats.
    void load_splats(const std::vector<test::PlySplat>& splats, const std::string& name = "field.ply") {
        load_light_fields({light_field(ELightFieldType::GaussianField, write_ply(name, splats))}, mCamera);
    }
    // The engine point at a pixel position and view depth.
    float3 at_pixel(float x, float y, float depth) const { return test::point_at_pixel(mRecord, x, y, depth); }
    // The focal length in pixels along y.
    float focal() const { return mRecord.projection[1].y * 0.5f * float(kViewport); }

    CameraAsset mCamera;
    gpu::GPUCamera mRecord = {};
};

TEST_F(SplattingTest, AnIsotropicSplatFollowsItsGaussianAlongARow) {
    const float scale = 0.25f, depth = 4.0f, opacity = 0.8f;
    load_splats({test::ply_splat_at(at_pixel(32.5f, 32.5f, depth), {scale, scale, scale}, opacity)});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(draw_splats(kViewport, kViewport));

    const std::vector<test::Rgba16> image = light_field_image();
    const float sigma = scale * focal() / depth;
    const float variance = sigma * sigma + gpu::kSplatLowPass;
    const float stored = half_to_float(float_to_half(opacity));
    for (uint32_t x = 0; x < kViewport; ++x) {
        const float r = float(x) - 32.0f;
        const float expected = std::fabs(r) < gpu::kSplatExtent * std::sqrt(variance) - 1.0f ? stored * std::exp(-r * r / (2.0f * variance)) : -1.0f;
        const float alpha = at(image, x, 32).w;
        if (expected < 0.0f) continue;  // the quad's rim
        EXPECT_NEAR(alpha, expected, std::max(0.02f * expected, 0.004f)) << "x = " << x;
    }
    // Far off the splat nothing is drawn, and the colour is the DC colour.
    EXPECT_EQ(at(image, 0, 32).w, 0.0f);
    const float4 centre = at(image, 32, 32);
    EXPECT_NEAR(centre.x / centre.w, 0.5f, 2e-3f);
}

TEST_F(SplattingTest, ColourIsTheShOfTheDirectionFromTheCamera) {
    // A DC-only splat and two with band 1 seen from two directions; values
    // halves hold exactly.
    struct Case {
        float x, y;
        float3 dc;
        float3 band1[3];
    };
    const Case cases[] = {
        {16.5f, 16.5f, {0.5f, -0.75f, 1.25f}, {}},
        {12.5f, 50.5f, {0.25f, 0.5f, -0.25f}, {{0.5f, -0.25f, 0.75f}, {-0.5f, 0.375f, 0.25f}, {0.625f, 0.5f, -0.5f}}},
        {50.5f, 20.5f, {0.25f, 0.5f, -0.25f}, {{0.5f, -0.25f, 0.75f}, {-0.5f, 0.375f, 0.25f}, {0.625f, 0.5f, -0.5f}}},
    };
    std::vector<test::PlySplat> splats;
    for (const Case& c : cases) {
        test::PlySplat splat = test::ply_splat_at(at_pixel(c.x, c.y, 3.0f), {0.08f, 0.08f, 0.08f}, 0.9f, c.dc);
        splat.rest.assign(45, 0.0f);
        // The file keeps the rest channel by channel: f_rest_(channel * 15 + k).
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t channel = 0; channel < 3; ++channel) splat.rest[channel * 15 + k] = c.band1[k][channel];
        splats.push_back(splat);
    }
    load_splats(splats);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(draw_splats(kViewport, kViewport));
    const std::vector<test::Rgba16> image = light_field_image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        float3 coefficients[16] = {c.dc, c.band1[0], c.band1[1], c.band1[2]};
        const float3 direction = normalize(at_pixel(c.x, c.y, 3.0f));
        const float3 expected = evaluate_sh(coefficients, 3, direction);
        const float4 pixel = at(image, uint32_t(c.x), uint32_t(c.y));
        ASSERT_GT(pixel.w, 0.5f);
        EXPECT_TRUE(test::near(float3{pixel.x, pixel.y, pixel.z} / pixel.w, expected, 4e-3f));
    }
    // The DC-only splat shows 0.5 + 0.2820948 c.
    const float4 dcOnly = at(image, 16, 16);
    EXPECT_NEAR(dcOnly.x / dcOnly.w, 0.5f + 0.2820948f * 0.5f, 2e-3f);
    EXPECT_NEAR(dcOnly.y / dcOnly.w, 0.5f - 0.2820948f * 0.75f, 2e-3f);
    EXPECT_NEAR(dcOnly.z / dcOnly.w, 0.5f + 0.2820948f * 1.25f, 2e-3f);
}

TEST_F(SplattingTest, TwoTranslucentSplatsComposeFrontToBackInEitherFileOrder) {
    const float3 nearColor = {0.9f, 0.2f, 0.1f}, farColor = {0.1f, 0.3f, 0.8f};
    const float nearAlpha = 0.625f, farAlpha = 0.5f;
    auto dc = [](float3 color) { return (color - float3{0.5f, 0.5f, 0.5f}) / 0.2820948f; };
    const test::PlySplat nearSplat = test::ply_splat_at(at_pixel(32.5f, 32.5f, 3.0f), {0.2f, 0.2f, 0.2f}, nearAlpha, dc(nearColor));
    const test::PlySplat farSplat = test::ply_splat_at(at_pixel(32.5f, 32.5f, 5.0f), {0.3f, 0.3f, 0.3f}, farAlpha, dc(farColor));
    const float3 expected = nearColor * nearAlpha + (1.0f - nearAlpha) * farColor * farAlpha;
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        load_splats(nearFirst ? std::vector<test::PlySplat>{nearSplat, farSplat} : std::vector<test::PlySplat>{farSplat, nearSplat},
                    nearFirst ? "near_first.ply" : "far_first.ply");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(draw_splats(kViewport, kViewport));
        const float4 pixel = at(light_field_image(), 32, 32);
        EXPECT_TRUE(test::near(float3{pixel.x, pixel.y, pixel.z}, expected, 4e-3f));
        EXPECT_NEAR(pixel.w, nearAlpha + (1.0f - nearAlpha) * farAlpha, 2e-3f);
    }
}

TEST_F(SplattingTest, SplatsBehindAnOpaqueSurfaceOrTheCameraLeaveNothing) {
    // An opaque plane 3 units away fills the depth buffer.
    clear_depth(test::depth_of(mRecord, 3.0f));
    load_splats({
        test::ply_splat_at(at_pixel(16.5f, 32.5f, 5.0f), {0.2f, 0.2f, 0.2f}, 0.9f),  // behind the plane
        test::ply_splat_at(at_pixel(48.5f, 32.5f, 2.0f), {0.1f, 0.1f, 0.1f}, 0.9f),  // in front of it
        test::ply_splat_at({0.0f, 0.0f, 4.0f}, {1.0f, 1.0f, 1.0f}, 0.9f),            // behind the camera
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(draw_splats(kViewport, kViewport));
    const std::vector<test::Rgba16> image = light_field_image();
    float outside = 0.0f;
    for (uint32_t y = 0; y < kViewport; ++y)
        for (uint32_t x = 0; x < 40; ++x) outside = std::max(outside, at(image, x, y).w);
    EXPECT_EQ(outside, 0.0f);
    EXPECT_GT(at(image, 48, 32).w, 0.8f);
}

TEST_F(SplattingTest, EachLightFieldMovesScalesTurnsAndTintsItsOwnSplats) {
    // One splat, long along x, at the light fields' origins' -z 2, its red
    // depending on the view direction along x and y.
    test::PlySplat splat = test::ply_splat_at({0.0f, 0.0f, -2.0f}, {0.15f, 0.03f, 0.03f}, 0.9f);
    splat.rest.assign(45, 0.0f);
    splat.rest[0] = 0.75f;   // red of coefficient 1 (the y term)
    splat.rest[2] = 0.75f;   // red of coefficient 3 (the x term)
    write_ply("field.ply", {splat});
    LightFieldAsset left = light_field(ELightFieldType::GaussianField, "field.ply");
    left.position = {-1.0f, 0.0f, -2.0f};
    left.tint = {1.0f, 0.5f, 0.25f};
    LightFieldAsset right = left;
    right.position = {1.0f, 0.0f, -3.0f};
    right.scale = {1.5f, 1.5f, 1.5f};
    right.rotation = quaternion_from_axis_angle({0.0f, 0.0f, 1.0f}, kPi / 2.0f);
    right.tint = {0.25f, 1.0f, 0.5f};
    load_light_fields({left, right}, mCamera);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(draw_splats(kViewport, kViewport));
    const std::vector<test::Rgba16> image = light_field_image();

    // Where each lands: the brightest pixel, and how far its footprint
    // reaches along x and y.
    struct Footprint {
        uint32_t x = 0, y = 0;
        float peak = 0.0f;
        uint32_t wide = 0, tall = 0;
    };
    auto footprint = [&](uint32_t fromX, uint32_t toX) {
        Footprint f;
        for (uint32_t y = 0; y < kViewport; ++y)
            for (uint32_t x = fromX; x < toX; ++x)
                if (at(image, x, y).w > f.peak) f = {x, y, at(image, x, y).w, 0, 0};
        for (uint32_t x = fromX; x < toX; ++x) f.wide += at(image, x, f.y).w > 0.3f ? 1 : 0;
        for (uint32_t y = 0; y < kViewport; ++y) f.tall += at(image, f.x, y).w > 0.3f ? 1 : 0;
        return f;
    };
    const Footprint a = footprint(0, 32), b = footprint(32, kViewport);
    // Centres where the transforms put them: (-1, 0, -4) and (1, 0, -6).
    const float2 expectedA = {32.0f - focal() / 4.0f, 32.0f}, expectedB = {32.0f + focal() / 6.0f, 32.0f};
    EXPECT_NEAR(float(a.x) + 0.5f, expectedA.x, 1.0f);
    EXPECT_NEAR(float(a.y) + 0.5f, expectedA.y, 1.0f);
    EXPECT_NEAR(float(b.x) + 0.5f, expectedB.x, 1.0f);
    EXPECT_NEAR(float(b.y) + 0.5f, expectedB.y, 1.0f);
    // The left one lies along x; the right one is turned a quarter about z.
    EXPECT_GT(a.wide, 2 * a.tall);
    EXPECT_GT(b.tall, 2 * b.wide);
    // Scaled 1.5 and 1.5 times as far: as long on screen as the left one.
    EXPECT_NEAR(float(b.tall), float(a.wide), 2.0f);
    // The colour seen along the direction to the centre, turned into the
    // light field's own frame, times its tint.
    auto expected = [](const LightFieldAsset& field, float3 centre) {
        float3 c[16] = {{}, {0.75f, 0.0f, 0.0f}, {}, {0.75f, 0.0f, 0.0f}};
        const quaternion inverse = {-field.rotation.x, -field.rotation.y, -field.rotation.z, field.rotation.w};
        return evaluate_sh(c, 3, quaternion_rotate(inverse, normalize(centre))) * field.tint;
    };
    const float4 colorA = at(image, a.x, a.y), colorB = at(image, b.x, b.y);
    EXPECT_TRUE(test::near(float3{colorA.x, colorA.y, colorA.z} / colorA.w, expected(left, {-1.0f, 0.0f, -4.0f}), 4e-3f));
    EXPECT_TRUE(test::near(float3{colorB.x, colorB.y, colorB.z} / colorB.w, expected(right, {1.0f, 0.0f, -6.0f}), 4e-3f));
}

TEST_F(SplattingTest, ASceneWithoutSplatsRecordsNothing) {
    load_light_fields({}, mCamera);
    if (HasFatalFailure()) return;
    // Something in the light-field image that the pass must leave alone.
    const float4 marker = {0.25f, 0.5f, 0.75f, 1.0f};
    run([&](CommandBuffer* commands) { cmdb_clear_render_texture(commands, mLightField, &marker); });
    test::EntryTableRecorder recorder;
    EXPECT_FALSE(draw_splats(kViewport, kViewport));
    // The fixture's constants upload is all that ran.
    EXPECT_EQ(recorder.count("cmdb_upload_constant_buffer"), 1u);
    EXPECT_EQ(recorder.work().size(), 0u);
    EXPECT_EQ(recorder.count_prefix("cmdb_set_"), 0u);
    EXPECT_EQ(recorder.count("cmdb_clear_render_texture"), 0u);
    EXPECT_EQ(recorder.count("create_buffer"), 0u);
    EXPECT_EQ(at(light_field_image(), 5, 5).y, 0.5f);
}

TEST_F(SplattingTest, RecordsKeysSortViewDataAndOneIndirectDrawWithTheirBarriers) {
    // 1025 splats: two key groups.
    std::vector<test::PlySplat> splats;
    for (uint32_t i = 0; i < 1025; ++i)
        splats.push_back(test::ply_splat_at(at_pixel(float(i % 64) + 0.5f, float(i / 64) + 0.5f, 3.0f + float(i % 7)), {0.02f, 0.02f, 0.02f}, 0.5f));
    load_splats(splats);
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    ASSERT_TRUE(draw_splats(40, 24));

    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 4u + 13u + 1u);  // 74, 75, the sort's 13, 76, 77, the draw
    using Names = std::vector<std::string>;
    EXPECT_EQ(recorder.bindings_of(*work[0]), (Names{"_IndirectBufferRW"}));
    EXPECT_EQ(work[0]->argument(1).as<ComputeShader*>(), mSplatting.draw_init_pipeline());
    EXPECT_EQ(recorder.bindings_of(*work[1]), (Names{"_GlobalCB", "_CameraBuffer", "_SplatDataBuffer", "_SplatDistanceBufferRW",
                                                     "_SplatIndexBufferRW", "_IndirectBufferRW"}));
    EXPECT_EQ(work[1]->argument(2).integer, 2u);
    // The keys' push block: the splat count, then zeros.
    const auto pushes = recorder.calls_of("cmdb_set_compute_shader_push_constants");
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes[0]->argument(1).as<ComputeShader*>(), mSplatting.keys_pipeline());
    const std::vector<uint8_t>& push = pushes[0]->argument(2).bytes;
    ASSERT_EQ(push.size(), 64u);
    uint32_t words[16];
    std::memcpy(words, push.data(), 64);
    EXPECT_EQ(words[0], 1025u);
    for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(words[i], 0u);

    const test::RecordedCall& arguments = *work[15];
    const test::RecordedCall& view = *work[16];
    const test::RecordedCall& draw = *work[17];
    EXPECT_EQ(recorder.bindings_of(arguments), (Names{"_IndirectBuffer", "_IndirectBufferRW"}));
    EXPECT_EQ(std::string(view.name), "cmdb_dispatch_indirect");
    EXPECT_EQ(recorder.bindings_of(view), (Names{"_GlobalCB", "_CameraBuffer", "_SplatDataBuffer", "_ChunkDataBuffer",
                                                 "_SplatIndexBufferRW", "_SplatViewDataRW", "_IndirectBufferRW"}));
    EXPECT_EQ(view.argument(2).as<GraphicsBuffer*>(), recorder.binding_of(arguments, "_IndirectBufferRW")->argument(3).as<GraphicsBuffer*>());
    EXPECT_EQ(view.argument(3).integer, 0u);
    EXPECT_EQ(std::string(draw.name), "cmdb_draw_indirect");
    EXPECT_EQ(recorder.bindings_of(draw), (Names{"_GlobalCB", "_CameraBuffer", "_SplatViewData"}));
    EXPECT_EQ(draw.argument(3).integer, 0u);
    EXPECT_EQ(draw.argument(4).as<EPrimitiveTopology>(), EPrimitiveTopology::Triangles);

    // Between the view data and the draw: both the view data and the draw
    // record, which the view-data shader binds writable and the draw reads.
    GraphicsBuffer* drawRecord = recorder.binding_of(view, "_IndirectBufferRW")->argument(3).as<GraphicsBuffer*>();
    GraphicsBuffer* viewData = recorder.binding_of(view, "_SplatViewDataRW")->argument(3).as<GraphicsBuffer*>();
    EXPECT_EQ(draw.argument(2).as<GraphicsBuffer*>(), drawRecord);
    std::vector<GraphicsBuffer*> between;
    bool after = false;
    for (const test::RecordedCall& call : recorder.calls()) {
        if (&call == &view) after = true;
        if (&call == &draw) break;
        if (after && std::strcmp(call.name, "cmdb_buffer_barrier") == 0) between.push_back(call.argument(1).as<GraphicsBuffer*>());
    }
    EXPECT_EQ(between, (std::vector<GraphicsBuffer*>{viewData, drawRecord}));

    // Cleared to transparent black, drawn at the camera's size, barriered.
    const auto clears = recorder.calls_of("cmdb_clear_render_texture");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]->argument(2).pointee<float4>(), (float4{0.0f, 0.0f, 0.0f, 0.0f}));
    const auto viewports = recorder.calls_of("cmdb_set_viewport");
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0]->argument(3).integer, 40u);
    EXPECT_EQ(viewports[0]->argument(4).integer, 24u);
    const auto textureBarriers = recorder.calls_of("cmdb_render_texture_barrier");
    ASSERT_EQ(textureBarriers.size(), 1u);
    EXPECT_EQ(textureBarriers[0]->argument(1).as<RenderTexture*>(), mLightField);
    // Everything went back to the pool.
    EXPECT_EQ(recorder.count("destroy_buffer"), 0u);
}

// The view-data dispatch asks for no more groups than every device takes
// along x (65535), however many splats the scene draws.
TEST_F(SplattingTest, TheViewDataDispatchStaysWithinTheGroupsEveryDeviceTakes) {
    GraphicsBuffer* record = create_buffer(mDevice, 16, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "draw record");
    GraphicsBuffer* arguments = create_buffer(mDevice, 12, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "dispatch");
    ComputeShader* shader = mSplatting.dispatch_arguments_pipeline();
    struct Case {
        uint32_t drawn, groups;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{65535u * 256u, 65535u},
                         Case{65535u * 256u + 1u, 65535u}, Case{29826161u, 65535u}}) {
        const uint32_t words[4] = {6, c.drawn, 0, 0};
        write_device(record, 0, words, sizeof(words));
        run([&](CommandBuffer* commands) {
            cmdb_set_compute_shader_buffer(commands, shader, "_IndirectBuffer", record);
            cmdb_set_compute_shader_buffer(commands, shader, "_IndirectBufferRW", arguments);
            cmdb_dispatch(commands, shader, 1, 1, 1, true);
            cmdb_buffer_barrier(commands, arguments);
        });
        EXPECT_EQ(read_back_as<uint32_t>(arguments, 3), (std::vector<uint32_t>{c.groups, 1, 1})) << c.drawn << " drawn";
    }
    destroy_buffer(record);
    destroy_buffer(arguments);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// When the dispatch holds fewer threads than drawn splats (past the group
// cap), its threads still write the view data of every one.
TEST_F(SplattingTest, ViewDataCoversEveryDrawnSplatWithFewerThreadsThanSplats) {
    constexpr uint32_t kSplats = 600;  // one group of 256 threads covers them in three strides
    std::vector<test::PlySplat> splats;
    for (uint32_t i = 0; i < kSplats; ++i)
        splats.push_back(test::ply_splat_at(at_pixel(8.5f + float(i % 48), 8.5f + float(i / 48), 4.0f), {0.05f, 0.05f, 0.05f}, 0.5f));
    load_splats(splats);
    if (HasFatalFailure()) return;

    std::vector<uint32_t> order(kSplats);
    for (uint32_t i = 0; i < kSplats; ++i) order[i] = i;
    const uint32_t words[4] = {6, kSplats, 0, 0};
    const std::vector<uint8_t> zeros(kSplats * sizeof(gpu::SplatViewData), 0);
    GraphicsBuffer* indices = create_buffer(mDevice, kSplats * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "indices");
    GraphicsBuffer* record = create_buffer(mDevice, 16, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "draw record");
    GraphicsBuffer* views = create_buffer(mDevice, zeros.size(), sizeof(gpu::SplatViewData), EBufferUsage::DeviceLocal,
                                          EBufferFlags::None, "view data");
    write_device(indices, 0, order.data(), kSplats * 4);
    write_device(record, 0, words, sizeof(words));
    write_device(views, 0, zeros.data(), zeros.size());

    ComputeShader* shader = mSplatting.view_data_pipeline();
    const uint32_t push[16] = {kSplats};
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, constants(0));
        cmdb_set_compute_shader_cbuffer(commands, shader, "_GlobalCB", mGlobals.global_constants());
        cmdb_set_compute_shader_push_constants(commands, shader, push, sizeof push);
        cmdb_set_compute_shader_buffer(commands, shader, "_CameraBuffer", mScene->cameras().camera_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatDataBuffer", mScene->splats().splat_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_ChunkDataBuffer", mScene->splats().chunk_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatIndexBufferRW", indices);
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatViewDataRW", views);
        cmdb_set_compute_shader_buffer(commands, shader, "_IndirectBufferRW", record);
        cmdb_dispatch(commands, shader, 1, 1, 1, true);
        cmdb_buffer_barrier(commands, views);
    });
    const std::vector<gpu::SplatViewData> data = read_back_as<gpu::SplatViewData>(views, kSplats);
    uint32_t unwritten = 0;
    for (uint32_t s = 0; s < kSplats; ++s) {
        const float2 expected = {8.5f + float(s % 48), 8.5f + float(s / 48)};
        if (!(data[s].covarianceXX > 0.0f) || std::fabs(data[s].centre.x - expected.x) > 0.05f ||
            std::fabs(data[s].centre.y - expected.y) > 0.05f)
            ++unwritten;
    }
    EXPECT_EQ(unwritten, 0u);
    for (GraphicsBuffer* buffer : {indices, record, views}) destroy_buffer(buffer);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// The keys of 2,500 splats from one group of 1,024 threads (a dispatch
// capped at the device's groups): the group takes the splats in strides,
// keying and indexing every one and counting each drawn splat once.
TEST_F(SplattingTest, KeysCoverEverySplatWithFewerGroupsThanSplatsNeed) {
    constexpr uint32_t kSplats = 2500;
    std::vector<test::PlySplat> splats;
    for (uint32_t i = 0; i < kSplats; ++i)
        splats.push_back(test::ply_splat_at(at_pixel(8.5f + float(i % 48), 8.5f + float(i / 48 % 48), 4.0f), {0.05f, 0.05f, 0.05f}, 0.5f));
    load_splats(splats);
    if (HasFatalFailure()) return;

    const std::vector<uint32_t> ones(kSplats, 0xFFFFFFFFu);
    const uint32_t words[4] = {6, 0, 0, 0};
    GraphicsBuffer* keys = create_buffer(mDevice, kSplats * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "keys");
    GraphicsBuffer* indices = create_buffer(mDevice, kSplats * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "indices");
    GraphicsBuffer* record = create_buffer(mDevice, 16, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "draw record");
    write_device(keys, 0, ones.data(), kSplats * 4);
    write_device(indices, 0, ones.data(), kSplats * 4);
    write_device(record, 0, words, sizeof(words));

    ComputeShader* shader = mSplatting.keys_pipeline();
    const uint32_t push[16] = {kSplats};
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, constants(0));
        cmdb_set_compute_shader_push_constants(commands, shader, push, sizeof push);
        cmdb_set_compute_shader_cbuffer(commands, shader, "_GlobalCB", mGlobals.global_constants());
        cmdb_set_compute_shader_buffer(commands, shader, "_CameraBuffer", mScene->cameras().camera_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatDataBuffer", mScene->splats().splat_buffer());
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatDistanceBufferRW", keys);
        cmdb_set_compute_shader_buffer(commands, shader, "_SplatIndexBufferRW", indices);
        cmdb_set_compute_shader_buffer(commands, shader, "_IndirectBufferRW", record);
        cmdb_dispatch(commands, shader, 1, 1, 1, true);
        cmdb_buffer_barrier(commands, keys);
        cmdb_buffer_barrier(commands, indices);
        cmdb_buffer_barrier(commands, record);
    });
    const std::vector<uint32_t> keyed = read_back_as<uint32_t>(keys, kSplats);
    const std::vector<uint32_t> indexed = read_back_as<uint32_t>(indices, kSplats);
    uint32_t unkeyed = 0, misplaced = 0;
    for (uint32_t i = 0; i < kSplats; ++i) {
        unkeyed += keyed[i] == gpu::kSplatCulledKey ? 1 : 0;
        misplaced += indexed[i] != i ? 1 : 0;
    }
    EXPECT_EQ(unkeyed, 0u) << "every splat is in front of the camera";
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(read_back_as<uint32_t>(record, 4)[1], kSplats);
    for (GraphicsBuffer* buffer : {keys, indices, record}) destroy_buffer(buffer);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// The splat buffer (144 bytes a splat) is the first of a splat scene's
// buffers to outgrow one storage binding: past it, the splats beyond the
// binding would never draw, and the scene says so.
TEST_F(SplattingTest, ASplatBufferPastOneStorageBindingIsNamed) {
    std::vector<test::PlySplat> splats;
    for (uint32_t i = 0; i < 8; ++i) splats.push_back(test::ply_splat_at(at_pixel(8.5f + float(i), 8.5f, 4.0f), {0.05f, 0.05f, 0.05f}, 0.5f));
    load_splats(splats);
    if (HasFatalFailure()) return;
    uint64_t bytes = 0;
    EXPECT_EQ(mScene->buffer_past_storage_range(bytes), nullptr);
    const uint32_t range = mDevice->mLimits.maxStorageBufferRange;
    mDevice->mLimits.maxStorageBufferRange = 8 * 144 - 1;
    const char* what = mScene->buffer_past_storage_range(bytes);
    mDevice->mLimits.maxStorageBufferRange = range;
    ASSERT_NE(what, nullptr);
    EXPECT_STREQ(what, "Gaussian splats");
    EXPECT_EQ(bytes, 8u * 144u);
}

TEST_F(SplattingTest, PlyAndSpzScenesRenderFiniteNonEmptyImages) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // A PLY field of degree 3 with turned, stretched splats.
    std::vector<test::PlySplat> plySplats;
    for (uint32_t i = 0; i < 300; ++i) {
        const float3 position = {4.0f * unit(random) - 2.0f, 4.0f * unit(random) - 2.0f, -3.0f - 4.0f * unit(random)};
        test::PlySplat splat = test::ply_splat_at(position, {0.02f + 0.1f * unit(random), 0.02f + 0.05f * unit(random), 0.03f},
                                                  0.05f + 0.9f * unit(random), {unit(random) - 0.5f, unit(random) - 0.5f, unit(random)});
        splat.rotation = {unit(random), unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f};
        for (uint32_t k = 0; k < 45; ++k) splat.rest.push_back(0.4f * (unit(random) - 0.5f));
        plySplats.push_back(splat);
    }
    write_ply("capture.ply", plySplats);
    // An SPZ field of degree 2 in version 3.
    test::SpzSpec spz;
    spz.version = 3;
    spz.shDegree = 2;
    for (uint32_t i = 0; i < 200; ++i) {
        test::SpzPoint point;
        const float position[3] = {3.0f * unit(random) - 1.5f, 3.0f * unit(random) - 1.5f, -3.0f - 3.0f * unit(random)};
        for (uint32_t a = 0; a < 3; ++a) {
            const int32_t fixed = int32_t(std::lround(position[a] * 4096.0f));
            for (uint32_t b = 0; b < 3; ++b) point.position[3 * a + b] = uint8_t(uint32_t(fixed) >> (8 * b));
        }
        point.alpha = uint8_t(64 + random() % 192);
        for (uint8_t& c : point.color) c = uint8_t(random() % 256);
        for (uint8_t& c : point.scale) c = uint8_t(104 + random() % 16);  // about 0.03 to 0.08
        test::encode_spz_rotation_v3(quaternion_normalize(quaternion{unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f, unit(random)}),
                                     point.rotation);
        for (uint32_t k = 0; k < 24; ++k) point.sh.push_back(uint8_t(random() % 256));
        spz.points.push_back(point);
    }
    mDir.write("capture.spz", test::gzip(test::spz_content(spz)));

    for (const char* file : {"capture.ply", "capture.spz"}) {
        SCOPED_TRACE(file);
        load_light_fields({light_field(ELightFieldType::GaussianField, file)}, mCamera);
        if (HasFatalFailure()) return;
        const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
        run([&](CommandBuffer* commands) { cmdb_clear_render_texture(commands, mColor, &black); });
        const test::LightFieldPassTest::Tail tail = common_tail(kViewport, kViewport);
        EXPECT_TRUE(tail.splatsDrew);
        uint32_t covered = 0;
        for (const test::Rgba16& texel : light_field_image()) {
            const float4 value = texel.value();
            ASSERT_TRUE(std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z) && std::isfinite(value.w));
            ASSERT_LE(value.w, 1.0f);
            covered += value.w > 0.1f ? 1 : 0;
        }
        EXPECT_GT(covered, kViewport * kViewport / 10);
        uint32_t lit = 0;
        for (uint32_t word : read_texture_as<uint32_t>(mColor)) {
            const float3 rgb = r11g11b10f_to_float3(word);
            ASSERT_TRUE(std::isfinite(rgb.x) && std::isfinite(rgb.y) && std::isfinite(rgb.z));
            lit += rgb.x + rgb.y + rgb.z > 0.05f ? 1 : 0;
        }
        EXPECT_GT(lit, kViewport * kViewport / 10);
    }
}

TEST_F(SplattingTest, ThePipelineBlendsUnderAndTestsDepthWithoutWriting) {
    test::EntryTableRecorder recorder;
    mSplatting.reload();
    const auto created = recorder.calls_of("create_graphics_pipeline");
    ASSERT_EQ(created.size(), 1u);
    const GraphicsPipelineDesc desc = created[0]->argument(1).pointee<GraphicsPipelineDesc>();
    EXPECT_EQ(desc.colorTargetCount, 1u);
    EXPECT_EQ(desc.colorFormats[0], EFormat::RGBA16_Float);
    EXPECT_EQ(desc.depthFormat, EFormat::D32_Float);
    EXPECT_TRUE(desc.depthTest);
    EXPECT_EQ(desc.depthCompare, EDepthTest::LessOrEqual);
    EXPECT_FALSE(desc.depthWrite);
    EXPECT_TRUE(desc.blendEnable);
    EXPECT_EQ(desc.colorSourceFactor, EBlendFactor::OneMinusDstAlpha);
    EXPECT_EQ(desc.alphaSourceFactor, EBlendFactor::OneMinusDstAlpha);
    EXPECT_EQ(desc.colorDestinationFactor, EBlendFactor::One);
    EXPECT_EQ(desc.alphaDestinationFactor, EBlendFactor::One);
    EXPECT_EQ(desc.colorOperation, EBlendOperation::Add);
    EXPECT_EQ(desc.alphaOperation, EBlendOperation::Add);
    EXPECT_EQ(desc.cullMode, kCullBackFaces);
    EXPECT_EQ(desc.topology, EPrimitiveTopology::Triangles);
    EXPECT_EQ(recorder.count("create_compute_shader"), 4u);
}

}  // namespace
}  // namespace vorn
