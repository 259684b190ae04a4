#version 460
// For each drawn splat, in sorted order: its centre, depth, 2D covariance
// and colour (splat_shared.h). Reads the draw record's count and
// never writes the record.

#include "shaders/shared/sh_shared.h"
#include "shaders/shared/splat_records.h"
#include "shaders/shared/splat_shared.h"
#include "shaders/shared/view_shared.h"

layout(local_size_x = kSplatViewGroupSize) in;

layout(push_constant) uniform PushConstants {
    SplatConstants constants;
} push;

#include "shaders/splat/splat_camera.glsl"

layout(set = 0, binding = 2) readonly buffer _SplatDataBuffer { GaussianSplat splats[]; } splatData;
layout(set = 0, binding = 3) readonly buffer _ChunkDataBuffer { uint words[]; } chunkData;
layout(set = 0, binding = 4) readonly buffer _SplatIndexBufferRW { uint indices[]; } splatIndices;
layout(set = 0, binding = 5) writeonly buffer _SplatViewDataRW { SplatViewData views[]; } viewData;
layout(set = 0, binding = 6) readonly buffer _IndirectBufferRW { uint words[]; } drawRecord;

#define VORN_CHUNK_WORD(i) chunkData.words[i]
#include "shaders/shared/scene_records.h"

SplatViewData nothing_drawn() {
    SplatViewData none;
    none.centre = vec2(0.0);
    none.depth = 1.0;
    none.covarianceXX = 0.0;
    none.covarianceXY = 0.0;
    none.covarianceYY = 0.0;
    none.colorRG = 0u;
    none.colorBA = 0u;
    return none;
}

// View data s, of the splat at sorted position s.
void write_view_data(uint s) {
    uint i = splatIndices.indices[s];
    GPUCamera camera = gpu_camera(globals.cameraSlot);
    SplatChunk chunk = splat_chunk(splatData.splats[i].instanceIndex);

    vec3 centre = vec3(splatData.splats[i].position[0], splatData.splats[i].position[1], splatData.splats[i].position[2]);
    vec4 q = vec4(splatData.splats[i].rotation[0], splatData.splats[i].rotation[1], splatData.splats[i].rotation[2],
                  splatData.splats[i].rotation[3]);
    vec3 scale = vec3(splatData.splats[i].scale[0], splatData.splats[i].scale[1], splatData.splats[i].scale[2]);
    mat3 toView = mat3(camera.rotation) * chunk.scaleRotation;
    vec3 a0 = toView * (splat_rotate(q, vec3(1.0, 0.0, 0.0)) * scale.x);
    vec3 a1 = toView * (splat_rotate(q, vec3(0.0, 1.0, 0.0)) * scale.y);
    vec3 a2 = toView * (splat_rotate(q, vec3(0.0, 0.0, 1.0)) * scale.z);

    vec2 size = vec2(camera.resolution);
    vec2 focal = vec2(camera.projection[0][0], camera.projection[1][1]) * 0.5 * size;
    vec3 covariance = splat_covariance_2d(splat_view_position(camera, centre), a0, a1, a2, focal, 0.5 * size);

    vec4 clip = view_clip_position(camera.viewProjection, camera.position, centre);
    vec3 ndc = clip.xyz / clip.w;
    vec2 pixel = view_ndc_to_pixel(ndc.xy, size);
    vec4 axes = splat_axes(covariance) * kSplatExtent;
    vec2 reach = abs(axes.xy) + abs(axes.zw);
    bool positive = covariance.x > 0.0 && covariance.x * covariance.z - covariance.y * covariance.y > 0.0;
    bool onImage = all(greaterThan(pixel + reach, vec2(0.0))) && all(lessThan(pixel - reach, size));
    if (!positive || !onImage) {
        viewData.views[s] = nothing_drawn();
        return;
    }

    vec3 coefficients[16];
    coefficients[0] = vec3(splatData.splats[i].shDC[0], splatData.splats[i].shDC[1], splatData.splats[i].shDC[2]);
    for (uint k = 0u; k < 15u; ++k)
        coefficients[k + 1u] = vec3(splatData.splats[i].shRest[3u * k], splatData.splats[i].shRest[3u * k + 1u],
                                    splatData.splats[i].shRest[3u * k + 2u]);
    vec3 direction = transpose(chunk.rotation) * normalize(centre - camera.position);
    vec3 color = max(sh_evaluate(coefficients, direction), vec3(0.0));

    SplatViewData view;
    view.centre = pixel;
    view.depth = ndc.z;
    view.covarianceXX = covariance.x;
    view.covarianceXY = covariance.y;
    view.covarianceYY = covariance.z;
    view.colorRG = packHalf2x16(color.rg);
    view.colorBA = packHalf2x16(vec2(color.b, splatData.splats[i].opacity));
    viewData.views[s] = view;
}

void main() {
    // The dispatch is capped at kSplatViewMaxGroups groups; past that each
    // thread takes every stride-th splat.
    uint drawn = drawRecord.words[kSplatDrawInstanceCount];
    uint stride = gl_NumWorkGroups.x * kSplatViewGroupSize;
    for (uint s = gl_GlobalInvocationID.x; s < drawn; s += stride) write_view_data(s);
}
