// The C++ twins of the forward and post-process shading models: the BRDF
// against its definitions (GGX normalisation, the FGD table's own Smith
// masking), the lights' falloffs, where rays leave a surface, the
// environment's rotation, the exposure formula, the vignette and noise, and
// the tone mappers' fixed points.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/lighting_shared.h"
#include "shaders/shared/sensor_shared.h"
#include "shaders/shared/tone_mapping_shared.h"

namespace vorn {
namespace {

using namespace gpu;

TEST(LightingModel, GgxIsNormalisedOverProjectedHalfVectors) {
    for (float roughness : {0.3f, 0.6f, 1.0f}) {
        const float alpha = lighting_alpha(roughness);
        // The integral of D(h) (n.h) over the hemisphere, in cos(theta).
        double sum = 0.0;
        const int steps = 200000;
        for (int i = 0; i < steps; ++i) {
            const double c = (i + 0.5) / steps;
            sum += lighting_ggx(float(c), alpha) * c * 2.0 * kLightingPi / steps;
        }
        EXPECT_NEAR(sum, 1.0, 2e-3) << roughness;
    }
}

TEST(LightingModel, VisibilityIsTheFgdTablesSmithMaskingOverFourCosines) {
    struct {
        float nv, nl, roughness;
    } cases[] = {{1.0f, 1.0f, 0.5f}, {0.3f, 0.8f, 0.5f}, {0.9f, 0.1f, 1.0f}, {0.5f, 0.5f, 0.2f}};
    for (const auto& c : cases) {
        const float alpha = lighting_alpha(c.roughness);
        const float g2 = 1.0f / (1.0f + fgd_smith_lambda(c.nv, alpha * alpha) + fgd_smith_lambda(c.nl, alpha * alpha));
        EXPECT_NEAR(lighting_visibility(c.nv, c.nl, alpha), g2 / (4.0f * c.nv * c.nl), 1e-4f) << c.nv << " " << c.nl;
    }
}

TEST(LightingModel, DiffuseOfAWhiteDielectricIsItsWeightOverPi) {
    // What the forward shader adds for albedo 1 over albedo 0 under a light.
    const float3 n = {0.0f, 1.0f, 0.0f}, v = normalize(float3{0.3f, 1.0f, 0.2f}), l = normalize(float3{-0.5f, 1.0f, 0.1f});
    const float2 fgd = fgd_integrate(dot(n, v), 0.7f);
    const float3 e = {2.0f, 3.0f, 4.0f};
    const float3 white = lighting_direct({1.0f, 1.0f, 1.0f}, 0.0f, 0.7f, fgd, n, v, l, e);
    const float3 black = lighting_direct({0.0f, 0.0f, 0.0f}, 0.0f, 0.7f, fgd, n, v, l, e);
    const float weight = 1.0f - (kLightingDielectricF0 * fgd.x + fgd.y);
    EXPECT_NEAR(white.y - black.y, 3.0f * dot(n, l) / kLightingPi * weight, 1e-5f);
    EXPECT_GT(weight, 0.8f);
    // Metals have no diffuse part, and nothing arrives from below.
    EXPECT_NEAR(lighting_diffuse_weight({1.0f, 1.0f, 1.0f}, 1.0f, fgd).x, 0.0f, 0.0f);
    EXPECT_EQ(lighting_direct({1.0f, 1.0f, 1.0f}, 0.0f, 0.7f, fgd, n, v, -l, e).y, 0.0f);
}

TEST(LightingModel, LightsFallOffAsDefined) {
    const float3 up = {0.0f, 1.0f, 0.0f};
    const float3 radiance = {4.0f, 4.0f, 4.0f};
    const LightingSample sun = lighting_light_sample(kGpuLightDirectional, radiance, up, {}, 0.0f, 0.0f, 0.0f, {5.0f, 0.0f, 0.0f});
    EXPECT_EQ(sun.irradiance.x, 4.0f);
    EXPECT_EQ(sun.direction.y, 1.0f);
    EXPECT_EQ(sun.distance, kLightingDirectionalDistance);

    struct {
        float range, distance, expected;
    } points[] = {{0.0f, 2.0f, 1.0f}, {0.0f, 4.0f, 0.25f}, {4.0f, 4.0f, 0.0f}, {8.0f, 4.0f, 0.25f * (1.0f - 1.0f / 16.0f) * (1.0f - 1.0f / 16.0f)}};
    for (const auto& p : points) {
        const LightingSample s =
            lighting_light_sample(kGpuLightPoint, radiance, {}, {0.0f, p.distance, 0.0f}, p.range, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f});
        EXPECT_NEAR(s.irradiance.x, p.expected, 1e-6f) << p.range << " " << p.distance;
        EXPECT_NEAR(s.distance, p.distance, 1e-6f);
        EXPECT_NEAR(s.direction.y, 1.0f, 1e-6f);
    }

    // A spot at 2 above the origin pointing down, cone 30 to 45 degrees.
    const float inner = kLightingPi / 6.0f, outer = kLightingPi / 4.0f;
    auto spot = [&](float x) {
        return lighting_light_sample(kGpuLightSpot, radiance, {0.0f, -1.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, 0.0f, inner, outer, {x, 0.0f, 0.0f})
            .irradiance.x;
    };
    EXPECT_NEAR(spot(0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(spot(2.0f * std::tan(0.5f)), 4.0f / (4.0f + 4.0f * std::tan(0.5f) * std::tan(0.5f)), 1e-5f);  // inside the inner cone
    EXPECT_EQ(spot(2.0f * std::tan(0.8f)), 0.0f);  // outside the outer cone
    const float between = spot(2.0f * std::tan(0.7f));
    EXPECT_GT(between, 0.0f);
    EXPECT_LT(between, 4.0f / (4.0f + 4.0f * std::tan(0.7f) * std::tan(0.7f)));
    // Area lights give nothing.
    EXPECT_EQ(lighting_light_sample(kGpuLightArea, radiance, up, {}, 0.0f, 0.0f, 0.0f, {}).irradiance.x, 0.0f);
}

// Triangles placed in float as the shaders place them (turned, scaled and
// moved), points on them from their first corner along the edges at random
// barycentrics: a ray leaving a point, along the normal or first back
// towards an eye, starts on the side it goes, clear of the triangle's exact
// plane by most of the offset and by no more than a few units of the float
// spacing of the scene's coordinates, near the origin and 10 km from it.
TEST(LightingModel, RaysLeaveASurfaceByTheFloatSpacingWhereverItStands) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f), share(0.0f, 1.0f);
    auto direction = [&] { return normalize(float3{signedUnit(random), signedUnit(random), signedUnit(random)}); };
    for (float distance : {0.0f, 60.0f, 1000.0f, 10000.0f}) {
        SCOPED_TRACE(::testing::Message() << distance << " m");
        const float3 translation = float3{0.8f, 0.36f, -0.48f} * distance + float3{0.3f, 0.1f, -0.2f};
        for (int i = 0; i < 2000; ++i) {
            // A rotation (Rodrigues' columns) and a scale per axis.
            const float3 axis = direction();
            const float angle = 3.0f * share(random), c = std::cos(angle), s = std::sin(angle);
            const float3 columns[3] = {float3{c + axis.x * axis.x * (1 - c), axis.y * axis.x * (1 - c) + axis.z * s, axis.z * axis.x * (1 - c) - axis.y * s},
                                       float3{axis.x * axis.y * (1 - c) - axis.z * s, c + axis.y * axis.y * (1 - c), axis.z * axis.y * (1 - c) + axis.x * s},
                                       float3{axis.x * axis.z * (1 - c) + axis.y * s, axis.y * axis.z * (1 - c) - axis.x * s, c + axis.z * axis.z * (1 - c)}};
            const float scale[3] = {0.002f + share(random), 0.002f + share(random), 0.002f + share(random)};
            float3 world[3];
            double exact[3][3];
            for (int k = 0; k < 3; ++k) {
                const float local[3] = {0.5f * signedUnit(random) * scale[0], 0.5f * signedUnit(random) * scale[1], 0.5f * signedUnit(random) * scale[2]};
                world[k] = columns[0] * local[0] + columns[1] * local[1] + columns[2] * local[2] + translation;
                const double t[3] = {translation.x, translation.y, translation.z};
                for (int a = 0; a < 3; ++a)
                    exact[k][a] = double((&columns[0].x)[a]) * local[0] + double((&columns[1].x)[a]) * local[1] +
                                  double((&columns[2].x)[a]) * local[2] + t[a];
            }
            const float3 face = cross(world[1] - world[0], world[2] - world[0]);
            if (length(face) < 1e-4f * length(world[1] - world[0]) * length(world[2] - world[0])) continue;  // a sliver
            const float3 n = normalize(face);
            double exactNormal[3] = {(exact[1][1] - exact[0][1]) * (exact[2][2] - exact[0][2]) - (exact[1][2] - exact[0][2]) * (exact[2][1] - exact[0][1]),
                                     (exact[1][2] - exact[0][2]) * (exact[2][0] - exact[0][0]) - (exact[1][0] - exact[0][0]) * (exact[2][2] - exact[0][2]),
                                     (exact[1][0] - exact[0][0]) * (exact[2][1] - exact[0][1]) - (exact[1][1] - exact[0][1]) * (exact[2][0] - exact[0][0])};
            const double norm = std::sqrt(exactNormal[0] * exactNormal[0] + exactNormal[1] * exactNormal[1] + exactNormal[2] * exactNormal[2]);
            float b1 = share(random), b2 = share(random);
            if (b1 + b2 > 1.0f) b1 = 1.0f - b1, b2 = 1.0f - b2;
            const float3 point = world[0] + (world[1] - world[0]) * b1 + (world[2] - world[0]) * b2;
            const float reach = lighting_triangle_reach(world[0], world[1], world[2], translation);
            const float offset = lighting_surface_offset(reach);
            // How far p stands off the exact plane on the side of n.
            auto clearance = [&](float3 p) {
                const double d[3] = {double(p.x) - exact[0][0], double(p.y) - exact[0][1], double(p.z) - exact[0][2]};
                return (d[0] * exactNormal[0] + d[1] * exactNormal[1] + d[2] * exactNormal[2]) / norm * (dot(face, n) >= 0.0f ? 1.0 : -1.0);
            };
            const float3 leaving = direction();
            const double side = dot(n, leaving) >= 0.0f ? 1.0 : -1.0;
            const float3 facing = n * float(side);
            const float3 eye = point + normalize(facing + direction() * 0.99f) * (0.05f + share(random));
            for (double cleared : {side * clearance(lighting_ray_origin(point, n, leaving, offset)),
                                   side * clearance(lighting_eye_ray_origin(point, eye, facing, offset))}) {
                ASSERT_GT(cleared, 0.5 * offset) << i;
                ASSERT_LT(cleared, 1.5 * offset) << i;
            }
            // A few units of the spacing of floats of the reach's size.
            ASSERT_LE(offset, kLightingOffsetUnits * (std::nextafter(reach, 2.0f * reach) - reach)) << i;
        }
    }
}

TEST(LightingModel, EnvironmentRotationTurnsAboutUp) {
    const float3 d = lighting_environment_direction({1.0f, 0.5f, 0.0f}, kLightingPi);
    EXPECT_NEAR(d.x, -1.0f, 1e-6f);
    EXPECT_NEAR(d.y, 0.5f, 1e-6f);
    EXPECT_NEAR(d.z, 0.0f, 1e-6f);
    const float3 q = lighting_environment_direction({1.0f, 0.0f, 0.0f}, kLightingPi / 2.0f);
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
}

TEST(SensorModel, ExposureIsSaturationBased) {
    struct {
        float iso, aperture, shutter, compensation, expected;
    } cases[] = {
        {100.0f, 1.0f, 1.2f, 0.0f, 1.0f},
        {120.0f, 1.0f, 1.0f, 1.0f, 2.0f},
        {120.0f, 2.0f, 1.0f, 0.0f, 0.25f},
        {32000.0f, 4.0f, 1.0f / 24.0f, 0.0f, 32000.0f / (24.0f * 120.0f * 16.0f)},  // the default profile
        {100.0f, 0.0f, 1.0f, -1.0f, 0.5f},                                          // no aperture: compensation only
    };
    for (const auto& c : cases)
        EXPECT_NEAR(sensor_exposure(c.iso, c.aperture, c.shutter, c.compensation), c.expected, 1e-6f) << c.iso << " " << c.aperture;
}

TEST(SensorModel, FrameRadiusAndVignette) {
    const float aspect = 16.0f / 9.0f;
    EXPECT_NEAR(sensor_frame_radius2({0.5f, 0.5f}, aspect), 0.0f, 1e-7f);
    EXPECT_NEAR(sensor_frame_radius2({1.0f, 0.0f}, aspect), 1.0f, 1e-6f);
    EXPECT_NEAR(sensor_distortion_u(0.0f), 0.5f / 256.0f, 1e-7f);
    EXPECT_NEAR(sensor_distortion_u(1.0f), 255.5f / 256.0f, 1e-7f);

    const float3 cyan = {0.8f, 1.0f, 1.0f};
    EXPECT_EQ(sensor_vignette(1.0f, 0.0f, -1.0f, 0.0f, cyan).x, 1.0f);   // no strength
    EXPECT_EQ(sensor_vignette(0.0f, 1.0f, -1.0f, 0.0f, cyan).x, 1.0f);   // the centre
    EXPECT_NEAR(sensor_vignette(1.0f, 0.5f, -1.0f, 0.0f, cyan).y, 0.5f, 1e-6f);  // fully occluded corner at half strength
    const float3 middle = sensor_vignette(0.5f, 1.0f, -1.0f, 0.0f, cyan);
    EXPECT_NEAR(middle.y, 0.5f, 1e-6f);
    EXPECT_LT(middle.x, middle.y);  // tinted towards cyan where it darkens
}

TEST(SensorModel, NoiseIsStandardNormalAndReproducible) {
    double sum = 0.0, squares = 0.0;
    const uint32_t n = 64;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const float3 z = sensor_normal3(x, y, 7u);
            for (float v : {z.x, z.y, z.z}) {
                sum += v;
                squares += double(v) * v;
            }
        }
    const double count = 3.0 * n * n;
    EXPECT_NEAR(sum / count, 0.0, 0.03);
    EXPECT_NEAR(squares / count, 1.0, 0.05);
    EXPECT_EQ(sensor_normal3(3, 4, 7).x, sensor_normal3(3, 4, 7).x);
    EXPECT_NE(sensor_normal3(3, 4, 7).x, sensor_normal3(3, 4, 8).x);
    EXPECT_EQ(sensor_noise_sigma(1.0f, 100.0f, 100.0f, 0.0f), 0.0f);
    EXPECT_NEAR(sensor_noise_sigma(0.99f, 400.0f, 100.0f, 1.0f), 2.0f * kSensorNoiseScale, 1e-6f);
}

TEST(ToneMapping, FixedPointsOfTheMappers) {
    // sRGB: linear 0.5 is stored as 188 of 255.
    EXPECT_EQ(std::lround(srgb_encode(0.5f) * 255.0f), 188);
    for (float x : {0.0f, 0.002f, 0.2f, 0.5f, 1.0f}) EXPECT_NEAR(srgb_decode(srgb_encode(x)), x, 1e-6f);

    EXPECT_EQ(tonemap_apply(kToneMapperOff, {0.5f, 2.0f, 0.0f}).y, 2.0f);
    EXPECT_EQ(tonemap_apply(kToneMapperReinhard, {1.0f, 3.0f, 0.0f}).x, 0.5f);
    EXPECT_EQ(tonemap_apply(kToneMapperReinhard, {1.0f, 3.0f, 0.0f}).y, 0.75f);

    // Neutral: linear below the knee after the toe offset, then compressed
    // below 1.
    EXPECT_NEAR(tonemap_neutral({0.5f, 0.5f, 0.5f}).x, 0.46f, 1e-6f);
    EXPECT_NEAR(tonemap_neutral({0.04f, 0.04f, 0.04f}).x, 0.04f * 0.04f * 6.25f, 1e-7f);
    float previous = 0.0f;
    for (float x = 0.05f; x < 50.0f; x *= 1.2f) {
        const float y = tonemap_neutral({x, x, x}).x;
        EXPECT_GT(y, previous) << x;
        EXPECT_LT(y, 1.0f) << x;
        previous = y;
    }

    // ACES: black stays black, grey stays grey, brighter is brighter and
    // nothing leaves [0, 1].
    EXPECT_EQ(tonemap_aces({0.0f, 0.0f, 0.0f}).x, 0.0f);
    previous = 0.0f;
    for (float x = 0.01f; x < 100.0f; x *= 1.5f) {
        const float3 y = tonemap_aces({x, x, x});
        EXPECT_NEAR(y.x, y.y, 2e-3f) << x;
        EXPECT_NEAR(y.z, y.y, 2e-3f) << x;
        EXPECT_GE(y.y, previous) << x;
        EXPECT_LE(y.y, 1.0f);
        previous = y.y;
    }
    EXPECT_GT(previous, 0.95f);

    // A table of n entries per side is read at entry i / (n - 1).
    EXPECT_NEAR(lut_coordinate({0.0f, 1.0f, 0.5f}, 33.0f).x, 0.5f / 33.0f, 1e-7f);
    EXPECT_NEAR(lut_coordinate({0.0f, 1.0f, 0.5f}, 33.0f).y, 32.5f / 33.0f, 1e-7f);
    EXPECT_NEAR(lut_coordinate({0.0f, 2.0f, 0.5f}, 33.0f).z, 16.5f / 33.0f, 1e-7f);
}

}  // namespace
}  // namespace vorn
