// How the forward shader lights a surface, once for GLSL and its C++ twin.
//
// Surface. Linear albedo, metalness and perceptual roughness r from the
// material (GGX alpha = r^2, no less than kLightingMinAlpha so that a mirror
// still has a finite highlight). Reflectance at normal incidence F0 is
// kLightingDielectricF0 for dielectrics and the albedo for metals, mixed by
// metalness.
//
// BRDF. f = diffuse + specular:
//   specular = D(h) V(l, v) F(v.h): GGX distribution, height-correlated
//              Smith visibility (G2 / (4 n.l n.v)), Schlick's Fresnel;
//   diffuse  = albedo / pi times the diffuse weight
//              (1 - metalness) (1 - (F0 A + B)),
// with (A, B) the pre-integrated FGD table at (n.v, r) (fgd_shared.h):
// light the specular lobe reflects, integrated over the hemisphere, is not
// also scattered diffusely.
//
// Lights (the GPULight record, scene_records.h). A light gives the surface
// a direction l towards it and the irradiance E it delivers to a plane
// facing it; the surface then receives f E (n.l) towards the viewer.
//   directional: l is the record's direction (stored towards the light),
//                E its radiance field (colour times intensity);
//   point:       E = radiance / d^2, smoothly windowed to 0 at its range
//                ((1 - (d / range)^4)^2, no window for a range of 0);
//   spot:        the point light times ((cos - cos outer) / (cos inner -
//                cos outer))^2, clamped to [0, 1], with cos the angle
//                between the spot's direction and the way to the surface;
//   area and unknown types: no light.
//
// Shadows. A light whose record has the shadow bit is tested with a ray
// query on "_RTAS" from the surface point, moved off the triangle's plane by
// lighting_surface_offset, back towards the eye first
// (lighting_eye_ray_origin), towards the light: up to the light's distance,
// or kLightingDirectionalDistance for a directional light. Any hit leaves
// the surface without that light. Where a raster pass's point may lie
// behind another surface, it is taken where the pixel's camera ray meets
// the surface in front (eye_surface.glsl).
//
// Environment (the active GPUEnvLight, envmap_shared.h). Directions are
// turned by the light's rotation about +Y before the maps are read
// (lighting_environment_direction). Diffuse: albedo / pi times the
// diffuse weight times the SH irradiance at the normal; specular: the
// prefiltered map at the reflected view direction and the roughness's level
// times (F0 A + B). Both times intensity and tint, and times the material's
// ambient occlusion.

#ifndef VORN_SHADERS_SHARED_LIGHTING_SHARED_H
#define VORN_SHADERS_SHARED_LIGHTING_SHARED_H

#include "shaders/shared/gpu_maths.h"
#include "shaders/shared/scene_records.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(float, kLightingPi) = 3.14159265358979f;
VORN_GPU_CONSTANT(float, kLightingDielectricF0) = 0.04f;
VORN_GPU_CONSTANT(float, kLightingMinAlpha) = 0.002f;
VORN_GPU_CONSTANT(float, kLightingMinCosine) = 1.0e-4f;
VORN_GPU_CONSTANT(float, kLightingDirectionalDistance) = 1.0e6f;

VORN_GPU_FUNCTION float lighting_alpha(float perceptualRoughness) {
    return max(perceptualRoughness * perceptualRoughness, kLightingMinAlpha);
}

VORN_GPU_FUNCTION float3 lighting_f0(float3 albedo, float metalness) {
    return mix(float3(kLightingDielectricF0, kLightingDielectricF0, kLightingDielectricF0), albedo, metalness);
}

VORN_GPU_FUNCTION float lighting_ggx(float nh, float alpha) {
    float a2 = alpha * alpha;
    float d = nh * nh * (a2 - 1.0f) + 1.0f;
    return a2 / (kLightingPi * d * d);
}

// G2 / (4 n.l n.v), height-correlated.
VORN_GPU_FUNCTION float lighting_visibility(float nv, float nl, float alpha) {
    float a2 = alpha * alpha;
    float lambdaV = nl * sqrt(nv * nv * (1.0f - a2) + a2);
    float lambdaL = nv * sqrt(nl * nl * (1.0f - a2) + a2);
    return 0.5f / (lambdaV + lambdaL);
}

VORN_GPU_FUNCTION float3 lighting_fresnel(float3 f0, float vh) {
    float f = 1.0f - clamp(vh, 0.0f, 1.0f);
    float f2 = f * f;
    float f5 = f2 * f2 * f;
    return f0 + (float3(1.0f, 1.0f, 1.0f) - f0) * f5;
}

// The albedo of the specular lobe, F0 A + B.
VORN_GPU_FUNCTION float3 lighting_specular_albedo(float3 f0, float2 fgd) {
    return f0 * fgd.x + float3(fgd.y, fgd.y, fgd.y);
}

VORN_GPU_FUNCTION float3 lighting_diffuse_weight(float3 f0, float metalness, float2 fgd) {
    return (float3(1.0f, 1.0f, 1.0f) - lighting_specular_albedo(f0, fgd)) * (1.0f - metalness);
}

// Radiance towards v from irradiance E arriving along l (all unit vectors).
VORN_GPU_FUNCTION float3 lighting_direct(float3 albedo, float metalness, float perceptualRoughness, float2 fgd, float3 n, float3 v,
                                         float3 l, float3 irradiance) {
    float nl = dot(n, l);
    if (nl <= 0.0f) return float3(0.0f, 0.0f, 0.0f);
    float nv = max(dot(n, v), kLightingMinCosine);
    float3 h = normalize(v + l);
    float alpha = lighting_alpha(perceptualRoughness);
    float3 f0 = lighting_f0(albedo, metalness);
    float3 specular = lighting_fresnel(f0, dot(v, h)) * (lighting_ggx(max(dot(n, h), 0.0f), alpha) * lighting_visibility(nv, nl, alpha));
    float3 diffuse = albedo * lighting_diffuse_weight(f0, metalness, fgd) * (1.0f / kLightingPi);
    return (diffuse + specular) * irradiance * nl;
}

// What one analytic light delivers to a point.
struct LightingSample {
    float3 direction;   // unit, towards the light
    float3 irradiance;  // on a plane facing the light
    float distance;     // how far a shadow ray goes
};

VORN_GPU_FUNCTION float lighting_range_window(float distance, float range) {
    if (range <= 0.0f) return 1.0f;
    float ratio = distance / range;
    float ratio2 = ratio * ratio;
    float w = clamp(1.0f - ratio2 * ratio2, 0.0f, 1.0f);
    return w * w;
}

VORN_GPU_FUNCTION float lighting_spot_cone(float cosine, float innerAngle, float outerAngle) {
    float cosOuter = cos(outerAngle);
    float t = clamp((cosine - cosOuter) / max(cos(innerAngle) - cosOuter, 1.0e-4f), 0.0f, 1.0f);
    return t * t;
}

// A record's fields: type, radiance, direction, position, range and the spot
// angles in radians.
VORN_GPU_FUNCTION LightingSample lighting_light_sample(uint type, float3 radiance, float3 direction, float3 position, float range,
                                                       float innerAngle, float outerAngle, float3 point) {
    LightingSample s;
    s.direction = float3(0.0f, 1.0f, 0.0f);
    s.irradiance = float3(0.0f, 0.0f, 0.0f);
    s.distance = 0.0f;
    if (type == kGpuLightDirectional) {
        s.direction = direction;
        s.irradiance = radiance;
        s.distance = kLightingDirectionalDistance;
    } else if (type == kGpuLightPoint || type == kGpuLightSpot) {
        float3 toLight = position - point;
        float d2 = max(dot(toLight, toLight), 1.0e-8f);
        float d = sqrt(d2);
        s.direction = toLight * (1.0f / d);
        s.distance = d;
        float falloff = lighting_range_window(d, range) / d2;
        if (type == kGpuLightSpot) falloff *= lighting_spot_cone(-dot(s.direction, direction), innerAngle, outerAngle);
        s.irradiance = radiance * falloff;
    }
    return s;
}

// How far rays leaving a surface start off it. The point, computed from its
// triangle's corners in world space, the triangle as the ray traversal sees
// it, and a ray's origin taken into the space of the triangle's instance
// each carry rounding errors of a unit or two in the last place of the
// largest coordinate that went into them: the reach of the point, its
// corners and its instance's translation. Rays start kLightingOffsetUnits
// of those units off the triangle's plane: clear of their own triangle
// wherever the scene stands, yet a fixed share of the float spacing there
// (0.4 mm 1 km from the origin, 0.02 mm at 60 m, 0.7 um at 1 m), so that
// small parts and narrow gaps are lit alike near the origin and far from it.
// Reaches below kLightingMinReach count as that: an offset never vanishes.
VORN_GPU_CONSTANT(float, kLightingOffsetUnits) = 6.0f;
VORN_GPU_CONSTANT(float, kLightingMinReach) = 1.0f / 64.0f;

VORN_GPU_FUNCTION float lighting_reach(float3 p) { return max(abs(p.x), max(abs(p.y), abs(p.z))); }

// The reach of the points of a triangle: its corners and its instance's
// translation, all in world space.
VORN_GPU_FUNCTION float lighting_triangle_reach(float3 p0, float3 p1, float3 p2, float3 translation) {
    return max(max(lighting_reach(p0), lighting_reach(p1)), max(lighting_reach(p2), lighting_reach(translation)));
}

// kLightingOffsetUnits units in the last place of a float of magnitude
// reach, counted at the power of two at or below it (its exponent bits
// alone), where a unit is 2^-23 of it.
VORN_GPU_FUNCTION float lighting_surface_offset(float reach) {
    float power = uintBitsToFloat(floatBitsToUint(max(reach, kLightingMinReach)) & 0x7F800000u);
    return power * (kLightingOffsetUnits / 8388608.0f);
}

// Where a ray leaving a surface point towards direction starts: offset off
// the triangle's plane (faceNormal, either side) on the side it goes.
VORN_GPU_FUNCTION float3 lighting_ray_origin(float3 point, float3 faceNormal, float3 direction, float offset) {
    float side = dot(faceNormal, direction) >= 0.0f ? 1.0f : -1.0f;
    return point + faceNormal * (side * offset);
}

// Where rays leave a surface point the eye sees (facing: the geometric
// normal on the eye's side): back along the eye's ray by the offset, never
// more than half way to the eye, then along the normal by what that leaves
// short of standing offset off the triangle's plane. The stretch between the
// eye and the point is free space, so the move towards the eye keeps the
// origin out of every other surface however close one comes, where a move
// along the normal alone can take a point where two surfaces meet inside,
// or behind, the other one and block every ray from it; the rest along the
// normal, at grazing views, is below the offset, a few units of the float
// spacing. Going no farther back keeps shadows where they fall: along a
// grazing view into a narrow gap, a longer way back would leave the gap
// before the rays start, and light what it keeps in shadow.
VORN_GPU_FUNCTION float3 lighting_eye_ray_origin(float3 point, float3 eye, float3 facing, float offset) {
    float3 toEye = eye - point;
    float distance = sqrt(dot(toEye, toEye));
    float3 v = distance > 0.0f ? toEye * (1.0f / distance) : facing;
    float back = min(offset, 0.5f * distance);
    float rest = max(offset - back * dot(facing, v), 0.0f);
    return point + v * back + facing * rest;
}

// A world direction as the environment's maps store it: turned by -rotation
// about +Y, so that a map rotated by a quarter turn shows what lay a quarter
// turn clockwise (seen from above) before.
VORN_GPU_FUNCTION float3 lighting_environment_direction(float3 d, float rotation) {
    float c = cos(rotation);
    float s = sin(rotation);
    return float3(c * d.x - s * d.z, d.y, s * d.x + c * d.z);
}

// Radiance towards the viewer from the environment, given the SH irradiance
// at the normal and the prefiltered radiance along the reflection (both
// already times intensity and tint).
VORN_GPU_FUNCTION float3 lighting_environment(float3 albedo, float metalness, float2 fgd, float3 irradiance, float3 prefiltered) {
    float3 f0 = lighting_f0(albedo, metalness);
    return albedo * lighting_diffuse_weight(f0, metalness, fgd) * irradiance * (1.0f / kLightingPi) +
           prefiltered * lighting_specular_albedo(f0, fgd);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_LIGHTING_SHARED_H
