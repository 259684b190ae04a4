// The forward pass on the device: a lit plane against the lighting model's
// C++ twin, the shadow a box casts under a vertical light, which pixels a
// triangle covers at one and four samples, the multisample resolve, and what
// it records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "gfx/graphics_pipeline_desc.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/batch_pass.h"
#include "renderer/forward_pass.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/lighting_shared.h"
#include "shaders/shared/view_shared.h"
#include "tests/renderer/frame_pass_fixture.h"
#include "tests/renderer/raster_reference.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;

// Single-precision pi, used for the light angle, plane rotations and the Lambert 1/pi factor.
constexpr float kPi = 3.14159265f;

// Origin is the camera position; direction is normalised.
struct Ray {
    float3 origin;
    float3 direction;
};

// The view ray through a pixel centre, as the raster convention
// (view_shared.h) puts the world into the image.
Ray pixel_ray(const gpu::GPUCamera& camera, float x, float y) {
    // Maps a pixel coordinate to normalised device coordinates; the centre of pixel 0 on a 32-wide
    // image gives 2 * 0.5 / 32 - 1 = -0.96875.
    const float ndcX = 2.0f * x / float(camera.width) - 1.0f;
    const float ndcY = 2.0f * y / float(camera.height) - 1.0f;
    // Image rows grow downward while NDC y grows upward, hence the negation. The point on the far
    // plane is taken through the inverse view-projection as a row vector and then divided by w.
    const float4 far = float4{ndcX, -ndcY, 1.0f, 1.0f} * camera.inverseViewProjection;
    return {camera.get_position(), normalize(float3{far.x / far.w, far.y / far.w, far.z / far.w})};
}

// Scales the primitive plane by size in x and z and leaves y at 1.
InstanceAsset plane(float3 position, quaternion rotation, float size) {
    return primitive_instance(EPrimitiveType::Plane, position, rotation, {size, 1.0f, size});
}

// The direction is the way the light travels, so callers pass the negated direction toward the
// light.
LightAsset directional(float3 direction, float3 color, float intensity, bool shadow) {
    LightAsset light;
    light.type = ELightType::Directional;
    light.directional().direction = direction;
    light.color = color;
    light.intensity = intensity;
    light.shadow = shadow;
    return light;
}

// Adds a batch pass and a forward pass to the frame fixture. The draw-record buffer has a fixed
// size; the indirection buffer is sized for each loaded scene.
class ForwardPassTest : public test::FramePassTest {
protected:
    void SetUp() override {
        test::FramePassTest::SetUp();
        // If the base fixture failed, for example with no device, nothing here is initialised.
        if (HasFatalFailure()) return;
        mBatch.init(mDevice);
        mPass.init(mDevice);
        // Flagged for indirect arguments because the forward pass issues its draws from these
        // records.
        mDrawRecords = create_buffer(mDevice, kBatchDrawRecordBufferBytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments,
                                     "draw records");
    }
    void TearDown() override {
        // The passes and buffers go before the base fixture's teardown, which owns the device they
        // were made on.
        mPass.shutdown();
        mBatch.shutdown();
        // Either buffer can still be null if SetUp stopped early or no frame was loaded.
        if (mDrawRecords != nullptr) destroy_buffer(mDrawRecords);
        if (mIndirection != nullptr) destroy_buffer(mIndirection);
        test::FramePassTest::TearDown();
    }

    // Builds a version-1 scene from the instances, the lights and a single camera, which becomes
    // camera 0.
    void load_frame(const std::vector<InstanceAsset>& instances, const std::vector<LightAsset>& lights, const CameraAsset& camera) {
        SceneAsset description(allocator());
        description.version = 1;
        for (const InstanceAsset& instance : instances) description.instanceArray.push_back(instance);
        for (const LightAsset& light : lights) description.lightArray.push_back(light);
        description.cameraArray.push_back(camera);
        load_description(description);
        if (HasFatalFailure()) return;
        // The indirection buffer's size depends on the instance count, so each load replaces it; a
        // test that loads twice would otherwise leak the first one.
        if (mIndirection != nullptr) destroy_buffer(mIndirection);
        mIndirection = create_buffer(mDevice, gpu::batch_indirection_bytes(mScene->instances().size()), 4, EBufferUsage::DeviceLocal,
                                     EBufferFlags::None, "indirection");
    }

    // Batch and forward for camera 0 into the targets, the colour first
    // filled with the marker (the pass does not clear it).
    void draw(RenderTexture* color, RenderTexture* depth, uint32_t width, uint32_t height) {
        // The order matters: clear to the marker, upload camera 0's constants, let the batch pass
        // fill the draw records and indirection, then let the forward pass consume them.
        run([&](CommandBuffer* commands) {
            const float4 marker = {kMarker.x, kMarker.y, kMarker.z, 1.0f};
            cmdb_clear_render_texture(commands, color, &marker);
            mGlobals.upload_global_constants(commands, constants(0));
            mBatch.execute(*mScene, mGlobals, mPool, commands, mDrawRecords, mIndirection);
            mPass.execute(*mScene, mGlobals, commands, width, height, mDrawRecords, mIndirection, color, depth);
        });
    }

    // Every channel differs, so a pixel the pass never wrote is easy to tell apart from any shaded
    // or emitted value.
    static constexpr float3 kMarker = {0.125f, 0.25f, 0.5f};
    BatchPass mBatch{allocator()};
    ForwardPass mPass{allocator()};
    GraphicsBuffer* mDrawRecords = nullptr;
    GraphicsBuffer* mIndirection = nullptr;
};

// Within the B10G11R11 target's precision (6 mantissa bits for red and
// green, 5 for blue) and a little of the FGD table's interpolation.
void expect_stored(float3 actual, float3 expected, const std::string& where) {
    // The tolerance is 1/40 of the expected value for red and green and 1/20 for blue, plus 1e-5
    // for expected values near zero.
    EXPECT_NEAR(actual.x, expected.x, expected.x / 40.0f + 1e-5f) << where;
    EXPECT_NEAR(actual.y, expected.y, expected.y / 40.0f + 1e-5f) << where;
    EXPECT_NEAR(actual.z, expected.z, expected.z / 20.0f + 1e-5f) << where;
}

// A plane facing the camera under one directional light at 60 degrees to
// its normal: white minus black is E cos(theta) / pi times the diffuse
// weight, and every pixel is what the twin computes for its view.
TEST_F(ForwardPassTest, ALitPlaneIsTheLightingModelsTwin) {
    // theta is 60 degrees, so toLight is about (0.866, 0, 0.5) and its cosine with the plane
    // normal (0, 0, 1) is 0.5.
    const float theta = kPi / 3.0f;
    const float3 toLight = {std::sin(theta), 0.0f, std::cos(theta)};
    const float3 color = {1.0f, 0.5f, 0.25f};
    const float intensity = 3.0f;
    const CameraAsset camera = test::origin_camera(32, 32);
    const gpu::GPUCamera record = test::camera_record(camera);
    std::vector<float3> images[2];
    // Filled from the scene's stored material after loading, so the twin uses exactly the
    // roughness and metalness the device shades with.
    float roughness = 0.0f, metalness = 1.0f;
    // Draws twice, with black and with white albedo. At metalness 0 the specular term does not
    // depend on albedo, so the difference of the two images is the diffuse term alone.
    for (uint32_t albedo = 0; albedo < 2; ++albedo) {
        // Rotated a quarter turn about x so its normal is taken to be +z, facing the camera 3
        // units away; at size 8 it fills the view.
        InstanceAsset wall = plane({0.0f, 0.0f, -3.0f}, quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), 8.0f);
        wall.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness | EMaterialProperty::Metalness;
        wall.matOverride.albedoColor = {float(albedo), float(albedo), float(albedo), 1.0f};
        wall.matOverride.perceptualRoughness = 0.6f;
        wall.matOverride.metalness = 0.0f;
        load_frame({wall}, {directional(-toLight, color, intensity, true)}, camera);
        if (HasFatalFailure()) return;
        const GPUMaterial& material = mScene->materials()[mScene->instances()[0].material];
        roughness = material.get_perceptual_roughness();
        metalness = material.get_metalness();
        RenderTexture* color0 = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "colour");
        RenderTexture* depth = target(EFormat::D32_Float, ESampleCount::Count1, false, "depth");
        draw(color0, depth, 32, 32);
        images[albedo] = read_linear(color0);
    }
    // The diffuse check below assumes a dielectric.
    ASSERT_EQ(metalness, 0.0f);
    // Irradiance colour: (1, 0.5, 0.25) * 3 = (3, 1.5, 0.75).
    const float3 e = color * intensity;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            const Ray ray = pixel_ray(record, float(x) + 0.5f, float(y) + 0.5f);
            // v points from the surface back toward the camera.
            const float3 n = {0.0f, 0.0f, 1.0f}, v = -ray.direction;
            // The FGD pair is taken at this pixel's own view cosine, as the shader's table lookup
            // would be.
            const float2 fgd = gpu::fgd_integrate(dot(n, v), roughness);
            for (uint32_t albedo = 0; albedo < 2; ++albedo) {
                const float a = float(albedo);
                const float3 expected = gpu::lighting_direct({a, a, a}, 0.0f, roughness, fgd, n, v, toLight, e);
                // The images read back have rows kViewport texels wide, not 32.
                expect_stored(images[albedo][y * kViewport + x], expected, where + (albedo ? " white" : " black"));
            }
            // The diffuse weight is one minus the specular albedo, dielectric F0 times the FGD
            // scale plus the bias.
            const float weight = 1.0f - (gpu::kLightingDielectricF0 * fgd.x + fgd.y);
            // With cos(theta) = 0.5 the red channel is 3 * 0.5 / pi * weight, about 0.477 *
            // weight.
            const float3 diffuse = e * (std::cos(theta) / kPi * weight);
            const float3 difference = images[1][y * kViewport + x] - images[0][y * kViewport + x];
            // The difference of two stored values: both their roundings.
            const float3 slack = images[1][y * kViewport + x] * (1.0f / 32.0f);
            EXPECT_NEAR(difference.x, diffuse.x, slack.x + 1e-4f) << where;
            EXPECT_NEAR(difference.y, diffuse.y, slack.y + 1e-4f) << where;
            EXPECT_NEAR(difference.z, diffuse.z, 2.0f * slack.z + 1e-4f) << where;
        }
    // Vulkan validation must have reported nothing during the frame.
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// A unit box floating over a plane, lit straight from above with shadows:
// exactly the plane's pixels under the box's footprint get no light.
TEST_F(ForwardPassTest, ABoxShadowsExactlyItsFootprintUnderAVerticalLight) {
    // A 48 x 48 view from (0, 4, 4) down toward the origin.
    CameraAsset camera = test::origin_camera(48, 48);
    camera.position = {0.0f, 4.0f, 4.0f};
    // Looking down at 45 degrees.
    camera.rotation = quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, -kPi / 4.0f);
    camera.farPlane = 50.0f;
    // The unit box spans y 1 to 2, so its footprint on the plane covers x from -0.2 to 0.8 and z
    // from -0.5 to 0.5.
    const float3 boxCentre = {0.3f, 1.5f, 0.0f};
    load_frame({plane({0.0f, 0.0f, 0.0f}, {}, 20.0f), primitive_instance(EPrimitiveType::Box, boxCentre)},
               {directional({0.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 2.0f, true)}, camera);
    if (HasFatalFailure()) return;
    const gpu::GPUCamera& record = mScene->cameras().get_camera(0);
    RenderTexture* color = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "colour");
    RenderTexture* depth = target(EFormat::D32_Float, ESampleCount::Count1, false, "depth");
    draw(color, depth, 48, 48);
    const std::vector<float3> image = read_linear(color);

    uint32_t shadowed = 0, lit = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x) {
            const Ray ray = pixel_ray(record, float(x) + 0.5f, float(y) + 0.5f);
            // Slab test against the box.
            float near = 0.0f, far = 1e30f;
            // For each axis, the ray parameters at the two slab faces. near keeps the latest entry
            // and far the earliest exit; starting near at 0 ignores hits behind the origin.
            for (uint32_t axis = 0; axis < 3; ++axis) {
                const float o = (&ray.origin.x)[axis], d = (&ray.direction.x)[axis], c = (&boxCentre.x)[axis];
                const float t0 = (c - 0.5f - o) / d, t1 = (c + 0.5f - o) / d;
                near = std::max(near, std::min(t0, t1));
                far = std::min(far, std::max(t0, t1));
            }
            // Pixels that see the box are skipped, since only the plane's shadow is judged.
            if (near <= far) continue;  // the box itself
            // A ray that does not descend never reaches the plane at y = 0.
            if (ray.direction.y >= 0.0f) continue;
            // Intersects y = 0 at t = -origin.y / direction.y. From height 4 with direction.y at
            // -0.707 that is t of about 5.66.
            const float3 p = ray.origin + ray.direction * (-ray.origin.y / ray.direction.y);
            const float dx = std::fabs(p.x - boxCentre.x) - 0.5f, dz = std::fabs(p.z - boxCentre.z) - 0.5f;
            // Hits within 0.02 of the footprint's edge are not judged either way.
            if (std::fabs(dx) < 0.02f || std::fabs(dz) < 0.02f) continue;  // on the footprint's border
            const float3 c = image[y * kViewport + x];
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            // Inside the footprint in both x and z. The only light is vertical, so these pixels
            // must be exactly black.
            if (dx < 0.0f && dz < 0.0f) {
                EXPECT_EQ(c.x + c.y + c.z, 0.0f) << where;
                ++shadowed;
            } else {
                // Outside the footprint the plane receives the light, so red must be clearly above
                // zero.
                EXPECT_GT(c.x, 0.1f) << where;
                ++lit;
            }
        }
    // The counts keep the test from passing with almost no pixels judged.
    EXPECT_GT(shadowed, 20u);
    EXPECT_GT(lit, 200u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// A triangle whose corners project to about the given pixel positions,
// glowing with the given emission and otherwise unlit; the pixel corners it
// really has, from the scene's vertices.
class ForwardCoverageTest : public ForwardPassTest {
protected:
    // Turns the requested pixel corners into points in front of the camera, writes them as an STL
    // mesh and loads it as an emissive instance. It returns the corners projected from the scene's
    // stored vertices, so the coverage checks follow what is actually rasterised.
    test::PixelTriangle load_triangle(const test::PixelTriangle& pixels, uint32_t size, float3 emission) {
        const CameraAsset camera = test::origin_camera(size, size);
        const gpu::GPUCamera record = test::camera_record(camera);
        auto at = [&](const test::PixelPoint& p) { return test::point_at_pixel(record, float(p.x), float(p.y), 3.0f); };
        write_stl("triangle.stl", {{at(pixels[0]), at(pixels[1]), at(pixels[2])}});
        InstanceAsset triangle = mesh_instance("triangle.stl");
        triangle.matOverride.properties = uint32_t(EMaterialProperty::Emission);
        triangle.matOverride.emission = emission;
        load_frame({triangle}, {}, camera);
        // An empty triangle on failure; callers check HasFatalFailure themselves.
        if (HasFatalFailure()) return {};
        return project(0, 0, mScene->cameras().get_camera(0));
    }
};

TEST_F(ForwardCoverageTest, ATriangleCoversExactlyThePixelCentresInsideIt) {
    // Zero emission makes covered pixels black, against the marker's blue of 0.5.
    const test::PixelTriangle pixels = load_triangle(test::front_facing({{{2.3, 1.7}, {29.9, 6.1}, {7.4, 26.6}}}), 32, {});
    if (HasFatalFailure()) return;
    RenderTexture* color = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "colour");
    RenderTexture* depth = target(EFormat::D32_Float, ESampleCount::Count1, false, "depth");
    draw(color, depth, 32, 32);
    const std::vector<float3> image = read_linear(color);
    const std::vector<float> depths = read_texture_as<float>(depth);
    uint32_t covered = 0;
    for (int y = 0; y < int(kViewport); ++y)
        for (int x = 0; x < int(kViewport); ++x) {
            // Pixels outside the 32 x 32 render area must keep the marker, although the image is
            // kViewport wide.
            const bool inside = x < 32 && y < 32 && test::covers_pixel_centre(pixels, x, y);
            const size_t i = size_t(y) * kViewport + x;
            // Only blue is compared: it is 0 when covered and the marker as the target stores it
            // otherwise.
            EXPECT_EQ(image[i].z, inside ? 0.0f : stored(kMarker).z) << x << ", " << y;
            // Only covered pixels write a depth below 1.
            EXPECT_EQ(depths[i] < 1.0f, inside) << x << ", " << y;
            covered += inside ? 1 : 0;
        }
    // Guards against a triangle that covers too few pixels to mean anything.
    EXPECT_GT(covered, 200u);
}

// Queries 2D, optimally tiled support for the format and usage. A failed query counts as no 4x
// support.
bool supports_4x(GraphicsDevice* device, VkFormat format, VkImageUsageFlags usage) {
    VkImageFormatProperties properties = {};
    if (vkGetPhysicalDeviceImageFormatProperties(device->mPhysicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                 &properties) != VK_SUCCESS)
        return false;
    return (properties.sampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
}

// At 4x an edge pixel's coverage is its share of the standard sample
// positions inside the triangle, and its colour the triangle's alone: the
// multisampled colour is never cleared and its stale samples stay out.
TEST_F(ForwardCoverageTest, FourSamplesResolveToTheCoveredShareAndColour) {
    // Without 4-sample colour and depth attachments the test is skipped, not failed.
    if (!supports_4x(mDevice, VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT) ||
        !supports_4x(mDevice, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT))
        GTEST_SKIP() << "the device has no 4-sample colour or depth targets";
    // Corners off the eighths of a pixel, so no sample lies on an edge.
    const float3 emission = {0.5f, 0.25f, 0.75f};
    const test::PixelTriangle pixels = load_triangle(test::front_facing({{{1.37, 2.71}, {22.93, 5.17}, {9.41, 21.63}}}), 24, emission);
    if (HasFatalFailure()) return;
    RenderTexture* colorMS = target(EFormat::RG11B10_Float, ESampleCount::Count4, false, "colour MS");
    RenderTexture* depthMS = target(EFormat::D32_Float, ESampleCount::Count4, false, "depth MS");
    RenderTexture* color = target(EFormat::RG11B10_Float, ESampleCount::Count1, true, "colour");
    // The coverage target's red holds the covered share and its green is expected to be zero.
    RenderTexture* coverage = target(EFormat::RG8_UNORM, ESampleCount::Count1, true, "coverage");
    draw(colorMS, depthMS, 24, 24);
    // The resolve is recorded separately, after the draw has filled the 4-sample targets.
    run([&](CommandBuffer* commands) { mPass.resolve_msaa(commands, 24, 24, 4, colorMS, depthMS, color, coverage); });
    const std::vector<uint8_t> shares = read_texture(coverage, 2);
    const std::vector<float3> image = read_linear(color);
    uint32_t edges = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const int samples = test::covered_samples4(pixels, x, y);
            const size_t i = size_t(y) * kViewport + x;
            // The share is samples / 4 of 255, rounded: 1 sample gives 64 (63.75), 2 give 128
            // (127.5) and 3 give 191 (191.25).
            EXPECT_EQ(shares[2 * i], uint8_t(std::lround(samples / 4.0 * 255.0))) << x << ", " << y;
            EXPECT_EQ(shares[2 * i + 1], 0u);
            // Any covered pixel must resolve to exactly the emission, whatever its share, so
            // uncovered samples never mix in; uncovered pixels resolve to zero.
            const float3 expected = samples > 0 ? stored(emission) : float3{};
            EXPECT_EQ(image[i].x, expected.x) << x << ", " << y;
            EXPECT_EQ(image[i].z, expected.z) << x << ", " << y;
            edges += samples > 0 && samples < 4 ? 1 : 0;
        }
    // Enough partly covered pixels are needed for the share check to matter.
    EXPECT_GT(edges, 20u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// A 9 x 9 image wholly inside a plane: the rounded-up groups resolve its
// last row and column too, and nothing beyond it.
TEST_F(ForwardPassTest, ANineByNineImageIsResolvedCompletely) {
    if (!supports_4x(mDevice, VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT))
        GTEST_SKIP() << "the device has no 4-sample colour targets";
    load_frame({plane({0.0f, 0.0f, -3.0f}, quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), 20.0f)}, {}, test::origin_camera(9, 9));
    if (HasFatalFailure()) return;
    RenderTexture* colorMS = target(EFormat::RG11B10_Float, ESampleCount::Count4, false, "colour MS");
    RenderTexture* depthMS = target(EFormat::D32_Float, ESampleCount::Count4, false, "depth MS");
    RenderTexture* color = target(EFormat::RG11B10_Float, ESampleCount::Count1, true, "colour");
    RenderTexture* coverage = target(EFormat::RG8_UNORM, ESampleCount::Count1, true, "coverage");
    // Coverage is pre-filled with green 1. A pixel the resolve writes gets green 0, and any pixel
    // it skips keeps 255.
    const float4 untouched = {0.0f, 1.0f, 0.0f, 0.0f};
    run([&](CommandBuffer* commands) { cmdb_clear_render_texture(commands, coverage, &untouched); });
    draw(colorMS, depthMS, 9, 9);
    run([&](CommandBuffer* commands) { mPass.resolve_msaa(commands, 9, 9, 4, colorMS, depthMS, color, coverage); });
    const std::vector<uint8_t> shares = read_texture(coverage, 2);
    // Rows and columns 9 to 11 are also checked, where a group rounded up past the image would
    // reach; they must stay untouched.
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            const size_t i = size_t(y) * kViewport + x;
            const bool inside = x < 9 && y < 9;
            // The plane fills the whole 9 x 9 image, so every pixel there is fully covered.
            EXPECT_EQ(shares[2 * i], inside ? 255u : 0u) << x << ", " << y;
            EXPECT_EQ(shares[2 * i + 1], inside ? 0u : 255u) << x << ", " << y;
        }
}

// The pass clears only the depth, records nothing more without instances,
// and issues the four batch draws whatever their records hold.
TEST_F(ForwardPassTest, RecordsFourDrawsAndClearsOnlyTheDepth) {
    // A scene without instances.
    load_frame({}, {}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    RenderTexture* color = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "colour");
    RenderTexture* depth = target(EFormat::D32_Float, ESampleCount::Count1, false, "depth");
    {
        // The recorder captures device calls only while it exists, so this block ends before the
        // second recorder starts.
        test::EntryTableRecorder recorder;
        run([&](CommandBuffer* commands) { mPass.execute(*mScene, mGlobals, commands, 16, 16, mDrawRecords, mIndirection, color, depth); });
        EXPECT_EQ(recorder.count("cmdb_clear_render_texture_depth"), 1u);
        EXPECT_EQ(recorder.count("cmdb_clear_render_texture"), 0u);
        // No draw or dispatch is recorded for an empty scene.
        EXPECT_TRUE(recorder.work().empty());
        EXPECT_EQ(recorder.count("cmdb_set_render_targets_2"), 0u);
    }
    // One opaque single-sided plane: batches 1 to 3 are empty.
    load_frame({plane({0.0f, 0.0f, -3.0f}, quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f), 4.0f)}, {}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    draw(color, depth, 16, 16);
    std::vector<const test::RecordedCall*> draws;
    for (const auto* call : recorder.work())
        if (std::string(call->name) == "cmdb_draw_indirect") draws.push_back(call);
    // All four batch draws are issued even though batches 1 to 3 hold nothing.
    ASSERT_EQ(draws.size(), 4u);
    // Both lists are sorted, so binding order does not matter.
    std::vector<std::string> expected = {"_GlobalCB",         "_CameraBuffer",        "_VertexBuffer",     "_MeshletBuffer",
                                         "_InstanceBuffer",   "_EntityBuffer",        "_MaterialBuffer",   "_LightBuffer",
                                         "_EnvMapDataBuffer", "_RTAS",                "_BindlessTextures2D", "_BindlessTexturesCube",
                                         "_BindlessSamplers", "_FGDTexture",          "_FGDSampler",       "_BatchIndirectionBuffer"};
    std::sort(expected.begin(), expected.end());
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(draws[b]->argument(1).as<GraphicsPipeline*>(), mPass.batch_pipeline(b));
        EXPECT_EQ(draws[b]->argument(2).as<GraphicsBuffer*>(), mDrawRecords);
        // Batch b's draw is taken at 16 * b in the records: 0, 16, 32 and 48.
        EXPECT_EQ(draws[b]->argument(3).integer, 16u * b);
        std::vector<std::string> names = recorder.bindings_of(*draws[b]);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << b;
    }
    const auto viewports = recorder.calls_of("cmdb_set_viewport");
    ASSERT_FALSE(viewports.empty());
    // The last viewport set has 16, the frame's size, as its argument 3.
    EXPECT_EQ(viewports.back()->argument(3).integer, 16u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// A second pass is made here so the recorder sees its init. Four batch pipelines must be created;
// even batches cull back faces and odd batches cull nothing.
TEST_F(ForwardPassTest, PipelinesCullBackFacesOfEvenBatchesOnly) {
    test::EntryTableRecorder recorder;
    ForwardPass pass(allocator());
    pass.init(mDevice);
    const auto created = recorder.calls_of("create_graphics_pipeline");
    ASSERT_EQ(created.size(), 4u);
    for (uint32_t b = 0; b < 4; ++b) {
        const GraphicsPipelineDesc desc = created[b]->argument(1).pointee<GraphicsPipelineDesc>();
        EXPECT_EQ(desc.colorFormats[0], EFormat::RG11B10_Float);
        EXPECT_EQ(desc.depthFormat, EFormat::D32_Float);
        EXPECT_TRUE(desc.depthTest && desc.depthWrite);
        EXPECT_EQ(desc.depthCompare, EDepthTest::LessOrEqual);
        EXPECT_FALSE(desc.blendEnable);
        EXPECT_EQ(desc.cullMode, b % 2 == 0 ? kCullBackFaces : 0u) << b;
        EXPECT_EQ(created[b]->result_as<GraphicsPipeline*>(), pass.batch_pipeline(b));
    }
    // The resolve pipeline is the one compute shader whose destruction is counted at shutdown.
    EXPECT_NE(pass.resolve_pipeline(), nullptr);
    pass.shutdown();
    EXPECT_EQ(recorder.count("destroy_graphics_pipeline"), 4u);
    EXPECT_EQ(recorder.count("destroy_compute_shader"), 1u);
}

}  // namespace
}  // namespace vorn
