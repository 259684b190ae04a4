#version 460
// Level 0 of the square radiance map (equal-area octahedral, see
// envmap_shared.h) from the source environment: a lat-long 2D texture, or a
// cube when built with VORN_CUBE_SOURCE. Each texel averages 4 x 4 samples
// spread over its own area, so it stands for the radiance of its whole solid
// angle rather than of its centre. 8 x 8 texels a group.

#include "envmap_buffers.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    uint size;
    float inverseSize;
} pass;

#if VORN_CUBE_SOURCE
layout(set = 0, binding = 0) uniform textureCube _InputTexCube;
#else
layout(set = 0, binding = 0) uniform texture2D _InputTex2D;
#endif
layout(set = 0, binding = 1) uniform sampler _LinearWrapSampler;
layout(set = 0, binding = 2) writeonly buffer _OutputBufferRW {
    f16vec4 texels[];
} outputBuffer;

vec3 source_radiance(vec3 direction) {
#if VORN_CUBE_SOURCE
    return textureLod(samplerCube(_InputTexCube, _LinearWrapSampler), direction, 0.0).rgb;
#else
    vec2 uv = envmap_direction_to_longlat(direction);
    // Repeat addressing wraps longitude; latitude stops at the pole rows
    // instead of blending in the other pole.
    float halfRow = 0.5 / float(textureSize(_InputTex2D, 0).y);
    uv.y = clamp(uv.y, halfRow, 1.0 - halfRow);
    return textureLod(sampler2D(_InputTex2D, _LinearWrapSampler), uv, 0.0).rgb;
#endif
}

void main() {
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= pass.size || texel.y >= pass.size) return;
    vec3 sum = vec3(0.0);
    for (uint j = 0u; j < 4u; ++j) {
        for (uint i = 0u; i < 4u; ++i) {
            vec2 uv = (vec2(texel) + (vec2(i, j) + 0.5) * 0.25) * pass.inverseSize;
            sum += source_radiance(envmap_square_to_direction(uv));
        }
    }
    outputBuffer.texels[texel.y * pass.size + texel.x] = f16vec4(envmap_half_range4(sum * (1.0 / 16.0)));
}
