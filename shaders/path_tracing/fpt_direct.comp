#version 460
// The fast path tracer's direct lighting: the surface each pixel shows,
// where the visibility pass found it (fpt_visible.glsl), lit by its emission
// and the analytic lights with ray-query shadows, exactly as the forward
// pass lights a fragment (lighting_shared.h), added to the colour image.
// With MSAA (VORN_MSAA_SAMPLES 2, 4 or 8) the light of the pixel's covered
// samples is averaged. Which side of a surface the eye sees comes from its
// triangle and the pixel's ray, not from the second G-buffer's direction:
// taken from derivatives and encoded, that tells the sides apart poorly at
// grazing views.

#extension GL_EXT_ray_query : require

#define VORN_PT_LIGHTS 1
#include "shaders/path_tracing/pt_scene.glsl"
#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/packed_float_shared.h"
#include "shaders/shared/visibility_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    uint sampleCount;
} push;

#define VORN_FPT_VISIBILITY 19
#define VORN_FPT_GBUFFER0 20
#define VORN_FPT_GBUFFER1 21
#include "shaders/path_tracing/fpt_images.glsl"
#if VORN_MSAA_SAMPLES > 1
layout(set = 0, binding = 22) uniform texture2D _CoverageTexture;
#endif
layout(set = 0, binding = 23, r11f_g11f_b10f) uniform image2D _ColorTextureRW;

#include "shaders/common/ray_query_occlusion.glsl"
#include "shaders/path_tracing/fpt_visible.glsl"

void main() {
    uvec2 pixel = gl_GlobalInvocationID.xy;
    uvec2 size = pt_camera_resolution();
    if (pixel.x >= size.x || pixel.y >= size.y) return;
    ivec2 p = ivec2(pixel);
    vec3 camera = pt_camera_position();
    vec3 direction = pt_camera_ray(vec2(pixel) + 0.5);
    vec3 v = -direction;

    vec3 sum = vec3(0.0);
    uint covered = 0u;
    for (int s = 0; s < VORN_MSAA_SAMPLES; ++s) {
        uint visibility = fpt_visibility(p, s);
        if (visibility == kVisibilityNone) continue;
        ++covered;
        PtHit h;
        PathSurface surface;
        if (fpt_visible_hit(visibility, camera, direction, h)) {
            uvec2 gbuffer = fpt_gbuffer0(p, s);
            vec4 albedoRoughness = gbuffer_decode_albedo_roughness(gbuffer.y);
            surface = pt_path_surface(albedoRoughness.rgb, h.metalness, albedoRoughness.a, gbuffer_decode_direction(gbuffer.x), v);
        } else {
            surface = pt_path_surface(h.surface.albedo.rgb, h.metalness, h.surface.roughness, h.surface.shadingNormal, v);
        }
        // Shadow rays leave from the eye's side of the triangle, off its
        // own plane.
        vec3 origin = pt_eye_ray_origin(h, camera);
        sum += h.emission + pt_direct_light(h.position, origin, surface, v);
    }
    if (covered == 0u) return;
    vec3 total = imageLoad(_ColorTextureRW, p).rgb + sum / float(covered);
    // After the indirect passes' stores of the same frame.
    uint salt = pt_camera_frame_index() * kFptStoresPerFrame + kFptMaxPasses;
    imageStore(_ColorTextureRW, p, vec4(packed_float_round_rgb(total, packed_float_dither(pixel, salt)), 1.0));
}
