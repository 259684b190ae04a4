// The render modes through the rendering server, each read back from
// "ColorRT" with post-processing neutral (exposure 1, tone mapping off, no
// noise or vignette): the Forward mode's lit plane against the lighting
// model's C++ twin, its sky, its multisampled frame, the main camera against
// a scene camera, the path tracers' modes on a scene without instances, one
// scene in every mode from two cameras, the near and far planes clipping
// every mode alike, and what the modes record.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/texture_processor.h"
#include "core/matrix.h"
#include "core/vector_math.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/render_pipeline.h"
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/lighting_shared.h"
#include "tests/renderer/render_modes_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::kLookDown;
using test::primitive_json;
using test::RenderModesTest;
using test::Rgba8;
using test::srgb_byte;

// Whether an sRGB byte holds a linear value as the frame stores it: within
// a step of a float of the channel's mantissa bits (B10G11R11: 6 for red and
// green, 5 for blue), then within one step of the encoding.
bool holds(uint8_t byte, float linear, int mantissaBits) {
    const float step = std::exp2(-float(mantissaBits));
    return byte + 1 >= srgb_byte(linear * (1.0f - step)) && byte <= srgb_byte(linear * (1.0f + step)) + 1;
}

float3 pixel_direction(const gpu::GPUCamera& camera, float x, float y) {
    const float ndcX = 2.0f * x / float(camera.width) - 1.0f;
    const float ndcY = 2.0f * y / float(camera.height) - 1.0f;
    const float4 far = float4{ndcX, -ndcY, 1.0f, 1.0f} * camera.inverseViewProjection;
    return normalize(float3{far.x / far.w, far.y / far.w, far.z / far.w} - camera.get_position());
}

// A white plane seen from above under one directional light at 60 degrees:
// every pixel is the sRGB encoding of what the lighting model's twin gives
// for its view direction, through the forward, sky and post-process passes.
TEST_F(RenderModesTest, ForwardShowsALitPlaneAsTheLightingModelsTwin) {
    const float theta = 3.14159265f / 3.0f;
    char light[256];
    std::snprintf(light, sizeof(light),
                  R"(, "light_array": [{"type": "directional", "direction": [%.9g, %.9g, 0], "color": [1, 0.5, 0.25],)"
                  R"( "intensity": 2, "shadow": true}])",
                  double(-std::sin(theta)), double(-std::cos(theta)));
    load(primitive_json("plane", {0, -3, 0}, {20, 1, 20}, 1, "floor"), camera_json({0, 0, 0}, kLookDown, 48, 40), light);
    mode(ERenderMode::Forward);
    neutral();
    const std::vector<Rgba8> image = render(0);

    RenderingScene& scene = renderer().rendering_scene();
    const GPUMaterial& material = scene.materials()[scene.instances()[0].material];
    const GPULight& record = scene.lights().lights()[0];
    const float3 e = {record.radiance[0], record.radiance[1], record.radiance[2]};
    // The record holds the direction towards the light.
    const float3 toLight = normalize(float3{record.direction[0], record.direction[1], record.direction[2]});
    ASSERT_GT(e.x, 0.0f);
    const gpu::GPUCamera& camera = scene.cameras().get_camera(0);
    const float3 n = {0.0f, 1.0f, 0.0f};
    uint32_t checked = 0;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 48; ++x) {
            const float3 v = -pixel_direction(camera, float(x) + 0.5f, float(y) + 0.5f);
            const float roughness = material.get_perceptual_roughness();
            const float2 fgd = gpu::fgd_integrate(dot(n, v), roughness);
            const float4 a = material.get_albedo();
            const float3 albedo = {a.x, a.y, a.z};
            const float3 expected = gpu::lighting_direct(albedo, material.get_metalness(), roughness, fgd, n, v, toLight, e);
            const Rgba8 t = texel(image, x, y);
            ASSERT_TRUE(holds(t.r, expected.x, 6) && holds(t.g, expected.y, 6) && holds(t.b, expected.z, 5))
                << x << ", " << y << ": " << int(t.r) << " " << int(t.g) << " " << int(t.b) << " for " << expected.x << " "
                << expected.y << " " << expected.z;
            ++checked;
        }
    EXPECT_EQ(checked, 48u * 40u);
    // Outside the camera's 48 x 40 corner "ColorRT" stays opaque black as
    // it was made.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = y < 40 ? 48 : 0; x < 64; ++x) {
            const Rgba8 t = texel(image, x, y);
            ASSERT_EQ(t.r + t.g + t.b, 0) << x << ", " << y;
        }
}

// A lit box in front of a uniform environment: the sky shows the environment's
// radiance wherever the box is not, multisampled or not, and the MSAA frame
// differs from the single-sampled one only along the box's silhouette.
TEST_F(RenderModesTest, ForwardDrawsTheSkyBehindTheGeometryAtOneAndFourSamples) {
    load(primitive_json("box", {0, 0, -5}, {2, 2, 2}, 1, "box"), camera_json({0, 0, 0}, {}, 64, 64),
         uniform_environment(0.25f) + R"(, "light_array": [{"type": "directional", "direction": [0, 0, -1], "intensity": 2}])");
    mode(ERenderMode::Forward);
    renderer().settings().envMapIndex = 0;
    neutral(0);
    const std::vector<Rgba8> single = render(0);
    neutral(4);
    const std::vector<Rgba8> multi = render(0);

    const uint8_t sky = srgb_byte(0.25f);
    uint32_t skyTexels = 0, boxTexels = 0, differing = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const Rgba8 a = texel(single, x, y), b = texel(multi, x, y);
            const bool corner = (x < 8 || x >= 56) && (y < 8 || y >= 56);
            if (corner) {
                for (const Rgba8& t : {a, b}) {
                    ASSERT_NEAR(t.r, sky, 2) << x << ", " << y;
                    ASSERT_NEAR(t.g, sky, 2) << x << ", " << y;
                    ASSERT_NEAR(t.b, sky, 3) << x << ", " << y;
                }
                ++skyTexels;
            }
            if (x >= 28 && x < 36 && y >= 28 && y < 36) {
                ASSERT_NEAR(b.r, a.r, 1) << x << ", " << y;
                ++boxTexels;
            }
            differing += a.r != b.r || a.g != b.g || a.b != b.b ? 1 : 0;
        }
    EXPECT_EQ(skyTexels, 256u);
    EXPECT_EQ(boxTexels, 64u);
    // The lit box is not the sky, and anti-aliasing changes its edges only.
    EXPECT_GT(std::abs(int(texel(single, 32, 32).r) - int(sky)), 3);
    EXPECT_GT(differing, 0u);
    EXPECT_LT(differing, 64u * 4u);
}

// The main camera posed as scene camera 0 renders the same frame, and its
// first word of "_GlobalCB" (the slot after the scene cameras) finds it.
TEST_F(RenderModesTest, TheMainCameraPosedAsASceneCameraRendersItsFrame) {
    load(primitive_json("box", {0.5f, 0, -4}, {1, 2, 1}, 1, "box"),
         camera_json({0, 0, 0}, {}, 32, 32) + "," + camera_json({0, 3, 0}, kLookDown, 32, 32),
         R"(, "light_array": [{"type": "point", "position": [0, 3, 0], "intensity": 20}])");
    mode(ERenderMode::Forward);
    CameraManager& cameras = renderer().rendering_scene().cameras();
    cameras.edit_camera(-1) = cameras.get_camera(0);
    neutral();
    const std::vector<Rgba8> scene0 = render(0);
    const std::vector<Rgba8> main = render(-1);
    const std::vector<Rgba8> scene1 = render(1);
    uint32_t lit = 0, same = 0, other = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const Rgba8 a = texel(scene0, x, y), b = texel(main, x, y), c = texel(scene1, x, y);
            lit += a.r + a.g + a.b > 0 ? 1 : 0;
            same += a.r == b.r && a.g == b.g && a.b == b.b ? 1 : 0;
            other += a.r != c.r || a.g != c.g || a.b != c.b ? 1 : 0;
        }
    EXPECT_GT(lit, 50u);
    EXPECT_EQ(same, 32u * 32u);
    EXPECT_GT(other, 50u);
}

// Without instances there is nothing to trace: the path tracers' modes show
// the Forward frame, here the sky of a uniform environment.
TEST_F(RenderModesTest, PathTracerModesOfASceneWithoutInstancesTakeTheForwardPath) {
    load("", camera_json({0, 0, 0}, {}, 16, 16), uniform_environment(0.5f));
    renderer().settings().envMapIndex = 0;
    neutral();
    mode(ERenderMode::Forward);
    const std::vector<Rgba8> forward = render(0);
    EXPECT_NEAR(texel(forward, 8, 8).g, srgb_byte(0.5f), 2);
    for (ERenderMode m : {ERenderMode::FastPathTracer, ERenderMode::RefPathTracer}) {
        mode(m);
        test::EntryTableRecorder recorder;
        const std::vector<Rgba8> image = render(0);
        for (uint32_t i = 0; i < 16 * 16; ++i) {
            const uint32_t x = i % 16, y = i / 16;
            ASSERT_EQ(texel(image, x, y).g, texel(forward, x, y).g) << uint32_t(m) << ": " << x << ", " << y;
        }
        std::vector<std::string> scopes;
        for (const test::RecordedCall* call : recorder.calls_of("cmdb_begin_marker")) scopes.push_back(call->argument(1).text);
        EXPECT_NE(std::find(scopes.begin(), scopes.end(), "Forward"), scopes.end());
    }
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// A white furnace: a white diffuse sphere in a uniform environment of
// radiance 1 brings the environment back wherever it is, so with tone
// mapping off both path tracers' frames (the fast one's also at 4 samples)
// are 255 there and behind it, while a grey sphere beside it shows that the
// geometry was traced.
TEST_F(RenderModesTest, PathTracersLoseAWhiteSphereInAUniformEnvironment) {
    const char* sphere = R"({"instance_type": "primitive", "primitive_type": "sphere", "position": [%g, 0, -5], "uuid": %d,)"
                         R"( "material_override": {"albedo_color": [%g, %g, %g], "perceptual_roughness": 1, "metalness": 0}})";
    char white[512], grey[512];
    std::snprintf(white, sizeof(white), sphere, -1.15, 1, 1.0, 1.0, 1.0);
    std::snprintf(grey, sizeof(grey), sphere, 1.15, 2, 0.25, 0.25, 0.25);
    load(std::string(white) + "," + grey, camera_json({0, 0, 0}, {}, 48, 32, R"(, "spp": 16)"),
         R"(, "environment_map_array": [{"multiplier": 1}])");
    renderer().settings().envMapIndex = 0;
    const gpu::GPUCamera& camera = renderer().rendering_scene().cameras().get_camera(0);
    auto pixel_of = [&](float3 p) {
        const float4 clip = float4{p.x, p.y, p.z, 1.0f} * camera.viewProjection;
        return int2{int((clip.x / clip.w * 0.5f + 0.5f) * 48.0f), int((0.5f - clip.y / clip.w * 0.5f) * 32.0f)};
    };
    const int2 whiteCentre = pixel_of({-1.15f, 0.0f, -5.0f}), greyCentre = pixel_of({1.15f, 0.0f, -5.0f});
    const struct {
        ERenderMode mode;
        uint32_t antiAliasing;
    } cases[] = {{ERenderMode::FastPathTracer, 0}, {ERenderMode::FastPathTracer, 4}, {ERenderMode::RefPathTracer, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(uint32_t(c.mode)) + " AA " + std::to_string(c.antiAliasing));
        mode(c.mode);
        neutral(c.antiAliasing);
        const std::vector<Rgba8> image = render(0);
        double whiteSum = 0.0, greySum = 0.0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const Rgba8 w = texel(image, uint32_t(whiteCentre.x + dx), uint32_t(whiteCentre.y + dy));
                const Rgba8 g = texel(image, uint32_t(greyCentre.x + dx), uint32_t(greyCentre.y + dy));
                ASSERT_GE(std::min({w.r, w.g, w.b}), 225) << dx << ", " << dy;
                whiteSum += w.r + w.g + w.b;
                greySum += g.r + g.g + g.b;
            }
        EXPECT_GT(whiteSum / 75.0, 248.0);
        EXPECT_LT(greySum / 75.0, 200.0);
        for (uint32_t x : {0u, 47u})
            for (uint32_t y : {0u, 31u}) EXPECT_EQ(texel(image, x, y).g, 255) << x << ", " << y;
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// Every pass that builds an environment's radiance chain binds it whole as
// one storage buffer: a map whose chain one binding of the device cannot
// cover is built narrower rather than bound in part, so a uniform white
// environment lights a white sphere the same at every size.
TEST_F(RenderModesTest, AUniformEnvironmentLightsTheSameAtEverySize) {
    const std::string sphere = R"({"instance_type": "primitive", "primitive_type": "sphere", "position": [0, 0, -3], "uuid": 1,)"
                               R"( "material_override": {"albedo_color": [1, 1, 1], "perceptual_roughness": 1, "metalness": 0}})";
    const uint32_t range = device()->mLimits.maxStorageBufferRange;
    // Room for the sphere's buffers and a 128-wide chain, not a 256-wide one.
    const uint32_t smallRange = 1u << 19;
    ASSERT_LT(rgba16f_chain_size(128, gpu::kEnvMapLevels), smallRange);
    ASSERT_GT(rgba16f_chain_size(256, gpu::kEnvMapLevels), smallRange);
    device()->mLimits.maxStorageBufferRange = smallRange;
    std::vector<Rgba8> frames[2];
    const uint32_t widths[2] = {128, 256};
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(widths[i]);
        load(sphere, camera_json({0, 0, 0}, {}, 32, 32), uniform_environment(1.0f, widths[i]));
        mode(ERenderMode::Forward);
        neutral();
        frames[i] = render(0);
    }
    device()->mLimits.maxStorageBufferRange = range;
    EXPECT_EQ(mLog->count_containing("Radiance map: a 256-wide map of 699008 bytes is more than one storage binding of the device "
                                     "covers (524288); it is built 128 wide."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count_containing("more than a storage buffer may cover"), 0u) << mLog->dump();
    // The sphere's centre is lit to white by the environment all round it.
    EXPECT_GE(texel(frames[1], 16, 16).r, 250);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const Rgba8 a = texel(frames[0], x, y), b = texel(frames[1], x, y);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << ", " << y << ": " << int(a.r) << " against " << int(b.r);
        }
}

// One scene file of primitives (a floor and a box), a point light, a dim
// uniform environment and two cameras, rendered in every mode from both:
// the path tracers' floor away from the box is the Forward frame's (the
// floor sees no other geometry, so both add only the environment to the one
// definition of the light's direct light), the sky is the environment's in
// all three, and the debug view's albedo shows where geometry is.
TEST_F(RenderModesTest, EveryModeRendersOneSceneFromBothCameras) {
    load(primitive_json("plane", {0, -1, -5}, {20, 1, 20}, 1, "floor") + "," + primitive_json("box", {1.5f, -0.5f, -5}, {1, 1, 1}, 2, "box"),
         camera_json({0, 0, 0}, {}, 32, 32, R"(, "spp": 32)") + "," + camera_json({0, 3, -5}, kLookDown, 32, 32, R"(, "spp": 32)"),
         uniform_environment(0.05f) + R"(, "light_array": [{"type": "point", "position": [-1, 1, -5], "intensity": 10, "range": 100}])");
    renderer().settings().envMapIndex = 0;
    renderer().settings().debugView = uint32_t(EDebugView::Albedo);
    neutral();
    const uint8_t sky = srgb_byte(0.05f);
    for (int32_t camera : {0, 1}) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        std::vector<std::vector<Rgba8>> images;
        for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug}) {
            mode(m);
            images.push_back(render(camera));
        }
        const std::vector<Rgba8>& forward = images[0];
        const std::vector<Rgba8>& albedo = images[3];
        for (size_t traced : {1u, 2u}) {
            SCOPED_TRACE("mode " + std::to_string(traced));
            uint32_t floor = 0, skyTexels = 0;
            double difference = 0.0;
            // The left half, away from the box and the light its lit side
            // bounces onto the floor.
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 14; ++x) {
                    const Rgba8 f = texel(forward, x, y), t = texel(images[traced], x, y);
                    if (texel(albedo, x, y).g == 0) {
                        ASSERT_NEAR(t.g, sky, 2) << x << ", " << y;
                        ASSERT_NEAR(f.g, sky, 2) << x << ", " << y;
                        ++skyTexels;
                    } else if (y > 0 && texel(albedo, x, y - 1).g != 0) {  // not the horizon's row
                        // A pixel within the noise of 32 samples, the floor as a whole closer.
                        ASSERT_NEAR(t.g, f.g, 24) << x << ", " << y;
                        difference += std::abs(int(t.g) - int(f.g));
                        ++floor;
                    }
                }
            EXPECT_GT(floor, 120u);
            EXPECT_LT(difference / floor, 2.5);
            // The first camera looks at the horizon, the second down at the floor.
            EXPECT_EQ(skyTexels > 0, camera == 0);
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// A sheet of both windings over the same four vertices, lit on each side by
// a light of its own and seen from above and from below: its vertices'
// normals cancel out, and the raster-started modes shade each side by its
// own face, so both sides show alike. (A normal of either winding would turn
// one side away from its light and leave it black there.)
TEST_F(RenderModesTest, ASheetOfBothWindingsIsLitOnEitherSide) {
    write("sheet.obj", "v -2 0 -2\nv 2 0 -2\nv -2 0 2\nv 2 0 2\nf 1 3 2\nf 2 3 4\nf 1 2 3\nf 2 4 3\n");
    const quaternion lookUp = {kLookDown.x * -1.0f, 0.0f, 0.0f, kLookDown.w};
    load(R"({"instance_type": "mesh", "uri": "sheet.obj", "uuid": 1, "name": "sheet"})",
         camera_json({0, 3, 0}, kLookDown, 16, 16) + "," + camera_json({0, -3, 0}, lookUp, 16, 16),
         R"(, "light_array": [{"type": "point", "position": [0, 1.5, 0], "intensity": 4, "range": 50},)"
         R"( {"type": "point", "position": [0, -1.5, 0], "intensity": 4, "range": 50}])");
    neutral();
    for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer}) {
        mode(m);
        const Rgba8 above = texel(render(0), 8, 8), below = texel(render(1), 8, 8);
        SCOPED_TRACE(std::string(render_mode_name(m)) + ": above " + std::to_string(above.g) + ", below " + std::to_string(below.g));
        EXPECT_GT(above.g, 100);
        EXPECT_NEAR(below.g, above.g, 8);
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// The near and far planes clip every mode alike: an emissive box at depth
// 2-3 on the left and a wide one at depth 5.2-5.8 on the right, seen by a
// camera whose far plane is 5 (the near box alone) and one whose near plane
// is 4.6 (the far box alone). Each mode shows geometry on the pixels the Forward frame
// does, but along the outlines.
TEST_F(RenderModesTest, EveryModeShowsWhatTheNearAndFarPlanesKeep) {
    const char* shape = R"({"instance_type": "primitive", "primitive_type": "%s", "position": [%g, 0, %g], "scale": [%g, %g, %g],)"
                        R"( "uuid": %d, "material_override": {"albedo_color": [0, 0, 0], "emission": [1, 1, 1],)"
                        R"( "perceptual_roughness": 1, "metalness": 0}})";
    char nearBox[512], farBox[512];
    std::snprintf(nearBox, sizeof(nearBox), shape, "box", -0.8, -2.5, 1.0, 1.0, 1.0, 1);
    std::snprintf(farBox, sizeof(farBox), shape, "box", 1.5, -5.5, 2.0, 2.0, 0.6, 2);
    const char* camera = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": [48, 32], "near_plane": %g,)"
                         R"( "far_plane": %g, "spp": 4})";
    char nearCamera[256], farCamera[256];
    std::snprintf(nearCamera, sizeof(nearCamera), camera, 0.5, 5.0);
    std::snprintf(farCamera, sizeof(farCamera), camera, 4.6, 50.0);
    load(std::string(nearBox) + "," + farBox, std::string(nearCamera) + "," + farCamera);
    renderer().settings().debugView = uint32_t(EDebugView::Roughness);
    neutral();
    for (int32_t c : {0, 1}) {
        SCOPED_TRACE("camera " + std::to_string(c));
        std::vector<std::vector<Rgba8>> images;
        for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug}) {
            mode(m);
            images.push_back(render(c));
        }
        auto shown = [&](size_t m, int x, int y) { return texel(images[m], uint32_t(x), uint32_t(y)).g > 128; };
        // Left half the near box, right half the far one.
        uint32_t left = 0, right = 0;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 48; ++x)
                if (shown(0, int(x), int(y))) ++(x < 24 ? left : right);
        EXPECT_GT(c == 0 ? left : right, 60u);
        EXPECT_EQ(c == 0 ? right : left, 0u);
        // Where the Forward frame's outline runs, a mode that samples the
        // whole pixel may show a little of the geometry.
        auto on_outline = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = std::clamp(x + dx, 0, 47), v = std::clamp(y + dy, 0, 31);
                    if (shown(0, u, v) != shown(0, x, y)) return true;
                }
            return false;
        };
        for (size_t m = 1; m < images.size(); ++m) {
            uint32_t differing = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x) differing += shown(m, x, y) != shown(0, x, y) && !on_outline(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "mode " << m;
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// Six boxes, each with a texture of its own, on a device whose bindless
// arrays hold four: the first three show their textures, the last three
// share the fourth slot's white placeholder, the texture manager says so
// once, and every mode renders without reading past the arrays.
TEST_F(RenderModesTest, TexturesPastTheDevicesBindlessArraysRenderWithThePlaceholder) {
    const uint32_t bindless = device()->mLimits.bindlessArraySize;
    device()->mLimits.bindlessArraySize = 4;
    renderer().pipeline().reload();
    const uint8_t colours[6][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
    std::string boxes;
    for (uint32_t i = 0; i < 6; ++i) {
        std::vector<uint8_t> texels;
        for (uint32_t t = 0; t < 16; ++t) texels.insert(texels.end(), {colours[i][0], colours[i][1], colours[i][2], 255});
        const test::Bytes png = test::encode_png(4, 4, 4, texels.data());
        const std::string name = "box" + std::to_string(i) + ".png";
        write(name, std::string(png.begin(), png.end()));
        char box[320];
        std::snprintf(box, sizeof(box),
                      R"(%s{"instance_type": "primitive", "primitive_type": "box", "position": [%g, 0, -6], "scale": [1.2, 1.2, 1.2],)"
                      R"( "uuid": %u, "name": "box%u", "material_override": {"albedo_texture": "%s"}})",
                      i == 0 ? "" : ",", double(-7.5f + 3.0f * float(i)), i + 1, i, name.c_str());
        boxes += box;
    }
    load(boxes, camera_json({0, 0, 0}, {}, 64, 16));
    EXPECT_EQ(mLog->count_containing("6 2D textures are more than the 4 the device binds at once: the last 3 of them render with a "
                                     "placeholder."),
              1u)
        << mLog->dump();
    renderer().settings().debugView = uint32_t(EDebugView::Albedo);
    neutral();
    for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug}) {
        mode(m);
        const std::vector<Rgba8> image = render(0);
        if (m != ERenderMode::Debug) continue;
        // The albedo along the middle row, box by box from the left.
        std::vector<Rgba8> seen;
        bool inside = false;
        for (uint32_t x = 0; x < 64; ++x) {
            const Rgba8 t = texel(image, x, 8);
            const bool covered = t.r != 0 || t.g != 0 || t.b != 0;
            if (covered && !inside) seen.push_back(texel(image, x + 2, 8));
            inside = covered;
        }
        ASSERT_EQ(seen.size(), 6u);
        for (uint32_t i = 0; i < 6; ++i) {
            SCOPED_TRACE("box " + std::to_string(i));
            const uint8_t* expected = colours[i];
            const uint8_t white[3] = {255, 255, 255};
            if (i >= 3) expected = white;
            EXPECT_NEAR(seen[i].r, expected[0], 2);
            EXPECT_NEAR(seen[i].g, expected[1], 2);
            EXPECT_NEAR(seen[i].b, expected[2], 2);
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
    device()->mLimits.bindlessArraySize = bindless;
    renderer().pipeline().reload();
}

// Forward records batch, forward, sky, the splat step and post-processing
// under their scopes, in that order, in one submission.
TEST_F(RenderModesTest, ForwardRecordsItsPassesUnderTheirScopesInOneSubmission) {
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"), camera_json({0, 0, 0}, {}, 16, 16));
    mode(ERenderMode::Forward);
    test::EntryTableRecorder recorder;
    ASSERT_EQ(renderer().render_frame(0), ERenderResult::Rendered);
    std::vector<std::string> scopes;
    for (const test::RecordedCall* call : recorder.calls_of("cmdb_begin_marker")) scopes.push_back(call->argument(1).text);
    const char* order[] = {"Render", "Batch", "Forward", "Sky", "Gaussian Splatting", "Post Process"};
    auto at = scopes.begin();
    for (const char* name : order) {
        at = std::find(at, scopes.end(), name);
        ASSERT_NE(at, scopes.end()) << name << " missing or out of order";
    }
    EXPECT_EQ(std::find(scopes.begin(), scopes.end(), "Debug"), scopes.end());
    // Pre-render, the frame, post-render.
    EXPECT_EQ(recorder.count("submit_command_buffer"), 3u);
}

}  // namespace
}  // namespace vorn
