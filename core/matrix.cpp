/*
 * Matrix arithmetic for the row-major float3x3 and float4x4 types. Products are built row by row
 * through the vector-times-matrix helpers, while the matrix-times-column forms dot each row with
 * v. Determinants expand along row 0 through one shared 3×3 formula. The inverses divide an
 * adjugate by the determinant, each with its own singularity test.
 */
#include "core/matrix.h"

#include <cmath>

#include "core/vector_math.h"

namespace vorn {

float4x4 float4x4_identity() {
    return {float4{1, 0, 0, 0}, float4{0, 1, 0, 0}, float4{0, 0, 1, 0}, float4{0, 0, 0, 1}};
}

float3x3 float3x3_identity() { return {float3{1, 0, 0}, float3{0, 1, 0}, float3{0, 0, 1}}; }

float4x4 float4x4_mul(const float4x4& a, const float4x4& b) {
    float4x4 r;
    // Row i of the product is row i of a taken as a row vector times b, which gives Σk
    // a[i][k]·b[k][j] in each column j.
    for (uint32_t i = 0; i < 4; ++i) r[i] = float4_mul_float4x4(a[i], b);
    return r;
}

float3x3 float3x3_mul(const float3x3& a, const float3x3& b) {
    float3x3 r;
    for (uint32_t i = 0; i < 3; ++i) r[i] = float3_mul_float3x3(a[i], b);
    return r;
}

float4 float4_mul_float4x4(float4 v, const float4x4& m) {
    return v.x * m[0] + v.y * m[1] + v.z * m[2] + v.w * m[3];
}

float3 float3_mul_float3x3(float3 v, const float3x3& m) { return v.x * m[0] + v.y * m[1] + v.z * m[2]; }

float4 float4x4_mul_float4(const float4x4& m, float4 v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v), dot(m[3], v)}; }

float3 float3x3_mul_float3(const float3x3& m, float3 v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

float4x4 float4x4_transpose(const float4x4& m) {
    float4x4 r;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) r[i][j] = m[j][i];
    return r;
}

float3x3 float3x3_transpose(const float3x3& m) {
    float3x3 r;
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) r[i][j] = m[j][i];
    return r;
}

namespace {

float determinant3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    // Arguments are the nine entries in row order, expanded along the first row; for the identity
    // this is 1·(1·1 - 0) = 1.
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

float float3x3_determinant(const float3x3& m) {
    return determinant3(m[0].x, m[0].y, m[0].z, m[1].x, m[1].y, m[1].z, m[2].x, m[2].y, m[2].z);
}

float float4x4_determinant(const float4x4& m) {
    // Minor of row 0, column j: rows 1-3 without column j.
    auto minor = [&](uint32_t j) {
        // c lists the three columns other than j in order; for j = 1 it is {0, 2, 3}.
        uint32_t c[3];
        for (uint32_t k = 0, n = 0; k < 4; ++k)
            if (k != j) c[n++] = k;
        return determinant3(m[1][c[0]], m[1][c[1]], m[1][c[2]], m[2][c[0]], m[2][c[1]], m[2][c[2]], m[3][c[0]], m[3][c[1]],
                            m[3][c[2]]);
    };
    // Signs alternate +, -, +, - along row 0.
    return m[0].x * minor(0) - m[0].y * minor(1) + m[0].z * minor(2) - m[0].w * minor(3);
}

float4x4 float4x4_inverse(const float4x4& m) {
    const float a00 = m[0].x, a01 = m[0].y, a02 = m[0].z, a03 = m[0].w;
    const float a10 = m[1].x, a11 = m[1].y, a12 = m[1].z, a13 = m[1].w;
    const float a20 = m[2].x, a21 = m[2].y, a22 = m[2].z, a23 = m[2].w;
    const float a30 = m[3].x, a31 = m[3].y, a32 = m[3].z, a33 = m[3].w;

    // 2×2 sub-determinants of rows 0-1 (s) and rows 2-3 (c).
    const float s0 = a00 * a11 - a10 * a01;
    const float s1 = a00 * a12 - a10 * a02;
    const float s2 = a00 * a13 - a10 * a03;
    const float s3 = a01 * a12 - a11 * a02;
    const float s4 = a01 * a13 - a11 * a03;
    const float s5 = a02 * a13 - a12 * a03;
    const float c0 = a20 * a31 - a30 * a21;
    const float c1 = a20 * a32 - a30 * a22;
    const float c2 = a20 * a33 - a30 * a23;
    const float c3 = a21 * a32 - a31 * a22;
    const float c4 = a21 * a33 - a31 * a23;
    const float c5 = a22 * a33 - a32 * a23;

    // Expansion by complementary 2×2 minors of rows 0-1 and rows 2-3; for the identity only s0 and
    // c5 are nonzero, both 1, so det = 1.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Only an exactly zero determinant returns the all-zero matrix.
    if (det == 0.0f) return float4x4{};

    // Each entry is a cofactor already transposed into place: r[0][0] = a11·c5 - a12·c4 + a13·c3
    // is the minor of a00.
    float4x4 r = {
        float4{a11 * c5 - a12 * c4 + a13 * c3, -a01 * c5 + a02 * c4 - a03 * c3, a31 * s5 - a32 * s4 + a33 * s3,
               -a21 * s5 + a22 * s4 - a23 * s3},
        float4{-a10 * c5 + a12 * c2 - a13 * c1, a00 * c5 - a02 * c2 + a03 * c1, -a30 * s5 + a32 * s2 - a33 * s1,
               a20 * s5 - a22 * s2 + a23 * s1},
        float4{a10 * c4 - a11 * c2 + a13 * c0, -a00 * c4 + a01 * c2 - a03 * c0, a30 * s4 - a31 * s2 + a33 * s0,
               -a20 * s4 + a21 * s2 - a23 * s0},
        float4{-a10 * c3 + a11 * c1 - a12 * c0, a00 * c3 - a01 * c1 + a02 * c0, -a30 * s3 + a31 * s1 - a32 * s0,
               a20 * s3 - a21 * s1 + a22 * s0},
    };
    for (uint32_t i = 0; i < 4; ++i) r[i] = r[i] / det;
    return r;
}

float3x3 float3x3_inverse(const float3x3& m) {
    // Cofactors C[i][j]; the inverse is their transpose over the determinant.
    float3x3 cof = {
        float3{m[1].y * m[2].z - m[1].z * m[2].y, m[1].z * m[2].x - m[1].x * m[2].z, m[1].x * m[2].y - m[1].y * m[2].x},
        float3{m[0].z * m[2].y - m[0].y * m[2].z, m[0].x * m[2].z - m[0].z * m[2].x, m[0].y * m[2].x - m[0].x * m[2].y},
        float3{m[0].y * m[1].z - m[0].z * m[1].y, m[0].z * m[1].x - m[0].x * m[1].z, m[0].x * m[1].y - m[0].y * m[1].x},
    };
    const float det = float3x3_determinant(m);
    // The tolerance is 2^-24, unlike the exact zero test in the 4×4 inverse.
    if (std::fabs(det) < 5.9604645e-8f) return float3x3{};
    // Transposing the cofactors gives the adjugate. For diag(2, 4, 8), det is 64 and the cofactors
    // are diag(32, 16, 8), so the inverse is diag(0.5, 0.25, 0.125).
    float3x3 r = float3x3_transpose(cof);
    for (uint32_t i = 0; i < 3; ++i) r[i] = r[i] / det;
    return r;
}

}  // namespace vorn
