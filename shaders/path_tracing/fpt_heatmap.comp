#version 460
// A diagnostic of the fast path tracer: each pixel's noise as the signal
// step sees it (fpt_signal.glsl), relative to its luminance, as a colour
// from blue (none) through green to red (the deviation equals the
// luminance or more).
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/global_constants.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
layout(set = 0, binding = 2) uniform texture2D _SignalBuffer;
layout(set = 0, binding = 3) uniform texture2D _DepthTexture;
layout(set = 0, binding = 4, r11f_g11f_b10f) uniform writeonly image2D _HeatMapTextureRW;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/path_tracing/fpt_signal.glsl"

void main() {
    uint size = VORN_CAMERA_WORD(globals.cameraSlot * kGpuCameraWords + kGpuCameraResolution);
    ivec2 resolution = ivec2(size & 0xFFFFu, size >> 16);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= resolution.x || p.y >= resolution.y) return;
    vec2 deviation = signal_deviation(p, resolution);
    float t = clamp(deviation.x / max(deviation.y, 1.0e-4), 0.0, 1.0);
    vec3 colour = t < 0.5 ? mix(vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 0.0), t * 2.0) : mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0), t * 2.0 - 1.0);
    imageStore(_HeatMapTextureRW, p, vec4(colour, 1.0));
}
