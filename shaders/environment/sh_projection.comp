#version 460
// The nine spherical-harmonics coefficients of the radiance map (basis and
// scale in envmap_shared.h). Every texel of one level covers the same solid
// angle, so the projection is a plain sum over that level's texels of
// radiance x basis x 4 pi / texel count. The level is the first no wider than
// 64 texels: fine enough that a texel's direction is within a degree or two
// of anything inside it, far finer than degree 2 can resolve. One group of
// 256 threads; dispatch (1, 1, 1).
//
// The importance table is bound with the map like the other environment
// passes take it; a full sum needs no importance sampling.

#include "envmap_buffers.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
layout(set = 0, binding = 1) readonly buffer _EnvMapCDFBuffer {
    float16_t values[];
} table;
layout(set = 0, binding = 2) uniform sampler _LinearSampler;
layout(scalar, set = 0, binding = 3) writeonly buffer _OutputH3BufferRW {
    f16vec3 coefficients[9];
} outputBuffer;

shared vec3 partial[256];

void main() {
    uint thread = gl_LocalInvocationID.x;
    int levels = textureQueryLevels(sampler2D(_InputTexture, _LinearSampler));
    int level = 0;
    while (level + 1 < levels && textureSize(_InputTexture, level).x > 64) ++level;
    uint width = uint(textureSize(_InputTexture, level).x);
    uint texels = width * width;

    vec3 sums[9];
    for (uint k = 0u; k < 9u; ++k) sums[k] = vec3(0.0);
    for (uint t = thread; t < texels; t += 256u) {
        vec2 uv = (vec2(t % width, t / width) + 0.5) / float(width);
        // At a texel centre the linear filter returns that texel exactly.
        vec3 radiance = textureLod(sampler2D(_InputTexture, _LinearSampler), uv, float(level)).rgb;
        vec3 direction = envmap_square_to_direction(uv);
        for (uint k = 0u; k < 9u; ++k) sums[k] += radiance * envmap_sh_basis(k, direction);
    }

    float texelSolidAngle = 4.0 * kEnvMapPi / float(texels);
    for (uint k = 0u; k < 9u; ++k) {
        partial[thread] = sums[k];
        barrier();
        for (uint stride = 128u; stride > 0u; stride >>= 1u) {
            if (thread < stride) partial[thread] += partial[thread + stride];
            barrier();
        }
        if (thread == 0u) {
            vec3 c = partial[0] * texelSolidAngle;
            outputBuffer.coefficients[k] = f16vec3(clamp(c, vec3(-65504.0), vec3(65504.0)));
        }
        barrier();
    }
}
