// The path tracers on the device, run in their render modes' pass order:
// white furnaces, where every path of an energy-conserving, white scene
// brings back the environment's radiance, a plane lit by a point light
// against the lighting model's C++ twin, and the reference path tracer's
// depth, coverage and G-buffer against the visibility pass.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/quaternion.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/lighting_shared.h"
#include "shaders/shared/visibility_shared.h"
#include "tests/assets/image_fixtures.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/fast_path_tracer_shared.h"
#include "tests/gfx/dispatch_cap.h"
#include "tests/renderer/mode_path_fixture.h"

namespace vorn {
namespace {

using test::primitive_instance;

constexpr float kPi = 3.14159265f;

InstanceAsset white_sphere(float3 position, float roughness) {
    InstanceAsset sphere = primitive_instance(EPrimitiveType::Sphere, position);
    sphere.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness | EMaterialProperty::Metalness;
    sphere.matOverride.albedoColor = {1.0f, 1.0f, 1.0f, 1.0f};
    sphere.matOverride.perceptualRoughness = roughness;
    sphere.matOverride.metalness = 0.0f;
    return sphere;
}

// How the pixels of one region compare with the value they should read.
struct RegionStats {
    uint32_t count = 0;
    double mean = 0.0;
    double deviation = 0.0;  // standard deviation of the pixels
    float worst = 0.0f;      // the largest distance of a channel from the expected value
};

RegionStats region_stats(const std::vector<float3>& colour, const std::vector<bool>& mask, float expected) {
    RegionStats s;
    double sumSquares = 0.0;
    for (size_t i = 0; i < colour.size(); ++i) {
        if (!mask[i]) continue;
        ++s.count;
        float far = 0.0f;
        for (float c : {colour[i].x, colour[i].y, colour[i].z}) {
            s.mean += c;
            sumSquares += double(c) * c;
            far = std::max(far, std::fabs(c - expected));
        }
        s.worst = std::max(s.worst, far);
    }
    if (s.count == 0) return s;
    s.mean /= 3.0 * s.count;
    s.deviation = std::sqrt(std::max(sumSquares / (3.0 * s.count) - s.mean * s.mean, 0.0));
    return s;
}

class PathTracerTest : public test::ModePathTest {
protected:
    // Two white spheres, rough and glossy, in a uniform environment of
    // radiance 1 (with a constant HDR image when textured), no lights.
    SceneAsset furnace(uint32_t spp, EAntiAliasing antiAliasing = EAntiAliasing::Off, bool textured = false) {
        SceneAsset scene(allocator());
        scene.version = 1;
        scene.instanceArray.push_back(white_sphere({-1.15f, 0.0f, -5.0f}, 1.0f));
        scene.instanceArray.push_back(white_sphere({1.15f, 0.0f, -5.0f}, 0.3f));
        CameraAsset camera = test::origin_camera(kViewport, kViewport);
        camera.spp = spp;
        camera.antiAliasing = antiAliasing;
        scene.cameraArray.push_back(camera);
        EnvironmentMapAsset environment;
        if (textured) environment.texture = intern(write_constant_environment("one.hdr").c_str());
        scene.envMapArray.push_back(environment);
        return scene;
    }

    std::string write_constant_environment(const std::string& name);

    // Each sphere of the furnace (the left and right halves of the image)
    // reads the environment's radiance 1: on average within 1%, with
    // little noise, and each pixel within its noise. The noise has a tail:
    // samples that bring nothing back (specular directions below the
    // horizon) take 1/spp off a pixel each, a few of them now and then.
    // B10G11R11 adds its steps of 1/64 at most.
    void expect_furnace(const std::vector<float3>& colour, const std::vector<bool>& mask, uint32_t spp) {
        for (uint32_t half = 0; half < 2; ++half) {
            std::vector<bool> sphere = mask;
            for (size_t i = 0; i < sphere.size(); ++i) sphere[i] = sphere[i] && (i % kViewport) / (kViewport / 2) == half;
            const RegionStats s = region_stats(colour, sphere, 1.0f);
            SCOPED_TRACE(half == 0 ? "rough sphere" : "glossy sphere");
            ASSERT_GT(s.count, 150u);
            EXPECT_NEAR(s.mean, 1.0, 0.01);
            EXPECT_LT(s.deviation, 0.05);
            EXPECT_LE(s.worst, std::max(6.0f * float(s.deviation), 4.0f / float(spp)) + 1.0f / 64.0f);
        }
    }

    // Pixels whose coverage says geometry fills them (the reference path
    // tracer's and the multisample resolve's).
    std::vector<bool> fully_covered() {
        std::vector<bool> mask;
        for (uint16_t texel : read_texture_as<uint16_t>(mFrame.coverage.texture())) mask.push_back((texel & 0xFFu) == 255u);
        return mask;
    }
    // Pixels the visibility pass found geometry in, away from its edges
    // (every neighbour covered too).
    std::vector<bool> inside_geometry() {
        const std::vector<uint32_t> visibility = read_texture_as<uint32_t>(mFrame.visibility.texture());
        std::vector<bool> mask(visibility.size(), false);
        for (uint32_t y = 1; y + 1 < kViewport; ++y)
            for (uint32_t x = 1; x + 1 < kViewport; ++x) {
                bool all = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) all = all && visibility[(y + dy) * kViewport + x + dx] != gpu::kVisibilityNone;
                mask[y * kViewport + x] = all;
            }
        return mask;
    }
};

struct FurnaceCase {
    const char* name;
    bool reference;
    bool textured;
    EAntiAliasing antiAliasing;
};

class PathTracerFurnaceTest : public PathTracerTest, public ::testing::WithParamInterface<FurnaceCase> {};

TEST_P(PathTracerFurnaceTest, SpheresReadTheEnvironmentsRadiance) {
    const FurnaceCase c = GetParam();
    constexpr uint32_t kSpp = 16;
    load_description(furnace(kSpp, c.antiAliasing, c.textured));
    if (HasFatalFailure()) return;
    if (c.reference) {
        render_reference(0);
    } else {
        render_fast(0);
    }
    ASSERT_TRUE(test::validation_errors(*mLog).empty()) << mLog->dump();
    expect_furnace(read_colour(), mFrame.coverage.empty() ? inside_geometry() : fully_covered(), kSpp);
    // Around the spheres the sky shows the same environment: radiance 1,
    // which B10G11R11 holds exactly.
    const std::vector<float3> sky = mFrame.background.empty() ? read_colour() : read_linear(mFrame.background.texture());
    const std::vector<float> depth = read_texture_as<float>(mFrame.depth.texture());
    uint32_t skyPixels = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        if (depth[i] != 1.0f) continue;
        ++skyPixels;
        if (sky[i] != float3{1.0f, 1.0f, 1.0f}) ADD_FAILURE() << "sky pixel " << i << ": " << sky[i].x << ", " << sky[i].y << ", " << sky[i].z;
    }
    EXPECT_GT(skyPixels, kViewport * kViewport / 4);
}

INSTANTIATE_TEST_SUITE_P(, PathTracerFurnaceTest,
                         ::testing::Values(FurnaceCase{"Reference", true, false, EAntiAliasing::Off},
                                           FurnaceCase{"ReferenceTextured", true, true, EAntiAliasing::Off},
                                           FurnaceCase{"Fast", false, false, EAntiAliasing::Off},
                                           FurnaceCase{"FastTextured", false, true, EAntiAliasing::Off},
                                           FurnaceCase{"FastMsaa4x", false, true, EAntiAliasing::MSAA4x}),
                         [](const ::testing::TestParamInfo<FurnaceCase>& info) { return std::string(info.param.name); });

TEST_F(PathTracerTest, TheHeatMapShowsWhereTheEstimateIsNoisy) {
    load_description(furnace(4));
    if (HasFatalFailure()) return;
    render_fast(0);
    std::vector<float3> before = read_colour();
    FastPathTracerInputs inputs;
    inputs.pool = &mPool;
    inputs.scene = mScene;
    inputs.globals = &mGlobals;
    inputs.width = kViewport;
    inputs.height = kViewport;
    inputs.depth = mFrame.depth.texture();
    inputs.colour = mFrame.colour.texture();
    run([&](CommandBuffer* commands) {
        inputs.commandBuffer = commands;
        mGlobals.upload_global_constants(commands, frame_constants(0));
        mFast.variance_heatmap(inputs);
    });
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<float3> heat = read_colour();
    const std::vector<float> depth = read_texture_as<float>(mFrame.depth.texture());
    uint32_t warm = 0;
    for (size_t i = 0; i < heat.size(); ++i) {
        // Blue to green to red: never red and blue at once.
        EXPECT_TRUE(heat[i].x == 0.0f || heat[i].z == 0.0f) << i;
        if (depth[i] >= 1.0f) {
            EXPECT_EQ(heat[i], (float3{0.0f, 0.0f, 1.0f})) << "the sky has no noise";
        } else {
            warm += heat[i].z < 1.0f ? 1 : 0;
        }
    }
    // Four samples per pixel leave some pixels standing out from their
    // neighbours.
    EXPECT_GT(warm, 0u);
    EXPECT_NE(heat, before);
}

// A plane facing the camera at distance 3, a point light between them and,
// with a blocker, a box that shades part of the plane.
constexpr float kPlaneDistance = 3.0f;
const float3 kLightPosition = {0.6f, 0.5f, -1.2f};
constexpr float kLightIntensity = 2.0f;
const float3 kAlbedo = {0.8f, 0.6f, 0.4f};
constexpr float kRoughness = 0.6f;

class PathTracerLightTest : public PathTracerTest {
protected:
    SceneAsset lit_plane(bool blocker, uint32_t spp = 4) {
        SceneAsset scene(allocator());
        scene.version = 1;
        InstanceAsset plane = primitive_instance(EPrimitiveType::Plane, {0.0f, 0.0f, -kPlaneDistance},
                                                 quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), {8.0f, 1.0f, 8.0f});
        plane.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness | EMaterialProperty::Metalness;
        plane.matOverride.albedoColor = {kAlbedo.x, kAlbedo.y, kAlbedo.z, 1.0f};
        plane.matOverride.perceptualRoughness = kRoughness;
        plane.matOverride.metalness = 0.0f;
        scene.instanceArray.push_back(plane);
        if (blocker) scene.instanceArray.push_back(primitive_instance(EPrimitiveType::Box, {-0.2f, 0.1f, -2.1f}, {}, {0.3f, 0.3f, 0.3f}));
        CameraAsset camera = test::origin_camera(kViewport, kViewport);
        camera.spp = spp;
        scene.cameraArray.push_back(camera);
        LightAsset light;
        light.type = ELightType::Point;
        light.intensity = kLightIntensity;
        light.point().position = kLightPosition;
        light.point().range = 0.0f;
        scene.lightArray.push_back(light);
        return scene;
    }

    // The plane's point seen through a pixel's centre.
    float3 plane_point(uint32_t x, uint32_t y) {
        return test::point_at_pixel(camera(0), float(x) + 0.5f, float(y) + 0.5f, kPlaneDistance);
    }

    // What the lighting model's C++ twin says the plane sends through a
    // pixel's centre: the BRDF times I cos / d^2.
    float3 expected(uint32_t x, uint32_t y) {
        const float3 p = plane_point(x, y);
        const float3 n = {0.0f, 0.0f, 1.0f};
        const float3 v = normalize(float3{0.0f, 0.0f, 0.0f} - p);
        const float3 toLight = kLightPosition - p;
        const float d2 = dot(toLight, toLight);
        const float roughness = std::floor(kRoughness * 255.0f) / 255.0f;  // as the material record keeps it
        const float2 fgd = gpu::fgd_integrate(dot(n, v), roughness);
        const float3 albedo = {std::floor(kAlbedo.x * 255.0f) / 255.0f, std::floor(kAlbedo.y * 255.0f) / 255.0f,
                               std::floor(kAlbedo.z * 255.0f) / 255.0f};
        const float3 irradiance = float3{1.0f, 1.0f, 1.0f} * (kLightIntensity / d2);
        return gpu::lighting_direct(albedo, 0.0f, roughness, fgd, n, v, normalize(toLight), irradiance);
    }

    // Whether the box stands between a pixel's plane point and the light.
    bool shadowed(uint32_t x, uint32_t y) {
        const float3 p = plane_point(x, y);
        const float3 lo = {-0.35f, -0.05f, -2.25f}, hi = {-0.05f, 0.25f, -1.95f};
        const float3 d = kLightPosition - p;
        float tNear = 0.0f, tFar = 1.0f;
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const float o = p[axis], dir = d[axis];
            if (std::fabs(dir) < 1e-9f) {
                if (o < lo[axis] || o > hi[axis]) return false;
                continue;
            }
            float t0 = (lo[axis] - o) / dir, t1 = (hi[axis] - o) / dir;
            if (t0 > t1) std::swap(t0, t1);
            tNear = std::max(tNear, t0);
            tFar = std::min(tFar, t1);
        }
        return tNear <= tFar;
    }

    // Pixels whose 3 x 3 neighbourhood is all shadowed or all lit: the
    // shadow's edge is where a pixel's footprint straddles it.
    bool clear_of_shadow_edge(uint32_t x, uint32_t y) {
        if (x == 0 || y == 0 || x + 1 == kViewport || y + 1 == kViewport) return false;
        const bool centre = shadowed(x, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shadowed(x + dx, y + dy) != centre) return false;
        return true;
    }

    // Each pixel (where `use` says so) within 1% of the twin, plus a step
    // of B10G11R11 (6 mantissa bits in red and green, 5 in blue).
    void expect_twin(const std::vector<float3>& colour, const std::function<bool(uint32_t, uint32_t)>& use) {
        uint32_t compared = 0, wrong = 0;
        for (uint32_t y = 0; y < kViewport; ++y)
            for (uint32_t x = 0; x < kViewport; ++x) {
                if (!use(x, y)) continue;
                ++compared;
                const float3 want = expected(x, y), got = colour[y * kViewport + x];
                for (uint32_t c = 0; c < 3; ++c)
                    if (std::fabs(got[c] - want[c]) > 0.01f * want[c] + want[c] / (c == 2 ? 32.0f : 64.0f)) {
                        if (wrong++ < 5) ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << got[c] << " vs " << want[c];
                    }
            }
        EXPECT_GT(compared, kViewport * kViewport / 2);
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(PathTracerLightTest, FastDirectLightingIsTheLightingModelAndTheForwardPass) {
    load_description(lit_plane(false));
    if (HasFatalFailure()) return;
    const std::vector<float3> forward = render_forward(0);
    render_fast(0, true);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<float3> fast = read_colour();
    const auto everywhere = [](uint32_t, uint32_t) { return true; };
    expect_twin(fast, everywhere);
    expect_twin(forward, everywhere);
    // Pixel for pixel within 1%, and the rounding of both stores.
    uint32_t wrong = 0;
    for (size_t i = 0; i < fast.size(); ++i)
        for (uint32_t c = 0; c < 3; ++c) {
            const float slack = forward[i][c] * (0.01f + 2.0f / (c == 2 ? 32.0f : 64.0f));
            if (std::fabs(fast[i][c] - forward[i][c]) > slack && wrong++ < 5)
                ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << fast[i][c] << " vs forward " << forward[i][c];
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PathTracerLightTest, ReferenceIsTheLightingModelAwayFromEdges) {
    load_description(lit_plane(false));
    if (HasFatalFailure()) return;
    render_reference(0);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    // The plane fills the image; nothing else lights it.
    expect_twin(read_colour(), [](uint32_t x, uint32_t y) { return x > 0 && y > 0 && x + 1 < kViewport && y + 1 < kViewport; });
}

TEST_F(PathTracerLightTest, TheBoxShadowsThePixelsTheTwinShadows) {
    load_description(lit_plane(true));
    if (HasFatalFailure()) return;
    // The box itself covers pixels of the plane: compare where the plane
    // shows (the visibility pass's instance, found on the first run).
    std::vector<bool> plane(kViewport * kViewport);
    enum class Renderer { Fast, Reference, Forward };
    for (Renderer renderer : {Renderer::Fast, Renderer::Reference, Renderer::Forward}) {
        SCOPED_TRACE(renderer == Renderer::Fast ? "fast" : renderer == Renderer::Reference ? "reference" : "forward");
        std::vector<float3> colour;
        if (renderer == Renderer::Fast) {
            render_fast(0, true);
            const std::vector<uint32_t> visibility = read_texture_as<uint32_t>(mFrame.visibility.texture());
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = gpu::visibility_instance(visibility[i]) < mScene->entities()[1].firstInstance;
            colour = read_colour();
        } else if (renderer == Renderer::Reference) {
            render_reference(0);
            colour = read_colour();
        } else {
            colour = render_forward(0);
        }
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
        uint32_t shadowPixels = 0;
        for (uint32_t y = 0; y < kViewport; ++y)
            for (uint32_t x = 0; x < kViewport; ++x) {
                if (!plane[y * kViewport + x] || !clear_of_shadow_edge(x, y)) continue;
                const float got = colour[y * kViewport + x].x, lit = expected(x, y).x;
                if (shadowed(x, y)) {
                    ++shadowPixels;
                    // Only what the box and the plane send back reaches
                    // the shadow in the reference, and nothing of it the
                    // direct lighting.
                    if (renderer == Renderer::Reference) {
                        EXPECT_LT(got, 0.5f * lit) << x << ", " << y;
                    } else {
                        EXPECT_EQ(got, 0.0f) << x << ", " << y;
                    }
                } else {
                    EXPECT_GT(got, 0.9f * lit) << x << ", " << y;
                }
            }
        EXPECT_GT(shadowPixels, 20u);
    }
}

// Light the box sends into its own shadow reaches it only by a bounce: in
// the fast path tracer that is the indirect variant with lights, which has
// to bring back what the reference brings back.
TEST_F(PathTracerLightTest, BothTracersBringTheSameLightIntoTheShadow) {
    constexpr uint32_t kSpp = 64;
    load_description(lit_plane(true, kSpp));
    if (HasFatalFailure()) return;
    render_fast(0);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<float3> fast = read_colour();
    const std::vector<uint32_t> visibility = read_texture_as<uint32_t>(mFrame.visibility.texture());
    render_reference(0);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<float3> reference = read_colour();
    double fastShadow = 0.0, referenceShadow = 0.0, fastLit = 0.0, referenceLit = 0.0;
    uint32_t shadowPixels = 0, litPixels = 0;
    for (uint32_t y = 0; y < kViewport; ++y)
        for (uint32_t x = 0; x < kViewport; ++x) {
            const size_t i = y * kViewport + x;
            if (gpu::visibility_instance(visibility[i]) >= mScene->entities()[1].firstInstance || !clear_of_shadow_edge(x, y)) continue;
            const double f = fast[i].x + fast[i].y + fast[i].z, r = reference[i].x + reference[i].y + reference[i].z;
            if (shadowed(x, y)) {
                fastShadow += f;
                referenceShadow += r;
                ++shadowPixels;
            } else {
                fastLit += f;
                referenceLit += r;
                ++litPixels;
            }
        }
    ASSERT_GT(shadowPixels, 20u);
    // Some light does arrive there, and about as much in both.
    EXPECT_GT(referenceShadow, 0.0);
    EXPECT_NEAR(fastShadow / referenceShadow, 1.0, 0.1);
    EXPECT_NEAR(fastLit / referenceLit, 1.0, 0.01);
}

// A sphere in front of a tilted plane that leaves the image's top rows
// empty: depth to compare where geometry is and sky where it is not.
SceneAsset depth_scene(Allocator* allocator, uint32_t width, uint32_t height, uint32_t spp) {
    SceneAsset scene(allocator);
    scene.version = 1;
    scene.instanceArray.push_back(white_sphere({0.4f, -0.2f, -4.0f}, 0.5f));
    scene.instanceArray.push_back(primitive_instance(EPrimitiveType::Plane, {0.0f, -1.5f, -6.0f},
                                                     quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, 1.2f), {8.0f, 1.0f, 3.0f}));
    CameraAsset camera = test::origin_camera(width, height);
    camera.spp = spp;
    scene.cameraArray.push_back(camera);
    return scene;
}

using ReferenceImagesTest = PathTracerTest;

TEST_F(ReferenceImagesTest, DepthIsTheVisibilityPassesAndMissesAreFar) {
    load_description(depth_scene(allocator(), kViewport, kViewport, 4));
    if (HasFatalFailure()) return;
    render_fast(0, true);
    const std::vector<float> visibilityDepth = read_texture_as<float>(mFrame.depth.texture());
    const std::vector<uint2> visibilityGBuffer = read_texture_as<uint2>(mFrame.gbuffer0.texture());
    render_reference(0);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<float> depth = read_texture_as<float>(mFrame.depth.texture());
    const std::vector<uint16_t> coverage = read_texture_as<uint16_t>(mFrame.coverage.texture());
    const std::vector<uint2> gbuffer = read_texture_as<uint2>(mFrame.gbuffer0.texture());
    const std::vector<float3> colour = read_colour();
    uint32_t hits = 0, misses = 0;
    for (uint32_t i = 0; i < depth.size(); ++i) {
        const uint32_t x = i % kViewport, y = i / kViewport;
        if ((coverage[i] & 0xFF) == 255) {
            ++hits;
            EXPECT_NEAR(depth[i], visibilityDepth[i], 1e-5f) << x << ", " << y;
            EXPECT_EQ(coverage[i] >> 8, 255) << x << ", " << y;
            // The same surface: albedo and roughness bytes, normals to their encoding.
            EXPECT_EQ(gbuffer[i].y, visibilityGBuffer[i].y) << x << ", " << y;
            const float3 n = gpu::gbuffer_decode_direction(gbuffer[i].x), m = gpu::gbuffer_decode_direction(visibilityGBuffer[i].x);
            EXPECT_GT(dot(n, m), 0.9999f) << x << ", " << y;
        } else if (visibilityDepth[i] == 1.0f && (coverage[i] & 0xFF) == 0) {
            ++misses;
            EXPECT_EQ(depth[i], 1.0f) << x << ", " << y;
            EXPECT_EQ(coverage[i], 0) << x << ", " << y;
            EXPECT_EQ(gbuffer[i].x, 0u);
            EXPECT_EQ(gbuffer[i].y, 0u);
            EXPECT_EQ(colour[i].x + colour[i].y + colour[i].z, 0.0f) << x << ", " << y;
        } else {
            // A pixel geometry covers in part lets the sky through.
            EXPECT_EQ(depth[i], 1.0f) << x << ", " << y;
        }
    }
    EXPECT_GT(hits, 1500u);
    EXPECT_GT(misses, 300u);
}

TEST_F(ReferenceImagesTest, ASmallCameraLeavesTheRestOfEveryImageAlone) {
    constexpr uint32_t kWidth = 40, kHeight = 24;
    load_description(depth_scene(allocator(), kWidth, kHeight, 1));
    if (HasFatalFailure()) return;
    TransientResource colour = acquire(EFormat::RG11B10_Float, true), gbuffer0 = acquire(EFormat::RG32_UINT, true),
                      depth = acquire(EFormat::D32_Float, false), coverage = acquire(EFormat::RG8_UNORM, true);
    // The pass's own hit-depth image is the pool's: mark the one it will get.
    TransientResource hitDepth = acquire(EFormat::R32_Float, true);
    RenderTexture* hitDepthTexture = hitDepth.texture();
    const float4 marker = {0.25f, 0.5f, 0.75f, 1.0f};
    float4 bits;
    const uint32_t words[4] = {0x12345678u, 0x9ABCDEF0u, 0u, 0u};
    std::memcpy(&bits, words, sizeof bits);
    run([&](CommandBuffer* commands) {
        cmdb_clear_render_texture(commands, colour.texture(), &marker);
        cmdb_clear_render_texture(commands, gbuffer0.texture(), &bits);
        cmdb_clear_render_texture(commands, coverage.texture(), &marker);
        cmdb_clear_render_texture(commands, hitDepthTexture, &marker);
        cmdb_clear_render_texture_depth(commands, depth.texture(), 0.625f);
    });
    mPool.release(hitDepth);
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, frame_constants(0));
        mReference.execute(*mScene, mGlobals, mPool, kWidth, kHeight, 1, commands, colour.texture(), gbuffer0.texture(), depth.texture(),
                           coverage.texture());
    });
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const std::vector<uint32_t> colourTexels = read_texture_as<uint32_t>(colour.texture());
    const std::vector<uint2> gbufferTexels = read_texture_as<uint2>(gbuffer0.texture());
    const std::vector<uint16_t> coverageTexels = read_texture_as<uint16_t>(coverage.texture());
    const std::vector<float> depthTexels = read_texture_as<float>(depth.texture());
    const std::vector<float> hitDepthTexels = read_texture_as<float>(hitDepthTexture);
    const uint32_t colourMarker = float3_to_r11g11b10f({0.25f, 0.5f, 0.75f});
    uint32_t inside = 0, changedInside = 0;
    for (uint32_t i = 0; i < colourTexels.size(); ++i) {
        const uint32_t x = i % kViewport, y = i / kViewport;
        if (x < kWidth && y < kHeight) {
            ++inside;
            changedInside += depthTexels[i] != 0.625f && hitDepthTexels[i] != 0.25f ? 1 : 0;
            continue;
        }
        ASSERT_EQ(colourTexels[i], colourMarker) << x << ", " << y;
        ASSERT_EQ(gbufferTexels[i].x, words[0]) << x << ", " << y;
        ASSERT_EQ(gbufferTexels[i].y, words[1]) << x << ", " << y;
        ASSERT_EQ(coverageTexels[i], 128u << 8 | 64u) << x << ", " << y;
        ASSERT_EQ(depthTexels[i], 0.625f) << x << ", " << y;
        ASSERT_EQ(hitDepthTexels[i], 0.25f) << x << ", " << y;
    }
    // Inside, every pixel was traced and its depth written.
    EXPECT_EQ(changedInside, inside);
    mPool.release(colour);
    mPool.release(gbuffer0);
    mPool.release(depth);
    mPool.release(coverage);
}

// With every dispatch capped at the 8 groups along x the 64-pixel passes
// need, the 64 tiles' lists drive indirect dispatches of 8 groups, whose
// strides must reach every listed tile: the textured furnace still reads
// the environment's radiance everywhere, tile CDFs and signal steps included.
TEST_F(PathTracerTest, TileListsLongerThanTheDevicesGroupsAreTracedInFull) {
    constexpr uint32_t kSpp = 16;
    load_description(furnace(kSpp, EAntiAliasing::Off, true));
    if (HasFatalFailure()) return;
    test::ScopedDispatchCap cap(mDevice, kViewport / 8);
    render_fast(0);
    ASSERT_TRUE(test::validation_errors(*mLog).empty()) << mLog->dump();
    expect_furnace(read_colour(), inside_geometry(), kSpp);
}

// A 2112 x 2112 image is 69,696 tiles, more than the 65,535 groups a device
// may dispatch along x: the classification lists every tile and the
// arguments it writes for the dispatches over the list stop at the
// device's groups. Nothing but the classification runs.
TEST_F(PathTracerTest, ClassifyingMoreTilesThanTheDeviceDispatchesCapsTheirArguments) {
    constexpr uint32_t kSide = 2112;
    SceneAsset scene = furnace(1);
    scene.cameraArray[0] = test::origin_camera(kSide, kSide);
    load_description(scene);
    if (HasFatalFailure()) return;
    const uint32_t tiles = fpt_tile_count(kSide, kSide);
    ASSERT_EQ(tiles, 69696u);
    const uint32_t groups = get_device_limits(mDevice).maxComputeWorkGroupCount[0];
    ASSERT_LT(groups, tiles);
    RenderTexture* visibility = create_render_texture(mDevice, ETextureType::Texture2D, kSide, kSide, 1, 1, ESampleCount::Count1, false,
                                                      EFormat::R32_UINT, nullptr, "visibility");
    GraphicsBuffer* arguments = create_buffer(mDevice, gpu::kFptArgumentBufferBytes, gpu::kFptArgumentRecordBytes, EBufferUsage::DeviceLocal,
                                              EBufferFlags::IndirectArguments, "arguments");
    GraphicsBuffer* other = create_buffer(mDevice, gpu::kFptArgumentBufferBytes, gpu::kFptArgumentRecordBytes, EBufferUsage::DeviceLocal,
                                          EBufferFlags::IndirectArguments, "other arguments");
    GraphicsBuffer* list = create_buffer(mDevice, uint64_t(tiles) * gpu::kFptTileListBytesPerTile, 4, EBufferUsage::DeviceLocal,
                                         EBufferFlags::None, "tiles");
    ComputeShader* classify = mFast.classify_pipeline(false);
    const PushBlock push = push_block(gpu::FptClassifyConstants{1, groups});
    const float4 geometry = {0.0f, 0.0f, 0.0f, 0.0f};  // instance 0, triangle 0 everywhere
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, frame_constants(0));
        cmdb_clear_render_texture(commands, visibility, &geometry);
        cmdb_set_compute_shader_buffer(commands, mFast.arguments_pipeline(), "_IndirectDispatchArgs0RW", arguments);
        cmdb_set_compute_shader_buffer(commands, mFast.arguments_pipeline(), "_IndirectDispatchArgs1RW", other);
        cmdb_dispatch(commands, mFast.arguments_pipeline(), 1, 1, 1, true);
        cmdb_buffer_barrier(commands, arguments);
        cmdb_set_compute_shader_push_constants(commands, classify, push.words, sizeof push.words);
        cmdb_set_compute_shader_cbuffer(commands, classify, "_GlobalCB", mGlobals.global_constants());
        cmdb_set_compute_shader_buffer(commands, classify, "_CameraBuffer", mScene->cameras().camera_buffer());
        cmdb_set_compute_shader_render_texture(commands, classify, "_VBufferTexture", visibility);
        cmdb_set_compute_shader_buffer(commands, classify, "_IndirectDispatchArgsRW", arguments);
        cmdb_set_compute_shader_buffer(commands, classify, "_TileBufferRW", list);
        cmdb_dispatch(commands, classify, kSide / 8, kSide / 8, 1, true);
        cmdb_buffer_barrier(commands, arguments);
    });
    const std::vector<uint32_t> words = read_back_as<uint32_t>(arguments, gpu::kFptArgumentBufferBytes / 4);
    EXPECT_EQ(words[0], groups);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[gpu::kFptTileCountWord], tiles);
    // The later records wait for the signal steps.
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(words[gpu::kFptTileCountWord + 1], 0u);
    destroy_render_texture(visibility);
    for (GraphicsBuffer* buffer : {arguments, other, list}) destroy_buffer(buffer);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

std::string PathTracerTest::write_constant_environment(const std::string& name) {
    constexpr uint32_t kWidth = 128, kHeight = 64;
    std::vector<float> rgb(kWidth * kHeight * 3, 1.0f);
    const test::Bytes hdr = test::encode_hdr(kWidth, kHeight, rgb.data());
    return mDir.write(name, std::string(hdr.begin(), hdr.end()));
}

}  // namespace
}  // namespace vorn
