// The debug view on the device: exact coverage of a triangle placed on known
// pixels, channels of known surfaces through the sRGB target, orientation,
// an empty scene, and what it asks of the graphics layer.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "renderer/debug_view_pass.h"
#include "renderer/render_modes.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/renderer/raster_reference.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;

// Used only as a turn angle for quaternion_from_axis_angle: kPi / 2 is a quarter turn and kPi a
// half turn.
constexpr float kPi = 3.14159265f;

// One texel as read_texture_as returns it from an RGBA8 target: four bytes per pixel, with images
// indexed row by row.
struct Rgba {
    uint8_t r, g, b, a;
};

// The byte an sRGB target stores for a linear value.
int srgb_byte(float linear) {
    // Applies the linear-to-sRGB curve: a straight segment up to 0.0031308, then a power curve.
    // For example, 127 / 255 ≈ 0.498 gives 1.055 × 0.498^(1/2.4) − 0.055 ≈ 0.734, which rounds to
    // a byte of about 187.
    const float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    // lround picks the nearest byte. The tests still allow ±1, because the device's own conversion
    // may round the other way.
    return int(std::lround(c * 255.0f));
}

// Each test gets a pass built for an sRGB colour and D32 depth pair, plus colour and depth targets
// of kViewport × kViewport that every render call draws into.
class DebugViewPassTest : public test::PassTest {
protected:
    void SetUp() override {
        test::PassTest::SetUp();
        // If the base fixture failed to bring up a device, nothing here is created. TearDown copes
        // with that because it checks the texture pointers for null.
        if (HasFatalFailure()) return;
        // The formats given here must match the targets created below.
        // ShutdownForgetsTheFormatsButKeepsTheDevice reads them back through color_format and
        // depth_format.
        mPass.init(mDevice, EFormat::RGBA8_SRGB, EFormat::D32_Float);
        const float4 clear = {0.0f, 0.0f, 0.0f, 1.0f};
        mColor = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, false,
                                       EFormat::RGBA8_SRGB, &clear, "ColorRT");
        mDepth = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, false,
                                       EFormat::D32_Float, &clear, "depth");
    }
    void TearDown() override {
        // The pass is shut down before the targets are destroyed, and both happen before the base
        // fixture's teardown releases the device.
        mPass.shutdown();
        if (mColor != nullptr) destroy_render_texture(mColor);
        if (mDepth != nullptr) destroy_render_texture(mDepth);
        test::PassTest::TearDown();
    }

    // Records the constant upload and the pass into one command buffer through run. It then
    // requires that the graphics layer logged no errors and returns the whole colour target, not
    // just width × height.
    std::vector<Rgba> render(EDebugView view, uint32_t width, uint32_t height) {
        run([&](CommandBuffer* commands) {
            // The view reaches the pass only through the global constants, so the upload must come
            // before execute in the same command buffer.
            mGlobals.upload_global_constants(commands, constants(0, uint32_t(view)));
            mPass.execute(*mScene, mGlobals, commands, width, height, mColor, mDepth);
        });
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        return read_texture_as<Rgba>(mColor);
    }

    // Rows are kViewport texels apart whatever width was passed to render, because the readback
    // covers the full texture.
    Rgba at(const std::vector<Rgba>& image, uint32_t x, uint32_t y) { return image[y * kViewport + x]; }

    DebugViewPass mPass{allocator()};
    RenderTexture* mColor = nullptr;
    RenderTexture* mDepth = nullptr;
};

TEST_F(DebugViewPassTest, TriangleCoversExactlyThePixelCentresInsideIt) {
    const CameraAsset camera = test::origin_camera(32, 32);
    const gpu::GPUCamera record = test::camera_record(camera);
    // Edges through pixel centres: a top edge, a left edge and a slanted
    // right edge whose centres fall outside under the top-left rule.
    const test::PixelTriangle pixels = test::front_facing({{{4.5, 2.5}, {20.5, 2.5}, {4.5, 30.5}}});
    test::Triangle world;
    // Each corner is placed at depth 3 on the ray through its pixel coordinate, so the drawn
    // triangle lands on exactly those pixel positions.
    for (int i = 0; i < 3; ++i) world[i] = test::point_at_pixel(record, float(pixels[i].x), float(pixels[i].y), 3.0f);
    write_stl("triangle.stl", {world});
    load_instances({mesh_instance("triangle.stl")}, camera);
    if (HasFatalFailure()) return;

    const std::vector<Rgba> image = render(EDebugView::Albedo, 32, 32);
    uint32_t covered = 0, expected = 0, onEdges = 0;
    for (int y = 0; y < int(kViewport); ++y) {
        for (int x = 0; x < int(kViewport); ++x) {
            // The reference coverage counts only pixels inside the 32 × 32 area that was rendered.
            // Every other pixel must stay cleared to black.
            const bool inside = x < 32 && y < 32 && test::covers_pixel_centre(pixels, x, y);
            const Rgba p = at(image, x, y);
            EXPECT_EQ(p.r, inside ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(p.a, 255);
            covered += p.r == 255 ? 1 : 0;
            expected += inside ? 1 : 0;
            // Column 4 and row 2 hold the centres that lie exactly on the left and top edges. The
            // top edge alone passes 17 centres (x from 4 to 20), so more than 20 such pixels means
            // both edges count as inside.
            onEdges += (x == 4 || y == 2) && inside ? 1 : 0;
        }
    }
    EXPECT_EQ(covered, expected);
    // The top and left edges' centres are in, the slanted edge's are out.
    EXPECT_GT(onEdges, 20u);
    // The slanted edge runs from (20.5, 2.5) to (4.5, 30.5). At y = 9.5, t = 7 / 28 = 0.25, so x =
    // 20.5 − 16 × 0.25 = 16.5: that centre sits exactly on the edge and must be excluded.
    EXPECT_FALSE(test::covers_pixel_centre(pixels, 16, 9));  // (16.5, 9.5) lies on the slanted edge
}

TEST_F(DebugViewPassTest, AlbedoShowsThroughTheSrgbTarget) {
    // A plane turned a quarter turn about x and scaled by 8, 3 units in front of the camera. Every
    // pixel of the 16 × 16 view is checked, so it must fill the whole view.
    InstanceAsset quad = primitive_instance(EPrimitiveType::Plane, {0.0f, 0.0f, -3.0f},
                                            quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), {8.0f, 1.0f, 8.0f});
    // The flag marks the albedo override as in use, and the colour is set on the next line.
    quad.matOverride.set(EMaterialProperty::AlbedoColor);
    quad.matOverride.albedoColor = {0.5f, 0.25f, 0.75f, 1.0f};
    load_instances({quad}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    const std::vector<Rgba> image = render(EDebugView::Albedo, 16, 16);
    // Stored as trunc(x * 255): 127, 63, 191; read as byte / 255.
    const int expected[3] = {srgb_byte(127.0f / 255.0f), srgb_byte(63.0f / 255.0f), srgb_byte(191.0f / 255.0f)};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const Rgba p = at(image, x, y);
            EXPECT_NEAR(p.r, expected[0], 1) << x << ", " << y;
            EXPECT_NEAR(p.g, expected[1], 1) << x << ", " << y;
            EXPECT_NEAR(p.b, expected[2], 1) << x << ", " << y;
        }
    }
}

TEST_F(DebugViewPassTest, GeometricNormalsOfPlanesFacingEachAxis) {
    const float3 right = {0.0f, 0.0f, 1.0f}, forward = {1.0f, 0.0f, 0.0f};
    const float quarter = kPi / 2.0f;
    // A room seen from inside: walls facing the camera's -x, +x, +y, -y
    // sides, a back wall facing +z, and in front of it a small plane
    // facing away (-z), seen from behind.
    std::vector<InstanceAsset> planes = {
        primitive_instance(EPrimitiveType::Plane, {1.0f, 0.0f, -3.0f}, quaternion_from_axis_angle(right, quarter), {2.0f, 1.0f, 2.0f}),
        primitive_instance(EPrimitiveType::Plane, {-1.0f, 0.0f, -3.0f}, quaternion_from_axis_angle(right, -quarter), {2.0f, 1.0f, 2.0f}),
        primitive_instance(EPrimitiveType::Plane, {0.0f, -1.0f, -3.0f}, {}, {2.0f, 1.0f, 2.0f}),
        primitive_instance(EPrimitiveType::Plane, {0.0f, 1.0f, -3.0f}, quaternion_from_axis_angle(forward, kPi), {2.0f, 1.0f, 2.0f}),
        primitive_instance(EPrimitiveType::Plane, {0.0f, 0.0f, -4.0f}, quaternion_from_axis_angle(forward, quarter), {2.0f, 1.0f, 2.0f}),
        primitive_instance(EPrimitiveType::Plane, {0.0f, 0.0f, -2.5f}, quaternion_from_axis_angle(forward, -quarter), {0.5f, 1.0f, 0.5f}),
    };
    // Each load_instances call replaces the scene. The camera is at the origin with a 32 × 32
    // image.
    load_instances(planes, test::origin_camera(32, 32));
    if (HasFatalFailure()) return;
    const std::vector<Rgba> image = render(EDebugView::GeoNormalWS, 32, 32);
    struct Probe {
        uint32_t x, y;
        float3 normal;
    };
    // The wall probes sit near the image borders and the back-wall probe sits off-centre. The
    // small plane at z = −2.5, scaled by 0.5, covers the centre in front of the back wall at z =
    // −4, so only (16, 16) sees it.
    const Probe probes[] = {
        {29, 16, {-1.0f, 0.0f, 0.0f}},  // right wall
        {2, 16, {1.0f, 0.0f, 0.0f}},    // left wall
        {16, 29, {0.0f, 1.0f, 0.0f}},   // floor, at the bottom
        {16, 2, {0.0f, -1.0f, 0.0f}},   // ceiling, at the top
        {11, 11, {0.0f, 0.0f, 1.0f}},   // back wall
        {16, 16, {0.0f, 0.0f, -1.0f}},  // the plane seen from behind
    };
    for (const Probe& probe : probes) {
        const Rgba p = at(image, probe.x, probe.y);
        // Maps each component from [−1, 1] to a byte with no sRGB curve, unlike the albedo test.
        // For example, −1 → 0, 0 → 128 (127.5 rounded) and 1 → 255.
        EXPECT_NEAR(p.r, std::lround((probe.normal.x * 0.5f + 0.5f) * 255.0f), 1) << probe.x << ", " << probe.y;
        EXPECT_NEAR(p.g, std::lround((probe.normal.y * 0.5f + 0.5f) * 255.0f), 1) << probe.x << ", " << probe.y;
        EXPECT_NEAR(p.b, std::lround((probe.normal.z * 0.5f + 0.5f) * 255.0f), 1) << probe.x << ", " << probe.y;
    }
    // The opposite channel shows the opposite axes.
    const std::vector<Rgba> inverse = render(EDebugView::InvGeoNormalWS, 32, 32);
    // The back wall's normal is +z, so under the inverted view b drops to 0 while r stays at the
    // zero-component value of 128.
    const Rgba back = at(inverse, 11, 11);
    EXPECT_NEAR(back.b, 0, 1);
    EXPECT_NEAR(back.r, 128, 1);
}

// A flat triangle's vertex normals are its face normal, so under any scale,
// mirrored or not, the shading normal (through the normal transform) and
// the geometric normal (from the drawn triangle) are one direction: the
// transformed triangle's wound normal. A mirrored triangle faces away as
// wound and is seen from behind, where the default material turns the
// shading normal with it.
TEST_F(DebugViewPassTest, ShadingNormalFollowsTheTriangleUnderNonUniformAndMirroredScale) {
    // The corners lie at three different depths, so the face is tilted and no normal component is
    // zero.
    const test::Triangle local = {float3{-1.0f, -1.0f, -3.0f}, float3{1.0f, -1.0f, -3.5f}, float3{0.0f, 1.0f, -2.5f}};
    write_stl("tilted.stl", {local});
    // The two scales differ only in the sign of x. The mirrored one reverses the triangle's
    // winding in the world.
    for (const float3 scale : {float3{2.0f, 0.5f, 1.0f}, float3{-2.0f, 0.5f, 1.0f}}) {
        SCOPED_TRACE(scale.x);
        InstanceAsset instance = mesh_instance("tilted.stl");
        instance.scale = scale;
        // Reloading for each scale replaces the previous scene, so entity 0 and vertices 0 to 2
        // are always this triangle.
        load_instances({instance}, test::origin_camera(32, 32));
        if (HasFatalFailure()) return;
        // The corners as the scene stores them, through the entity's world.
        const float4x4& world = mScene->entities()[0].world;
        float3 corners[3];
        for (int i = 0; i < 3; ++i) {
            const float3 p = mScene->vertices()[i].position;
            // Positions are row vectors multiplied on the left of the world matrix, with w = 1 so
            // that translation applies.
            const float4 w = float4{p.x, p.y, p.z, 1.0f} * world;
            corners[i] = {w.x, w.y, w.z};
        }
        // The normal follows the stored corner order. Under the mirrored scale it therefore points
        // away from the camera, matching what the geometric view shows for a back face.
        const float3 wound = normalize(cross(corners[1] - corners[0], corners[2] - corners[0]));
        auto byte = [](float v) { return int(std::lround((v * 0.5f + 0.5f) * 255.0f)); };
        const std::vector<Rgba> geometric = render(EDebugView::GeoNormalWS, 32, 32);
        const std::vector<Rgba> shading = render(EDebugView::NormalWS, 32, 32);
        // Three pixels along the middle row all have to fall inside the triangle. A tolerance of 2
        // covers both encoding and interpolation.
        for (const uint32_t x : {14u, 16u, 18u}) {
            for (const Rgba& p : {at(geometric, x, 16), at(shading, x, 16)}) {
                EXPECT_NEAR(p.r, byte(wound.x), 2) << x;
                EXPECT_NEAR(p.g, byte(wound.y), 2) << x;
                EXPECT_NEAR(p.b, byte(wound.z), 2) << x;
            }
        }
    }
}

TEST_F(DebugViewPassTest, ChannelsOfAPlainQuad) {
    InstanceAsset quad = primitive_instance(EPrimitiveType::Plane, {0.0f, 0.0f, -3.0f},
                                            quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), {8.0f, 1.0f, 8.0f});
    // Assigning properties replaces the flag set, so only roughness and metalness are overridden
    // and everything else keeps the material's defaults.
    quad.matOverride.properties = EMaterialProperty::PerceptualRoughness | EMaterialProperty::Metalness;
    quad.matOverride.perceptualRoughness = 0.2f;
    quad.matOverride.metalness = 0.6f;
    load_instances({quad}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    // The plane's vertex tangent in the world.
    const float3 local = mScene->vertices()[0].tangent;
    // w = 0 carries the tangent as a direction, which leaves out the translation. It is normalised
    // afterwards because the scale of 8 stretches it.
    const float4 turned = float4{local.x, local.y, local.z, 0.0f} * mScene->entities()[0].world;
    const float3 tangent = normalize(float3{turned.x, turned.y, turned.z});
    // A plain byte with no sRGB curve: the views encoding data are expected raw, while the meshlet
    // colour below goes through srgb_byte like albedo.
    auto data = [](float v) { return int(std::lround(v * 255.0f)); };
    auto direction = [&](float3 n) { return std::array<int, 3>{data(n.x * 0.5f + 0.5f), data(n.y * 0.5f + 0.5f), data(n.z * 0.5f + 0.5f)}; };
    // The plane is expected to land in meshlet 0, so its colour is the hash colour of index 0.
    const float3 meshlet = gpu::debug_hash_color(0);
    struct Case {
        EDebugView view;
        std::array<int, 3> rgb;
    };
    // Each case gives the centre pixel's expected bytes. EDebugView::Count, which is past the last
    // real view, is expected to show magenta.
    const Case cases[] = {
        {EDebugView::Meshlet, {srgb_byte(meshlet.x), srgb_byte(meshlet.y), srgb_byte(meshlet.z)}},
        {EDebugView::Alpha, {255, 255, 255}},
        {EDebugView::Cutoff, {128, 128, 128}},
        {EDebugView::GeoTangentWS, direction(tangent)},
        {EDebugView::NormalWS, {128, 128, 255}},
        {EDebugView::NormalTS, {128, 128, 255}},
        {EDebugView::AO, {255, 255, 255}},
        {EDebugView::Roughness, {51, 51, 51}},    // trunc(0.2 x 255)
        {EDebugView::Metalness, {153, 153, 153}}, // trunc(0.6 x 255)
        {EDebugView::VertexColor, {255, 255, 255}},
        {EDebugView::Count, {255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.view));
        // Each view renders the scene again, and only the centre pixel (8, 8) is compared.
        const Rgba p = at(render(c.view, 16, 16), 8, 8);
        EXPECT_NEAR(p.r, c.rgb[0], 1);
        EXPECT_NEAR(p.g, c.rgb[1], 1);
        EXPECT_NEAR(p.b, c.rgb[2], 1);
    }
    // The checker alternates 0.25 and 0.75 along a row.
    const std::vector<Rgba> checker = render(EDebugView::UVChecker, 16, 16);
    uint32_t light = 0, dark = 0;
    for (uint32_t x = 0; x < 16; ++x) {
        const int value = at(checker, x, 8).r;
        // data(0.75) = 191 (191.25 rounded) and data(0.25) = 64 (63.75 rounded). Each of the 16
        // pixels in the row must match one of the two, and both must appear.
        light += std::abs(value - data(0.75f)) <= 1 ? 1 : 0;
        dark += std::abs(value - data(0.25f)) <= 1 ? 1 : 0;
    }
    EXPECT_EQ(light + dark, 16u);
    EXPECT_GT(light, 0u);
    EXPECT_GT(dark, 0u);
}

TEST_F(DebugViewPassTest, AnObjectUpAndLeftAppearsUpAndLeft) {
    // The box's centre is left of and above the view axis, so any covered pixel in the right or
    // bottom half would mean the image is mirrored.
    load_instances({primitive_instance(EPrimitiveType::Box, {-1.0f, 1.0f, -4.0f}, {}, {0.5f, 0.5f, 0.5f})},
                   test::origin_camera(32, 32));
    if (HasFatalFailure()) return;
    const std::vector<Rgba> image = render(EDebugView::Meshlet, 32, 32);
    uint32_t covered = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const Rgba p = at(image, x, y);
            // Background pixels keep the opaque black clear, so any colour at all counts as
            // covered.
            if (p.r == 0 && p.g == 0 && p.b == 0) continue;
            ++covered;
            EXPECT_LT(x, 16u);
            EXPECT_LT(y, 16u);
        }
    }
    EXPECT_GT(covered, 4u);
}

TEST_F(DebugViewPassTest, AnEmptySceneIsOpaqueBlackAtDepthOne) {
    load_instances({}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    const std::vector<Rgba> image = render(EDebugView::Albedo, 16, 16);
    for (const Rgba& p : image) {
        // ASSERT stops at the first wrong pixel instead of reporting all 256.
        ASSERT_EQ(p.r | p.g | p.b, 0);
        ASSERT_EQ(p.a, 255);
    }
    // The depth target must read back as 1.0 everywhere once the depth clear has run with nothing
    // drawn.
    for (float depth : read_texture_as<float>(mDepth)) ASSERT_EQ(depth, 1.0f);
}

TEST_F(DebugViewPassTest, RecordsOneDrawOfEveryInstance) {
    load_instances({primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, -4.0f}), primitive_instance(EPrimitiveType::Box, {1.0f, 0.0f, -4.0f})},
                   test::origin_camera(9, 9));
    if (HasFatalFailure()) return;
    // The recorder collects the graphics-layer calls made while it exists, so everything recorded
    // by the render on the next line can be queried afterwards.
    test::EntryTableRecorder recorder;
    render(EDebugView::Triangle, 9, 9);
    const auto clears = recorder.calls_of("cmdb_clear_render_texture");
    ASSERT_EQ(clears.size(), 1u);
    const float4 black = clears[0]->argument(2).pointee<float4>();
    // The colour clear receives its value by pointer, and the test reads that pointed-to float4.
    EXPECT_EQ(black, (float4{0.0f, 0.0f, 0.0f, 1.0f}));
    ASSERT_EQ(recorder.count("cmdb_clear_render_texture_depth"), 1u);
    EXPECT_EQ(recorder.calls_of("cmdb_clear_render_texture_depth")[0]->argument(2).real, 1.0);
    const auto viewport = recorder.calls_of("cmdb_set_viewport");
    ASSERT_EQ(viewport.size(), 1u);
    // The viewport's width and height arguments must equal the size passed to render, here 9 × 9.
    EXPECT_EQ(viewport[0]->argument(3).integer, 9u);
    EXPECT_EQ(viewport[0]->argument(4).integer, 9u);
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_STREQ(work[0]->name, "cmdb_draw");
    EXPECT_EQ(work[0]->argument(2).integer, 64u);
    // There is a single draw, and its instance argument equals the scene's whole instance count:
    // both boxes go through one call, not one draw each.
    EXPECT_EQ(work[0]->argument(3).integer, mScene->instances().size());
    using Names = std::vector<std::string>;
    // The resources bound to the draw must match this list exactly, in this order.
    EXPECT_EQ(recorder.bindings_of(*work[0]),
              (Names{"_GlobalCB", "_CameraBuffer", "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer",
                     "_MaterialBuffer", "_BindlessTextures2D", "_BindlessSamplers"}));
    const auto barriers = recorder.calls_of("cmdb_render_texture_barrier");
    ASSERT_EQ(barriers.size(), 1u);
    // Exactly one barrier is recorded, and it is on the colour target.
    EXPECT_EQ(barriers[0]->argument(1).as<RenderTexture*>(), mColor);
}

TEST_F(DebugViewPassTest, ShutdownForgetsTheFormatsButKeepsTheDevice) {
    // These values are the ones init set up in SetUp.
    EXPECT_EQ(mPass.color_format(), EFormat::RGBA8_SRGB);
    EXPECT_NE(mPass.pipeline(), nullptr);
    mPass.shutdown();
    EXPECT_EQ(mPass.color_format(), EFormat::Undefined);
    EXPECT_EQ(mPass.depth_format(), EFormat::Undefined);
    EXPECT_EQ(mPass.pipeline(), nullptr);
    // After shutdown the formats and pipeline are cleared, but the device pointer stays set.
    EXPECT_EQ(mPass.device(), mDevice);
    // A pass that has never been initialised also reports an undefined colour format.
    EXPECT_EQ(DebugViewPass(allocator()).color_format(), EFormat::Undefined);
}

}  // namespace
}  // namespace vorn
