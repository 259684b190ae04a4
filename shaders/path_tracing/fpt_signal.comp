#version 460
// The fast path tracer's signal step after indirect dispatch `pass`: one
// group per tile of that dispatch's list keeps the tile for the next
// dispatch while any of its pixels still looks noisy (fpt_signal.glsl),
// listing it and counting it into the next dispatch's arguments
// (fast_path_tracer_shared.h).
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/global_constants.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    FptPassConstants pass;
} push;

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
layout(set = 0, binding = 2) uniform texture2D _SignalBuffer;
layout(set = 0, binding = 3) uniform texture2D _DepthTexture;
layout(set = 0, binding = 4) buffer _TileBuffeRW { uint words[]; } tiles;
layout(set = 0, binding = 5) buffer _IndirectDispatchArgsRW { uint words[]; } nextArguments;
layout(set = 0, binding = 6) readonly buffer _IndirectDispatchArgs { uint words[]; } arguments;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/path_tracing/fpt_signal.glsl"

// A tile goes on while a pixel's deviation exceeds this share of its
// luminance: one pixel that still stands out is enough, so that a few
// unlucky paths are not left alone in a converged tile.
const float kNoiseThreshold = 0.05;

shared vec2 deviations[64];

void signal_tile(uint tile) {
    uint size = VORN_CAMERA_WORD(globals.cameraSlot * kGpuCameraWords + kGpuCameraResolution);
    ivec2 resolution = ivec2(size & 0xFFFFu, size >> 16);
    ivec2 p = ivec2(uvec2(tile % push.pass.tilesPerRow, tile / push.pass.tilesPerRow) * kFptTileSize + gl_LocalInvocationID.xy);
    deviations[gl_LocalInvocationIndex] = p.x < resolution.x && p.y < resolution.y ? signal_deviation(p, resolution) : vec2(0.0);
    barrier();
    if (gl_LocalInvocationIndex != 0u) return;
    bool noisy = false;
    for (uint i = 0u; i < 64u; ++i) noisy = noisy || deviations[i].x > kNoiseThreshold * max(deviations[i].y, 1.0e-4);
    if (!noisy) return;
    uint next = push.pass.pass + 1u;
    uint slot = atomicAdd(nextArguments.words[kFptTileCountWord + next], 1u);
    tiles.words[push.pass.secondListOffset + slot] = tile;
    atomicMax(nextArguments.words[3u * next], min(slot + 1u, push.pass.maxGroups));
}

void main() {
    uint listed = arguments.words[kFptTileCountWord + push.pass.pass];
    for (uint g = gl_WorkGroupID.x; g < listed; g += gl_NumWorkGroups.x) {
        signal_tile(tiles.words[push.pass.firstListOffset + g]);
        // The next tile overwrites the deviations.
        barrier();
    }
}
