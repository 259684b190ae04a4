/*
 * Checks evaluate_sh, which adds 0.5 to the sum of RGB spherical-harmonic coefficients weighted by
 * the basis for a direction. The tests check that each degree reads only its first (degree + 1)²
 * coefficients, compare every basis function with tabulated values at four directions, and check
 * that a degree above 3 logs one error and evaluates as degree 3. A CaptureLogger in each test
 * records log lines, so tests can also assert that nothing was logged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/spherical_harmonics.h"
#include "core/vector_math.h"
#include "tests/support/capture_logger.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

// The exact text expected in the single error logged for degree 7.
constexpr const char* kUnsupportedDegree = "Spherical Harmonics: Unsupported SH degree for evaluation.";

struct Coefficients {
    // Sixteen zeroed RGB coefficients, enough for bands 0 to 3 (1 + 3 + 5 + 7).
    float3 c[16] = {};
};

TEST(SphericalHarmonics, DegreeZeroEvaluatesTheConstantBand) {
    test::CaptureLogger capture;
    Coefficients k;
    const float3 dir{0, 0, 1};
    // Zero coefficients are mid-grey, not black.
    EXPECT_EQ(evaluate_sh(k.c, 0, dir), (float3{0.5f, 0.5f, 0.5f}));
    k.c[0] = {1, -1, 2};
    // Each channel is 0.5 plus 0.2820948 times c0, the constant-band value that every direction in
    // the table below shares.
    EXPECT_TRUE(test::near(evaluate_sh(k.c, 0, dir), {0.5f + 0.2820948f, 0.5f - 0.2820948f, 0.5f + 2 * 0.2820948f}, 1e-7f));
    // Only c0 is read.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Any read of these NaNs would make the sum NaN, so a finite match shows only c0 is read; the
    // new direction shows the band is independent of direction.
    for (uint32_t i = 1; i < 16; ++i) k.c[i] = {nan, nan, nan};
    EXPECT_TRUE(test::near(evaluate_sh(k.c, 0, {1, 0, 0}), {0.5f + 0.2820948f, 0.5f - 0.2820948f, 0.5f + 2 * 0.2820948f}, 1e-7f));
    EXPECT_TRUE(capture.lines.empty()) << capture.dump();
}

TEST(SphericalHarmonics, LowerDegreesReadOnlyTheirCoefficients) {
    test::CaptureLogger capture;
    Coefficients k;
    const float3 dir = normalize(float3{1, 2, 3});
    EXPECT_EQ(evaluate_sh(k.c, 1, dir), (float3{0.5f, 0.5f, 0.5f}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Degree 1 reads c0 to c3, so NaNs from c4 onward would spoil the result if read.
    for (uint32_t i = 4; i < 16; ++i) k.c[i] = {nan, nan, nan};
    k.c[2] = {1, 1, 1};
    // With only c2 set, the result is 0.5 plus its basis value, 0.48860252 times z.
    EXPECT_TRUE(test::near(evaluate_sh(k.c, 1, dir), float3{0.5f, 0.5f, 0.5f} + 0.48860252f * dir.z * k.c[2], 1e-6f));
    // NaNs remain in c9 to c15, so a finite degree-2 result shows exactly nine coefficients are
    // read.
    for (uint32_t i = 4; i < 9; ++i) k.c[i] = {0, 0, 0};
    const float3 degree2 = evaluate_sh(k.c, 2, dir);
    EXPECT_TRUE(std::isfinite(degree2.x) && std::isfinite(degree2.y) && std::isfinite(degree2.z));
    EXPECT_TRUE(capture.lines.empty()) << capture.dump();
}

TEST(SphericalHarmonics, EachBasisFunction) {
    // Basis values at the unit diagonal (1, 1, 1) / √3 and at +x and +y.
    const float d = 1.0f / std::sqrt(3.0f);
    // Expected value of each of the 16 basis functions at this direction.
    struct Direction {
        float3 dir;
        float basis[16];
    } directions[] = {
        {{d, d, d},
         {0.2820948f, -0.2820948f, 0.2820948f, -0.2820948f, 0.3641828f, -0.3641828f, 0, -0.3641828f, 0, -0.2271079f,
          0.5562984f, -0.175917f, -0.2872713f, -0.175917f, 0, 0.2271079f}},
        {{1, 0, 0},
         {0.2820948f, 0, 0, -0.48860252f, 0, 0, -0.31539157f, 0, 0.54627424f, 0, 0, 0, 0, 0.4570458f, 0, -0.5900436f}},
        {{0, 1, 0},
         {0.2820948f, -0.48860252f, 0, 0, 0, 0, -0.31539157f, 0, -0.54627424f, 0.5900436f, 0, 0.4570458f, 0, 0, 0, 0}},
        {{0, 0, 1},
         {0.2820948f, 0, 0.48860252f, 0, 0, 0, 0.63078314f, 0, 0, 0, 0, 0, 0.74635268f, 0, 0, 0}},
    };
    const float3 weight{1, 2, -1};
    for (const Direction& dir : directions) {
        for (uint32_t i = 0; i < 16; ++i) {
            Coefficients k;
            // One coefficient at a time, so each check isolates one basis function; at +z,
            // coefficient 2 gives (0.9886, 1.4772, 0.0114).
            k.c[i] = weight;
            const float3 expected = float3{0.5f, 0.5f, 0.5f} + dir.basis[i] * weight;
            EXPECT_TRUE(test::near(evaluate_sh(k.c, 3, dir.dir), expected, 2e-6f)) << "coefficient " << i;
        }
    }
}

TEST(SphericalHarmonics, DegreeAboveThreeLogsOnceAndEvaluatesSixteen) {
    Coefficients k;
    for (uint32_t i = 0; i < 16; ++i) k.c[i] = {0.1f * float(i), -0.05f * float(i), 0.02f};
    const float3 dir = normalize(float3{-0.3f, 0.5f, 0.8f});
    float3 degree3, degree7;
    {
        // Degree 3 is computed in its own scope, which shows it logs nothing and gives the
        // reference value.
        test::CaptureLogger capture;
        degree3 = evaluate_sh(k.c, 3, dir);
        EXPECT_TRUE(capture.lines.empty());
    }
    test::CaptureLogger capture;
    degree7 = evaluate_sh(k.c, 7, dir);
    ASSERT_EQ(capture.lines.size(), 1u) << capture.dump();
    EXPECT_EQ(capture.lines[0].message, kUnsupportedDegree);
    EXPECT_EQ(capture.lines[0].tag, kAssertTag);
    EXPECT_EQ(capture.lines[0].level, uint32_t(ELogLevel::Error));
    // Degree 7 reads the same 16 coefficients, so it matches degree 3 exactly.
    EXPECT_EQ(degree7, degree3);
}

}  // namespace
}  // namespace vorn
