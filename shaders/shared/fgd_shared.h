// The pre-integrated FGD table "_FGDTexture": the split-sum factors of GGX
// specular reflection, computed once at start-up by built-in shader 0 into a
// 64 x 64 RG16F texture, and what every shader that reads it agrees on.
// Written once for the GPU and for its C++ twin (the tests integrate the
// same definition on the CPU).
//
// Definition. For a view at cosine c = N.V to the normal and a perceptual
// roughness r (GGX alpha = r^2), with the height-correlated Smith masking
// G2(V, L) and Schlick's Fresnel F = F0 + (1 - F0) (1 - V.H)^5, the
// directional albedo of the specular lobe is
//     integral of f(V, L) (N.L) dL = F0 * A + B
//     A = integral of D G2 / (4 c) (1 - (1 - V.H)^5) over L
//     B = integral of D G2 / (4 c) (1 - V.H)^5 over L
// The texture holds A in red ("scale") and B in green ("bias"), so a shader
// lights with (F0 * fgd.x + fgd.y) times the prefiltered radiance.
// A + B <= 1 for every texel: it is the lobe's albedo without Fresnel.
//
// Parameterisation. Texel (x, y) holds c = x / 63 (no less than
// kFgdMinCosine, where the integrand is defined) and r = y / 63: the first
// and last texel centres sit exactly on c = 0 and 1, r = 0 and 1, so a
// linear lookup at fgd_uv(c, r) is exact at the ends. Row 0 is the
// smoothest; at c = 1, r = 0 the texel is (1, 0).
//
// Estimation. Each texel averages kFgdSamples samples of the visible-normal
// distribution (Heitz 2018), whose weight G2 / G1(V) is at most 1, so the
// estimate never exceeds 1 either; the sample points are a Hammersley set,
// the same for every texel, so the table is deterministic.

#ifndef VORN_SHADERS_SHARED_FGD_SHARED_H
#define VORN_SHADERS_SHARED_FGD_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kFgdSize) = 64u;
VORN_GPU_CONSTANT(uint, kFgdSamples) = 1024u;
VORN_GPU_CONSTANT(float, kFgdMinCosine) = 1.0f / 1024.0f;
VORN_GPU_CONSTANT(float, kFgdPi) = 3.14159265358979f;

VORN_GPU_FUNCTION float fgd_texel_cosine(uint x) { return max(float(x) / float(kFgdSize - 1u), kFgdMinCosine); }
VORN_GPU_FUNCTION float fgd_texel_roughness(uint y) { return float(y) / float(kFgdSize - 1u); }

// Where a linear lookup of (N.V, perceptual roughness) samples the texture.
VORN_GPU_FUNCTION float2 fgd_uv(float cosine, float perceptualRoughness) {
    float scale = float(kFgdSize - 1u) / float(kFgdSize);
    float offset = 0.5f / float(kFgdSize);
    return float2(clamp(cosine, 0.0f, 1.0f) * scale + offset, clamp(perceptualRoughness, 0.0f, 1.0f) * scale + offset);
}

// Van der Corput: the bits of i mirrored about the binary point.
VORN_GPU_FUNCTION float fgd_radical_inverse(uint i) {
    uint v = i;
    v = ((v >> 1u) & 0x55555555u) | ((v & 0x55555555u) << 1u);
    v = ((v >> 2u) & 0x33333333u) | ((v & 0x33333333u) << 2u);
    v = ((v >> 4u) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4u);
    v = ((v >> 8u) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8u);
    v = (v >> 16u) | (v << 16u);
    return float(v) * 2.3283064365386963e-10f;
}

// The Smith Lambda of GGX for a direction at the given cosine to the normal.
VORN_GPU_FUNCTION float fgd_smith_lambda(float cosine, float alpha2) {
    float c2 = cosine * cosine;
    return 0.5f * (sqrt(1.0f + alpha2 * (1.0f - c2) / c2) - 1.0f);
}

// (A, B) of one view cosine and perceptual roughness. The frame has the
// normal on +z and the view in the xz plane.
VORN_GPU_FUNCTION float2 fgd_integrate(float cosine, float perceptualRoughness) {
    float alpha = perceptualRoughness * perceptualRoughness;
    float alpha2 = alpha * alpha;
    float vx = sqrt(max(1.0f - cosine * cosine, 0.0f));
    float vz = cosine;
    float lambdaV = fgd_smith_lambda(vz, alpha2);

    // The view stretched into the hemisphere configuration of alpha 1, and
    // an orthonormal frame around it (the view has no y, so T1 is +y).
    float sx = alpha * vx;
    float sLength = sqrt(sx * sx + vz * vz);
    float hx = sx / sLength;
    float hz = vz / sLength;
    float s = 0.5f * (1.0f + hz);

    // The lobe's albedo and its Fresnel share; the scale is their
    // difference, so that scale + bias stays at most 1 in floating point too
    // (each weight is at most 1 and kFgdSamples is a power of two).
    float albedo = 0.0f;
    float bias = 0.0f;
    for (uint i = 0u; i < kFgdSamples; ++i) {
        float u1 = (float(i) + 0.5f) / float(kFgdSamples);
        float u2 = fgd_radical_inverse(i);
        // A point of the unit disk, warped onto the projected visible half.
        float radius = sqrt(u1);
        float phi = 2.0f * kFgdPi * u2;
        float t1 = radius * cos(phi);
        float t2 = radius * sin(phi);
        t2 = (1.0f - s) * sqrt(max(1.0f - t1 * t1, 0.0f)) + s * t2;
        float tn = sqrt(max(1.0f - t1 * t1 - t2 * t2, 0.0f));
        // T1 = (0, 1, 0), T2 = cross(Vh, T1) = (-hz, 0, hx), then back to
        // the ellipsoid: the microfacet normal H.
        float nx = t2 * -hz + tn * hx;
        float ny = t1;
        float nz = t2 * hx + tn * hz;
        float mx = alpha * nx;
        float my = alpha * ny;
        float mz = max(nz, 0.0f);
        float mLength = sqrt(mx * mx + my * my + mz * mz);
        if (mLength <= 0.0f) continue;
        mx /= mLength;
        my /= mLength;
        mz /= mLength;

        float vh = vx * mx + vz * mz;
        // L = reflect(-V, H).
        float lz = 2.0f * vh * mz - vz;
        if (lz <= 0.0f || vh <= 0.0f) continue;
        float weight = (1.0f + lambdaV) / (1.0f + lambdaV + fgd_smith_lambda(lz, alpha2));
        float f = 1.0f - vh;
        float f2 = f * f;
        float fresnel = f2 * f2 * f;
        albedo += weight;
        bias += fresnel * weight;
    }
    albedo /= float(kFgdSamples);
    bias /= float(kFgdSamples);
    return float2(max(albedo - bias, 0.0f), bias);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_FGD_SHARED_H
