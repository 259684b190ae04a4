/*
 * Evaluates view-dependent colour from real spherical harmonic coefficients. Bands are added one
 * degree at a time, and the function returns as soon as the requested degree is reached.
 */
#include "core/spherical_harmonics.h"

#include "core/log.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

// Single-precision normalisation factors of the real spherical harmonics.
constexpr float kSh0 = 0.2820948f;
constexpr float kSh1 = 0.48860252f;
constexpr float kSh2[] = {1.0925485f, -1.0925485f, 0.31539157f, -1.0925485f, 0.54627424f};
constexpr float kSh3[] = {-0.5900436f, 2.8906114f, -0.4570458f, 0.37317634f, -0.4570458f, 1.4453057f, -0.5900436f};

}  // namespace

float3 evaluate_sh(const float3* c, uint32_t degree, float3 dir) {
    if (!VORN_ASSERT_MSG(degree <= 3, "Spherical Harmonics: Unsupported SH degree for evaluation.")) degree = 3;

    const float x = dir.x, y = dir.y, z = dir.z;
    // Band 0 does not depend on direction: c0 = (1, 1, 1) gives about 0.782 per channel, and c0 =
    // 0 gives 0.5 grey.
    float3 result = float3{0.5f, 0.5f, 0.5f} + kSh0 * c[0];
    if (degree == 0) return result;

    // The degree-1 terms read y, z, x with signs −, +, −, so c[1..3] must be stored in that order.
    result = result - kSh1 * y * c[1] + kSh1 * z * c[2] - kSh1 * x * c[3];
    if (degree == 1) return result;

    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, yz = y * z, xz = x * z;
    // Degree d reads c[0] through c[(d + 1)² − 1], so degree 2 reads nine coefficients and degree
    // 3 reads sixteen.
    result = result + kSh2[0] * xy * c[4] + kSh2[1] * yz * c[5] + kSh2[2] * (2.0f * zz - xx - yy) * c[6] +
             kSh2[3] * xz * c[7] + kSh2[4] * (xx - yy) * c[8];
    if (degree == 2) return result;

    result = result + kSh3[0] * y * (3.0f * xx - yy) * c[9] + kSh3[1] * xy * z * c[10] +
             kSh3[2] * y * (4.0f * zz - xx - yy) * c[11] + kSh3[3] * z * (2.0f * zz - 3.0f * xx - 3.0f * yy) * c[12] +
             kSh3[4] * x * (4.0f * zz - xx - yy) * c[13] + kSh3[5] * z * (xx - yy) * c[14] +
             kSh3[6] * x * (xx - 3.0f * yy) * c[15];
    return result;
}

}  // namespace vorn
