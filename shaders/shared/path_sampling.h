// How the path tracers sample the lighting model of lighting_shared.h:
// directions drawn in proportion to what the surface reflects, their
// densities for multiple importance sampling, and the frame they are drawn
// in. Written once for the shaders and their C++ twin.
//
// A bounce picks one of the model's two lobes and draws a direction from it:
//   specular  the visible normals of the GGX distribution seen from the
//             viewer (Heitz 2018), reflected: density D(h) G1(v) / (4 n.v);
//   diffuse   the cosine-weighted hemisphere: density n.l / pi.
// The specular lobe is picked with the share of its albedo, F0 A + B, in the
// sum of both lobes' albedos (the diffuse one is albedo x the diffuse
// weight), and the density of a direction is the mix of the two densities,
// whichever lobe drew it. The weight f cos / density of a drawn direction is
// then close to the surface's albedo, and 1 for a white furnace.
//
// Directions are unit vectors in world space; v points to the viewer and l
// to the light, both away from the surface.

#ifndef VORN_SHADERS_SHARED_PATH_SAMPLING_H
#define VORN_SHADERS_SHARED_PATH_SAMPLING_H

#include "shaders/shared/lighting_shared.h"

VORN_GPU_NAMESPACE_BEGIN

// An orthonormal frame with n as its z axis (Duff et al. 2017).
struct PathFrame {
    float3 t;
    float3 b;
    float3 n;
};

VORN_GPU_FUNCTION PathFrame path_frame(float3 n) {
    float s = n.z >= 0.0f ? 1.0f : -1.0f;
    float a = -1.0f / (s + n.z);
    float c = n.x * n.y * a;
    PathFrame f;
    f.t = float3(1.0f + s * n.x * n.x * a, s * c, -s * n.x);
    f.b = float3(c, s + n.y * n.y * a, -n.y);
    f.n = n;
    return f;
}

VORN_GPU_FUNCTION float3 path_to_world(PathFrame f, float3 v) { return f.t * v.x + f.b * v.y + f.n * v.z; }
VORN_GPU_FUNCTION float3 path_to_local(PathFrame f, float3 v) { return float3(dot(v, f.t), dot(v, f.b), dot(v, f.n)); }

VORN_GPU_FUNCTION float path_luminance(float3 c) { return c.x * 0.2126f + c.y * 0.7152f + c.z * 0.0722f; }

// Smith's masking of GGX for one direction at the given cosine.
VORN_GPU_FUNCTION float path_smith_g1(float cosine, float alpha) {
    float c2 = max(cosine * cosine, 1.0e-8f);
    float lambda = 0.5f * (sqrt(1.0f + alpha * alpha * (1.0f - c2) / c2) - 1.0f);
    return 1.0f / (1.0f + lambda);
}

// A visible normal of GGX for the local view v (v.z > 0) from u in [0, 1)^2.
VORN_GPU_FUNCTION float3 path_sample_visible_normal(float3 v, float alpha, float2 u) {
    float3 vh = normalize(float3(alpha * v.x, alpha * v.y, v.z));
    float lengthSquared = vh.x * vh.x + vh.y * vh.y;
    float3 t1 = lengthSquared > 0.0f ? float3(-vh.y, vh.x, 0.0f) * (1.0f / sqrt(lengthSquared)) : float3(1.0f, 0.0f, 0.0f);
    float3 t2 = cross(vh, t1);
    float r = sqrt(u.x);
    float phi = 2.0f * kLightingPi * u.y;
    float p1 = r * cos(phi);
    float p2 = r * sin(phi);
    float s = 0.5f * (1.0f + vh.z);
    p2 = (1.0f - s) * sqrt(max(1.0f - p1 * p1, 0.0f)) + s * p2;
    float3 nh = t1 * p1 + t2 * p2 + vh * sqrt(max(1.0f - p1 * p1 - p2 * p2, 0.0f));
    return normalize(float3(alpha * nh.x, alpha * nh.y, max(nh.z, 1.0e-6f)));
}

// The surface as the sampler sees it.
struct PathSurface {
    float3 albedo;
    float metalness;
    float roughness;  // perceptual
    float2 fgd;       // the FGD table at (n.v, roughness)
    float3 n;         // shading normal
};

VORN_GPU_FUNCTION float path_specular_probability(PathSurface s) {
    float3 f0 = lighting_f0(s.albedo, s.metalness);
    float specular = path_luminance(lighting_specular_albedo(f0, s.fgd));
    float diffuse = path_luminance(s.albedo * lighting_diffuse_weight(f0, s.metalness, s.fgd));
    float sum = specular + diffuse;
    return sum > 0.0f ? clamp(specular / sum, 0.0f, 1.0f) : 0.5f;
}

// The density of l for a surface seen from v, per unit solid angle.
VORN_GPU_FUNCTION float path_brdf_pdf(PathSurface s, float3 v, float3 l) {
    float nl = dot(s.n, l);
    if (nl <= 0.0f) return 0.0f;
    float nv = max(dot(s.n, v), kLightingMinCosine);
    float alpha = lighting_alpha(s.roughness);
    float3 h = normalize(v + l);
    float specular = lighting_ggx(max(dot(s.n, h), 0.0f), alpha) * path_smith_g1(nv, alpha) / (4.0f * nv);
    float diffuse = nl / kLightingPi;
    float p = path_specular_probability(s);
    return p * specular + (1.0f - p) * diffuse;
}

// f(v, l) n.l: the model's response to unit irradiance from l.
VORN_GPU_FUNCTION float3 path_brdf_cosine(PathSurface s, float3 v, float3 l) {
    return lighting_direct(s.albedo, s.metalness, s.roughness, s.fgd, s.n, v, l, float3(1.0f, 1.0f, 1.0f));
}

struct PathBrdfSample {
    float3 direction;
    float pdf;  // 0: no direction (the sample fell below the surface)
};

// u.x picks the lobe, (u.y, u.z) the direction in it.
VORN_GPU_FUNCTION PathBrdfSample path_sample_brdf(PathSurface s, float3 v, float3 u) {
    PathFrame frame = path_frame(s.n);
    float3 vLocal = path_to_local(frame, v);
    vLocal.z = max(vLocal.z, kLightingMinCosine);
    vLocal = normalize(vLocal);
    float3 l;
    if (u.x < path_specular_probability(s)) {
        float3 h = path_sample_visible_normal(vLocal, lighting_alpha(s.roughness), float2(u.y, u.z));
        float3 lLocal = h * (2.0f * dot(vLocal, h)) - vLocal;
        l = path_to_world(frame, lLocal);
    } else {
        float r = sqrt(u.y);
        float phi = 2.0f * kLightingPi * u.z;
        l = path_to_world(frame, float3(r * cos(phi), r * sin(phi), sqrt(max(1.0f - u.y, 0.0f))));
    }
    PathBrdfSample drawn;
    drawn.direction = normalize(l);
    drawn.pdf = path_brdf_pdf(s, v, drawn.direction);
    return drawn;
}

// The power heuristic (exponent 2) of two strategies' densities.
VORN_GPU_FUNCTION float path_mis_weight(float pdf, float otherPdf) {
    float a = pdf * pdf;
    float b = otherPdf * otherPdf;
    return a + b > 0.0f ? a / (a + b) : 0.0f;
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_PATH_SAMPLING_H
