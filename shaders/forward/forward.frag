#version 460
// The forward pass of one batch (VORN_BATCH 0-3): the surface lit by the
// scene's analytic lights, with ray-query shadows on "_RTAS", and by the
// active environment (lighting_shared.h), plus its emission. Clipped
// batches discard what the alpha test cuts.

#extension GL_EXT_ray_query : require
#extension GL_EXT_samplerless_texture_functions : require

// The light records are decoded by scene_records.h, which the raster
// include brings in: their buffers come first.
layout(set = 0, binding = 10) readonly buffer _LightBuffer { uint words[]; } lightBuffer;
layout(set = 0, binding = 11) readonly buffer _EnvMapDataBuffer { uint words[]; } envLights;
#define VORN_LIGHT_WORD(i) lightBuffer.words[i]
#define VORN_ENV_LIGHT_WORD(i) envLights.words[i]

#include "shaders/raster/meshlet_raster.glsl"
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/lighting_shared.h"

layout(set = 0, binding = 12) uniform accelerationStructureEXT _RTAS;
// Bound with the rest of the scene's lists; no material reads a cube map.
layout(set = 0, binding = 13) uniform textureCube _BindlessTexturesCube[];
layout(set = 0, binding = 14) uniform texture2D _FGDTexture;
layout(set = 0, binding = 15) uniform sampler _FGDSampler;

#if VORN_BATCH < 2
layout(early_fragment_tests) in;
#endif

VORN_MESHLET_VARYINGS(in)

layout(location = 0) out vec4 outColor;

#include "shaders/common/ray_query_occlusion.glsl"

vec3 environment(MeshletSurface s, vec3 n, vec3 v, vec2 fgd) {
    GPUEnvLight env = gpu_env_light(uint(globals.envMapIndex));
    vec3 scale = env.intensity * env.tint;
    vec3 irradiance = max(envmap_sh_irradiance(env.sh, lighting_environment_direction(n, env.rotation)), vec3(0.0)) * scale;
    vec3 prefiltered = vec3(0.0);
    if (env.prefilteredTexture >= 0 && env.samplerIndex >= 0) {
        vec3 r = lighting_environment_direction(reflect(-v, n), env.rotation);
        float level = envmap_prefilter_level(s.roughness);
        float width = float(textureSize(_BindlessTextures2D[nonuniformEXT(env.prefilteredTexture)], 0).x);
        vec2 uv = envmap_square_uv_inside(envmap_direction_to_square(r), width, level);
        prefiltered = textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(env.prefilteredTexture)],
                                           _BindlessSamplers[nonuniformEXT(env.samplerIndex)]),
                                 uv, level).rgb * scale;
    }
    return lighting_environment(s.albedo.rgb, s.metalness, fgd, irradiance, prefiltered) * s.arm.r;
}

#include "shaders/scene/camera_rays.glsl"
#include "shaders/common/eye_surface.glsl"

// How far from the first origin a shadow ray can meet a surface from behind
// because that origin lies behind it: sixteen times what can put it there,
// the depth test's resolution along the eye's ray, the origin's own offset
// (along a normal that derivatives give poorly at grazing views) and the
// rasteriser's snapping, a sixteenth of a pixel at most (footprint: the
// fragment's size on its surface). Hits from behind farther away are the
// far sides of closed occluders, or open surfaces.
float uncertain(vec3 world, vec3 cameraPosition, float offset, float footprint) {
    vec3 toPoint = world - cameraPosition;
    float t = length(toPoint);
    float depth = t > 0.0 ? camera_depth_resolution(toPoint / t, t) : 0.0;
    return 16.0 * (depth + offset) + footprint;
}

// Where they leave once a shadow ray met a surface from behind, which one
// leaving from the free side of every surface near it does not: from the
// surface the pixel's camera ray shows (eye_surface), at the point where
// that ray meets it, off its plane as found from its corners. Interpolated
// points and their derivatives keep less of the float precision the farther
// the scene stands from the origin, the rasteriser's snapping moves them
// about its triangle, and the depth test can show a face hidden just behind
// another: each can start the first rays behind a surface.
vec3 exact_shadow_origin(vec3 cameraPosition) {
    vec3 direction = camera_ray_direction(gl_FragCoord.xy);
    GPUInstance instance = gpu_instance(vIds.x);
    GPUEntity entity = gpu_entity(instance.entity);
    vec3 p0 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 0u).position);
    vec3 p1 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 1u).position);
    vec3 p2 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 2u).position);
    EyeSurface seen = eye_surface(vIds, p0, p1, p2, cameraPosition, direction);
    if (seen.triangle != vIds) {
        instance = gpu_instance(seen.triangle.x);
        entity = gpu_entity(instance.entity);
        p0 = scene_world_position(entity, scene_triangle_vertex(instance, seen.triangle.y, 0u).position);
        p1 = scene_world_position(entity, scene_triangle_vertex(instance, seen.triangle.y, 1u).position);
        p2 = scene_world_position(entity, scene_triangle_vertex(instance, seen.triangle.y, 2u).position);
    }
    vec3 wound = cross(p1 - p0, p2 - p0);
    vec3 facing = length(wound) > 0.0 ? normalize(wound) : -direction;
    if (dot(facing, direction) > 0.0) facing = -facing;
    float offset = lighting_surface_offset(lighting_triangle_reach(p0, p1, p2, entity.world[3].xyz));
    return lighting_eye_ray_origin(scene_triangle_point(p0, p1, p2, seen.barycentrics), cameraPosition, facing, offset);
}

void main() {
    vec3 world = vPositionU.xyz;
    vec2 uv = vec2(vPositionU.w, vNormalV.w);
    vec3 geometricNormal = meshlet_geometric_normal(world, gl_FrontFacing);
    float footprint = max(length(dFdx(world)), length(dFdy(world)));
    GPUMaterial material = meshlet_material(vIds.x);
    MeshletSurface s = meshlet_surface(material, vNormalV.xyz, vTangent, uv, geometricNormal, gl_FrontFacing);
    // Sampled while every invocation of the quad runs: after a discard its
    // neighbours' uv, and with them the derivatives that pick the mip, are gone.
    vec3 color = material.emission;
    if (material.emissionTexture >= 0)
        color *= sample_material_texture(material.emissionTexture, material.samplerIndex, uv * material.uvScale).rgb;
#if VORN_BATCH >= 2
    if (s.albedo.a < material.cutOff) discard;
#endif
    uint camera = globals.cameraSlot * kGpuCameraWords;
    vec3 cameraPosition = vec3(VORN_CAMERA_FLOAT(camera + kGpuCameraPosition), VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 1u),
                               VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 2u));
    vec3 v = normalize(cameraPosition - world);
    vec3 n = s.shadingNormal;
    vec2 fgd = textureLod(sampler2D(_FGDTexture, _FGDSampler), fgd_uv(max(dot(n, v), 0.0), s.roughness), 0.0).rg;

    vec3 origin = vec3(0.0);
    float offset = 0.0;
    bool originFound = false;
    bool originExact = false;
    for (uint i = 0u; i < globals.lightCount; ++i) {
        GPULight light = gpu_light(i);
        LightingSample l = lighting_light_sample(light.type, light.radiance, light.direction, light.position, light.range,
                                                 light.innerAngle, light.outerAngle, world);
        if (dot(n, l.direction) <= 0.0 || all(equal(l.irradiance, vec3(0.0)))) continue;
        if (light.shadow) {
            if (!originFound) {
                // Shadow rays leave at first from the interpolated point,
                // moved towards the eye and off the surface (the geometric
                // normal on the eye's side) by the offset of the point's
                // reach: cheap, and right for nearly every fragment.
                offset = lighting_surface_offset(lighting_reach(world));
                origin = lighting_eye_ray_origin(world, cameraPosition, gl_FrontFacing ? geometricNormal : -geometricNormal, offset);
                originFound = true;
            }
            // Rays from a first origin that lies behind a surface meet it
            // from behind close by: they go again from the exact one.
            float hit;
            for (;;) {
                bool behind;
                hit = occlusion(origin, l.direction, l.distance, behind);
                if (!behind || originExact) break;
                if (hit >= uncertain(world, cameraPosition, offset, footprint)) break;
                origin = exact_shadow_origin(cameraPosition);
                originExact = true;
            }
            if (hit >= 0.0) continue;
        }
        color += lighting_direct(s.albedo.rgb, s.metalness, s.roughness, fgd, n, v, l.direction, l.irradiance);
    }
    if (globals.envMapIndex >= 0) color += environment(s, n, v, fgd);
    outColor = vec4(color, 1.0);
}
