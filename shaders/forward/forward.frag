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

// Where the fragment's shadow rays leave: off its triangle's own plane,
// found from the triangle's corners, since interpolated positions and their
// derivatives keep less of the float precision the farther the scene stands
// from the origin.
vec3 shadow_origin(vec3 world, vec3 geometricNormal, vec3 cameraPosition) {
    GPUInstance instance = gpu_instance(vIds.x);
    GPUEntity entity = gpu_entity(instance.entity);
    vec3 p0 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 0u).position);
    vec3 p1 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 1u).position);
    vec3 p2 = scene_world_position(entity, scene_triangle_vertex(instance, vIds.y, 2u).position);
    vec3 wound = cross(p1 - p0, p2 - p0);
    vec3 facing = length(wound) > 0.0 ? normalize(wound) : geometricNormal;
    if (!gl_FrontFacing) facing = -facing;
    vec3 onPlane = world - facing * dot(world - p0, facing);
    float offset = lighting_surface_offset(lighting_triangle_reach(p0, p1, p2, entity.world[3].xyz));
    return lighting_eye_ray_origin(onPlane, cameraPosition, facing, offset);
}

void main() {
    vec3 world = vPositionU.xyz;
    vec2 uv = vec2(vPositionU.w, vNormalV.w);
    vec3 geometricNormal = meshlet_geometric_normal(world, gl_FrontFacing);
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
    bool originFound = false;
    for (uint i = 0u; i < globals.lightCount; ++i) {
        GPULight light = gpu_light(i);
        LightingSample l = lighting_light_sample(light.type, light.radiance, light.direction, light.position, light.range,
                                                 light.innerAngle, light.outerAngle, world);
        if (dot(n, l.direction) <= 0.0 || all(equal(l.irradiance, vec3(0.0)))) continue;
        if (light.shadow) {
            if (!originFound) origin = shadow_origin(world, geometricNormal, cameraPosition);
            originFound = true;
            if (occluded(origin, l.direction, l.distance)) continue;
        }
        color += lighting_direct(s.albedo.rgb, s.metalness, s.roughness, fgd, n, v, l.direction, l.irradiance);
    }
    if (globals.envMapIndex >= 0) color += environment(s, n, v, fgd);
    outColor = vec4(color, 1.0);
}
