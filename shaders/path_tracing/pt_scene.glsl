// The scene as the path tracers read it: the buffers and lists they bind by
// name, the camera's rays, the surface at a point of a meshlet triangle, the
// analytic lights and the environment. The reference path tracer's ray
// generation and the fast path tracer's compute passes include it; the
// includer enables the extension its "_RTAS" needs (ray tracing or ray
// queries) and defines VORN_PT_LIGHTS when it reads "_LightBuffer" (and then
// the shadow test occluded()).

#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 9) readonly buffer _EnvMapDataBuffer { uint words[]; } envLights;
layout(set = 0, binding = 13) uniform texture2D _FGDTexture;
layout(set = 0, binding = 14) uniform sampler _FGDSampler;
layout(set = 0, binding = 15) uniform accelerationStructureEXT _RTAS;
#ifdef VORN_PT_LIGHTS
layout(set = 0, binding = 16) readonly buffer _LightBuffer { uint words[]; } lightBuffer;
#define VORN_LIGHT_WORD(i) lightBuffer.words[i]
#endif
#define VORN_ENV_LIGHT_WORD(i) envLights.words[i]

#include "shaders/scene/scene_bindings.glsl"
#include "shaders/scene/camera_rays.glsl"
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/fgd_shared.h"
#include "shaders/shared/path_sampling.h"

// Traced points have no derivatives: materials are read at their finest level.
vec4 sample_material_texture(int textureIndex, int samplerIndex, vec2 uv) {
    return textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(textureIndex)], _BindlessSamplers[nonuniformEXT(samplerIndex)]), uv,
                      0.0);
}

#include "shaders/scene/material_surface.glsl"
#include "shaders/common/environment.glsl"

// ---------------------------------------------------------------------------
// The camera of the frame.

uint pt_camera_base() { return globals.cameraSlot * kGpuCameraWords; }

vec3 pt_camera_position() {
    uint b = pt_camera_base();
    return vec3(VORN_CAMERA_FLOAT(b + kGpuCameraPosition), VORN_CAMERA_FLOAT(b + kGpuCameraPosition + 1u),
                VORN_CAMERA_FLOAT(b + kGpuCameraPosition + 2u));
}

uvec2 pt_camera_resolution() {
    uint size = VORN_CAMERA_WORD(pt_camera_base() + kGpuCameraResolution);
    return uvec2(size & 0xFFFFu, size >> 16);
}

// The direction of the ray through a point of the camera image, in pixels
// (camera_rays.glsl).
vec3 pt_camera_ray(vec2 pixel) { return camera_ray_direction(pixel); }

// The depth a raster pass gives a world point: its clip z over w.
float pt_camera_depth(vec3 world) {
    vec4 clip = VORN_CAMERA_MAT4(pt_camera_base() + kGpuCameraViewProjection) * vec4(world - pt_camera_position(), 1.0);
    return clip.z / clip.w;
}

// The stretch of a camera ray the raster passes' projection keeps: from the
// near plane to the far one, measured along the camera's axis.
vec2 pt_camera_ray_range(vec3 direction) {
    uint b = pt_camera_base();
    // The view looks along -z: a direction's depth per unit of ray is minus
    // its view z.
    float depthPerUnit = -(VORN_CAMERA_MAT4(b + kGpuCameraRotation) * vec4(direction, 0.0)).z;
    vec2 planes = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraNearFar));
    if (depthPerUnit <= 0.0) return vec2(0.0, -1.0);
    return planes / depthPerUnit;
}

uint pt_camera_frame_index() { return VORN_CAMERA_WORD(pt_camera_base() + kGpuCameraSamples) >> 16; }

// ---------------------------------------------------------------------------
// Triangles and the surface at a point of one.

// A triangle of a meshlet instance in world space.
struct PtTriangle {
    vec3 p0, p1, p2;
    vec3 n0, n1, n2;
    vec3 t0, t1, t2;
    vec2 uv0, uv1, uv2;
    vec3 faceNormal;  // as wound: counter-clockwise around it
    int material;
    float offset;     // how far rays leaving it start off its plane
};

PtTriangle pt_triangle(uint instanceIndex, uint triangle) {
    GPUInstance instance = gpu_instance(instanceIndex);
    GPUEntity entity = gpu_entity(instance.entity);
    GPUVertex v0 = scene_triangle_vertex(instance, triangle, 0u);
    GPUVertex v1 = scene_triangle_vertex(instance, triangle, 1u);
    GPUVertex v2 = scene_triangle_vertex(instance, triangle, 2u);
    PtTriangle t;
    t.p0 = scene_world_position(entity, v0.position);
    t.p1 = scene_world_position(entity, v1.position);
    t.p2 = scene_world_position(entity, v2.position);
    // Normals go through the inverse transpose, as the raster passes take them.
    mat3 normalMatrix = mat3(entity.inverseWorld);
    t.n0 = v0.normal * normalMatrix;
    t.n1 = v1.normal * normalMatrix;
    t.n2 = v2.normal * normalMatrix;
    mat3 world = mat3(entity.world);
    t.t0 = world * v0.tangent;
    t.t1 = world * v1.tangent;
    t.t2 = world * v2.tangent;
    t.uv0 = v0.uv;
    t.uv1 = v1.uv;
    t.uv2 = v2.uv;
    vec3 face = cross(t.p1 - t.p0, t.p2 - t.p0);
    t.faceNormal = length(face) > 0.0 ? normalize(face) : vec3(0.0, 0.0, 1.0);
    t.material = instance.material;
    t.offset = lighting_surface_offset(lighting_triangle_reach(t.p0, t.p1, t.p2, entity.world[3].xyz));
    return t;
}

struct PtHit {
    vec3 position;
    vec3 faceNormal;  // turned towards the ray's origin
    vec2 uv;
    MeshletSurface surface;
    vec3 emission;
    float metalness;
    float offset;     // the triangle's
};

PtHit pt_hit(PtTriangle tri, vec2 barycentrics, vec3 rayDirection) {
    float b0 = 1.0 - barycentrics.x - barycentrics.y;
    PtHit h;
    h.position = scene_triangle_point(tri.p0, tri.p1, tri.p2, barycentrics);
    bool frontFacing = dot(tri.faceNormal, rayDirection) < 0.0;
    h.faceNormal = frontFacing ? tri.faceNormal : -tri.faceNormal;
    h.offset = tri.offset;
    h.uv = tri.uv0 * b0 + tri.uv1 * barycentrics.x + tri.uv2 * barycentrics.y;
    vec3 normal = tri.n0 * b0 + tri.n1 * barycentrics.x + tri.n2 * barycentrics.y;
    vec3 tangent = tri.t0 * b0 + tri.t1 * barycentrics.x + tri.t2 * barycentrics.y;
    GPUMaterial material = gpu_material(tri.material);
    h.surface = meshlet_surface(material, normal, tangent, h.uv, tri.faceNormal, frontFacing);
    h.metalness = h.surface.metalness;
    h.emission = material.emission;
    if (material.emissionTexture >= 0)
        h.emission *= sample_material_texture(material.emissionTexture, material.samplerIndex, h.uv * material.uvScale).rgb;
    return h;
}

vec2 pt_fgd(vec3 n, vec3 v, float roughness) {
    return textureLod(sampler2D(_FGDTexture, _FGDSampler), fgd_uv(max(dot(n, v), 0.0), roughness), 0.0).rg;
}

// The sampler's view of a surface seen from v.
PathSurface pt_path_surface(vec3 albedo, float metalness, float roughness, vec3 n, vec3 v) {
    PathSurface s;
    s.albedo = albedo;
    s.metalness = metalness;
    s.roughness = roughness;
    s.n = n;
    s.fgd = pt_fgd(n, v, roughness);
    return s;
}

// Where a ray leaving a hit towards direction starts: off its triangle on
// the side it goes.
vec3 pt_ray_origin(PtHit h, vec3 direction) { return lighting_ray_origin(h.position, h.faceNormal, direction, h.offset); }

// Where shadow rays from a hit past the camera's leave: off the side the ray
// came from (the camera's hits use pt_eye_ray_origin).
vec3 pt_shadow_origin(PtHit h) { return h.position + h.faceNormal * h.offset; }

// Where rays from a hit the eye sees leave (lighting_eye_ray_origin).
vec3 pt_eye_ray_origin(PtHit h, vec3 eye) { return lighting_eye_ray_origin(h.position, eye, h.faceNormal, h.offset); }

#ifdef VORN_PT_LIGHTS
// Defined by the includer for its kind of tracing (ray queries or a
// ray-tracing pipeline's shadow rays).
bool occluded(vec3 origin, vec3 direction, float distance);

// What the analytic lights send from a surface point towards v, each shadowed
// (when it casts shadows) by a ray from origin, as the forward pass lights a
// fragment.
vec3 pt_direct_light(vec3 position, vec3 origin, PathSurface s, vec3 v) {
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < globals.lightCount; ++i) {
        GPULight light = gpu_light(i);
        LightingSample l = lighting_light_sample(light.type, light.radiance, light.direction, light.position, light.range,
                                                 light.innerAngle, light.outerAngle, position);
        if (dot(s.n, l.direction) <= 0.0 || all(equal(l.irradiance, vec3(0.0)))) continue;
        if (light.shadow && occluded(origin, l.direction, l.distance)) continue;
        sum += path_brdf_cosine(s, v, l.direction) * l.irradiance;
    }
    return sum;
}
#endif

// ---------------------------------------------------------------------------
// The environment.

bool pt_has_environment() { return globals.envMapIndex >= 0; }

vec3 pt_environment(vec3 direction) {
    if (!pt_has_environment()) return vec3(0.0);
    return environment_radiance(gpu_env_light(uint(globals.envMapIndex)), direction);
}
