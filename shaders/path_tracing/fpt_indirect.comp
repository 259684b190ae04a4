#version 460
// The fast path tracer's indirect lighting: one 8 x 8 group per tile of the
// dispatch's list, samplesPerDispatch paths per pixel from the surface the
// visibility pass saw there, traced with ray queries. Everything but the
// analytic lights' direct light at that surface (the direct pass adds it)
// and its emission: the environment, sampled both by the tile's CDF and by
// the lighting model and combined by multiple importance sampling, and every
// further bounce with its emission and, in the variant with lights
// (VORN_PT_LIGHTS), the analytic lights. The mean joins the pixel's running
// mean in the colour image (fast_path_tracer_shared.h).
//
// With MSAA (VORN_MSAA_SAMPLES 2, 4 or 8) a pixel's paths start from its
// covered samples in turn; the mean covers those samples only, and the
// composite blends it with the sky by the pixel's coverage. The running mean
// is stored with packed_float_round, so that it does not drift from store
// to store.

#extension GL_EXT_ray_query : require
#extension GL_EXT_shader_16bit_storage : require

#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/packed_float_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    FptPassConstants pass;
} push;

layout(set = 0, binding = 18) readonly buffer _EnvMapCDFBuffer { float16_t values[]; } envCdf;
layout(set = 0, binding = 24) readonly buffer _EnvMapTileCDFBuffer { float16_t values[]; } tileCdfs;

// The environment's table, and past its end the tile's CDF standing in for
// the table's cell CDF (envmap_sample_table_cells).
uint gTableBase = 0u;
uint gTileBase = 0u;
#define VORN_ENVMAP_CDF(index) \
    ((index) < kEnvMapTableHalves ? float(envCdf.values[gTableBase + (index)]) : float(tileCdfs.values[gTileBase + (index) - kEnvMapTableHalves]))

#include "shaders/path_tracing/pt_random.glsl"
#include "shaders/path_tracing/pt_scene.glsl"
#include "shaders/shared/visibility_shared.h"

// Where the tile's cell CDF is read through VORN_ENVMAP_CDF.
const uint kTileCells = kEnvMapTableHalves;

layout(set = 0, binding = 17) uniform textureCube _BindlessTexturesCube[];
#define VORN_FPT_VISIBILITY 19
#define VORN_FPT_GBUFFER0 20
#include "shaders/path_tracing/fpt_images.glsl"
#if VORN_MSAA_SAMPLES > 1
layout(set = 0, binding = 21) uniform texture2D _CoverageTexture;
#endif
layout(set = 0, binding = 22, r11f_g11f_b10f) uniform image2D _ColorTextureRW;
layout(set = 0, binding = 23) readonly buffer _TileBuffer { uint words[]; } tiles;
// The two sets of dispatch arguments: dispatches alternate between them.
layout(set = 0, binding = 25) readonly buffer _IndirectDispatchArgs0 { uint words[]; } firstArguments;
layout(set = 0, binding = 26) readonly buffer _IndirectDispatchArgs1 { uint words[]; } secondArguments;

// Surfaces a path lights past the first, as many as the reference path
// tracer's; past the second, paths go on with the probability of their
// throughput, so the deep bounces cost little.
const uint kMaxBounces = 8u;
const uint kRouletteBounce = 2u;
// Sample dimensions per bounce: the environment light's two, the lobe and
// direction's three, the roulette's one.
const uint kBounceDimensions = 6u;

#include "shaders/common/ray_query_occlusion.glsl"
#include "shaders/path_tracing/fpt_visible.glsl"

// The closest hit along a ray, or false.
bool trace(vec3 origin, vec3 direction, out PtHit h) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, 1.0e30);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT) return false;
    uvec2 triangle = scene_hit_triangle(uint(rayQueryGetIntersectionInstanceIdEXT(query, true)),
                                        uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)));
    h = pt_hit(pt_triangle(triangle.x, triangle.y), scene_on_triangle(rayQueryGetIntersectionBarycentricsEXT(query, true)), direction);
    return true;
}

// Where the environment's cells are picked from: the tile's CDF at the
// first surface, the table's own further on.
uint cell_cdf(uint bounce) { return bounce == 0u ? kTileCells : kEnvMapTableCellCdf; }

// The radiance the path from a surface seen along v brings back, but for the
// surface's own emission and direct analytic light. Rays from the surface
// the camera sees leave from eyeOrigin (pt_eye_ray_origin).
vec3 indirect(PtHit h, vec3 v, vec3 eyeOrigin, uvec2 pixel, uint sampleIndex, bool sampleEnvironment, GPUEnvLight env) {
    vec3 radiance = vec3(0.0);
    vec3 throughput = vec3(1.0);
    for (uint bounce = 0u; bounce <= kMaxBounces; ++bounce) {
        PathSurface s = pt_path_surface(h.surface.albedo.rgb, h.metalness, h.surface.roughness, h.surface.shadingNormal, v);
        if (bounce > 0u) {
            radiance += throughput * h.emission;
#ifdef VORN_PT_LIGHTS
            radiance += throughput * pt_direct_light(h.position, pt_shadow_origin(h), s, v);
#endif
        }
        // The last surface's light is counted; nothing leaves it.
        if (bounce == kMaxBounces) break;
        uint d = 2u + bounce * kBounceDimensions;
        if (sampleEnvironment) {
            vec2 u = vec2(pt_random(pixel, sampleIndex, d), pt_random(pixel, sampleIndex, d + 1u));
            EnvMapTableSample e = envmap_sample_table_cells(cell_cdf(bounce), u);
            vec3 l = lighting_environment_direction(e.direction, -env.rotation);
            if (e.pdf > 0.0 && dot(h.faceNormal, l) > 0.0) {
                vec3 f = path_brdf_cosine(s, v, l);
                vec3 origin = bounce == 0u ? eyeOrigin : pt_ray_origin(h, l);
                if (any(greaterThan(f, vec3(0.0))) && !occluded(origin, l, 1.0e30))
                    radiance += throughput * f * environment_radiance(env, l) *
                                (path_mis_weight(e.pdf, path_brdf_pdf(s, v, l)) / e.pdf);
            }
        }

        vec3 u = vec3(pt_random(pixel, sampleIndex, d + 2u), pt_random(pixel, sampleIndex, d + 3u), pt_random(pixel, sampleIndex, d + 4u));
        PathBrdfSample b = path_sample_brdf(s, v, u);
        if (b.pdf <= 0.0 || dot(h.faceNormal, b.direction) <= 0.0) break;
        throughput *= path_brdf_cosine(s, v, b.direction) / b.pdf;
        if (bounce >= kRouletteBounce) {
            float keep = min(max(throughput.r, max(throughput.g, throughput.b)), 0.95);
            if (pt_random(pixel, sampleIndex, d + 5u) >= keep) break;
            throughput /= keep;
        }
        vec3 origin = bounce == 0u ? eyeOrigin : pt_ray_origin(h, b.direction);
        if (!trace(origin, b.direction, h)) {
            if (pt_has_environment()) {
                float weight = 1.0;
                if (sampleEnvironment)
                    weight = path_mis_weight(b.pdf, envmap_table_cells_pdf(cell_cdf(bounce), lighting_environment_direction(b.direction, env.rotation)));
                radiance += throughput * environment_radiance(env, b.direction) * weight;
            }
            break;
        }
        v = -b.direction;
    }
    return radiance;
}

void trace_tile(uint tile) {
    uvec2 pixel = uvec2(tile % push.pass.tilesPerRow, tile / push.pass.tilesPerRow) * kFptTileSize + gl_LocalInvocationID.xy;
    uvec2 size = pt_camera_resolution();
    if (pixel.x >= size.x || pixel.y >= size.y) return;
    ivec2 p = ivec2(pixel);

    int covered[VORN_MSAA_SAMPLES];
    int coveredCount = 0;
    for (int s = 0; s < VORN_MSAA_SAMPLES; ++s)
        if (fpt_visibility(p, s) != kVisibilityNone) covered[coveredCount++] = s;
    if (coveredCount == 0) return;

    GPUEnvLight env;
    bool sampleEnvironment = false;
    if (pt_has_environment()) {
        env = gpu_env_light(uint(globals.envMapIndex));
        sampleEnvironment = env.cdf >= 0;
        gTableBase = uint(max(env.cdf, 0)) * kEnvMapTableHalves;
        gTileBase = tile * kFptTileCdfHalves;
    }

    vec3 camera = pt_camera_position();
    vec3 direction = pt_camera_ray(vec2(pixel) + 0.5);
    vec3 sum = vec3(0.0);
    uint seen = kVisibilityNone;
    bool raster = true;
    PtHit visible;
    vec3 eyeOrigin = camera;
    for (uint j = 0u; j < push.pass.samplesPerDispatch; ++j) {
        uint sampleIndex = fpt_sample_index(pt_camera_frame_index(), push.pass.passes, push.pass.pass, push.pass.samplesPerDispatch, j);
        int s = covered[int(sampleIndex % uint(coveredCount))];
        uint visibility = fpt_visibility(p, s);
        // The samples of one triangle share the pixel's ray and its hit.
        if (visibility != seen) {
            seen = visibility;
            raster = fpt_visible_hit(visibility, camera, direction, visible);
            eyeOrigin = pt_eye_ray_origin(visible, camera);
        }
        PtHit h = visible;
        if (raster) {
            // The surface as the visibility pass saw it, textures and normal map applied.
            uvec2 gbuffer = fpt_gbuffer0(p, s);
            vec4 albedoRoughness = gbuffer_decode_albedo_roughness(gbuffer.y);
            h.surface.shadingNormal = gbuffer_decode_direction(gbuffer.x);
            h.surface.albedo.rgb = albedoRoughness.rgb;
            h.surface.roughness = albedoRoughness.a;
        }
        sum += indirect(h, -direction, eyeOrigin, pixel, sampleIndex, sampleEnvironment, env);
    }
    vec3 estimate = sum / float(push.pass.samplesPerDispatch);
    if (push.pass.pass > 0u) estimate = mix(imageLoad(_ColorTextureRW, p).rgb, estimate, 1.0 / float(push.pass.pass + 1u));
    uint salt = pt_camera_frame_index() * kFptStoresPerFrame + push.pass.pass;
    imageStore(_ColorTextureRW, p, vec4(packed_float_round_rgb(estimate, packed_float_dither(pixel, salt)), 1.0));
}

void main() {
    uint word = kFptTileCountWord + push.pass.pass;
    uint listed = (push.pass.pass & 1u) == 0u ? firstArguments.words[word] : secondArguments.words[word];
    for (uint g = gl_WorkGroupID.x; g < listed; g += gl_NumWorkGroups.x) trace_tile(tiles.words[push.pass.firstListOffset + g]);
}
