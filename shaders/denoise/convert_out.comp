#version 460
// The filtered plane (denoise_shared.h) back into the radiance image, one
// pixel per invocation over the camera's width and height.

#extension GL_EXT_shader_16bit_storage : require

#include "shaders/shared/denoise_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_ConvertCB) { DenoiseConvertConstants convert; };
layout(set = 0, binding = 1) readonly buffer _InputBuffer { float16_t halves[]; } planes;
layout(set = 0, binding = 2, r11f_g11f_b10f) uniform writeonly image2D _OutputTexture;

void main() {
    uvec2 size = uvec2(convert.size.xy);
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= size.x || p.y >= size.y) return;
    uint first = denoise_half_index(kDenoisePlaneOutput, p.y * size.x + p.x, size.x * size.y);
    vec3 radiance = vec3(float(planes.halves[first]), float(planes.halves[first + 1u]), float(planes.halves[first + 2u]));
    // The filter may undershoot a little; the image holds no negatives.
    imageStore(_OutputTexture, ivec2(p), vec4(max(radiance, vec3(0.0)), 1.0));
}
