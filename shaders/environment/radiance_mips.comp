#version 460
// Levels 1 to 6 of the square radiance map from level 0, all in one
// dispatch: a group reduces a 32 x 32 tile of level 1 (computed from the
// 64 x 64 level-0 texels under it) down to its single texel of level 6,
// keeping the levels in between in shared memory. Level k texel (x, y) is
// the mean of level k - 1 texels (2x .. 2x + 1, 2y .. 2y + 1): the maps are
// equal-area, so each level keeps the mean. Dispatch ceil(size / 64) groups
// per side, size being level 0's width (at least 64).

#include "envmap_buffers.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(push_constant) uniform PushConstants {
    uint size;
} pass;

layout(set = 0, binding = 0) buffer _OutputBufferRW {
    f16vec4 texels[];
} outputBuffer;

shared vec3 tiles[2][256];

uint level_width(uint level) { return max(1u, pass.size >> level); }

uint level_offset(uint level) {
    uint offset = 0u;
    for (uint i = 0u; i < level; ++i) offset += level_width(i) * level_width(i);
    return offset;
}

vec3 load(uint level, uvec2 texel) {
    return vec4(outputBuffer.texels[level_offset(level) + texel.y * level_width(level) + texel.x]).rgb;
}

void store(uint level, uvec2 texel, vec3 value) {
    uint width = level_width(level);
    if (texel.x < width && texel.y < width)
        outputBuffer.texels[level_offset(level) + texel.y * width + texel.x] = f16vec4(envmap_half_range4(value));
}

void main() {
    uvec2 local = gl_LocalInvocationID.xy;
    uvec2 group = gl_WorkGroupID.xy;

    // Level 2 texel of this thread, from its four level-1 texels. Whenever
    // that texel exists its whole footprint does, down to level 0.
    uvec2 texel2 = group * 16u + local;
    bool valid = texel2.x < level_width(2u) && texel2.y < level_width(2u);
    vec3 level2 = vec3(0.0);
    for (uint b = 0u; b < 2u; ++b) {
        for (uint a = 0u; a < 2u; ++a) {
            uvec2 texel1 = texel2 * 2u + uvec2(a, b);
            if (texel1.x >= level_width(1u) || texel1.y >= level_width(1u)) continue;
            uvec2 texel0 = texel1 * 2u;
            vec3 level1 = (load(0u, texel0) + load(0u, texel0 + uvec2(1, 0)) + load(0u, texel0 + uvec2(0, 1)) +
                           load(0u, texel0 + uvec2(1, 1))) * 0.25;
            store(1u, texel1, level1);
            level2 += level1 * 0.25;
        }
    }
    if (valid) store(2u, texel2, level2);
    tiles[0][local.y * 16u + local.x] = level2;
    barrier();

    uint from = 0u;
    for (uint level = 3u; level < kEnvMapLevels; ++level) {
        uint tileWidth = 16u >> (level - 2u);
        if (local.x < tileWidth && local.y < tileWidth) {
            uint previousWidth = tileWidth * 2u;
            uvec2 source = local * 2u;
            vec3 value = (tiles[from][source.y * previousWidth + source.x] + tiles[from][source.y * previousWidth + source.x + 1u] +
                          tiles[from][(source.y + 1u) * previousWidth + source.x] +
                          tiles[from][(source.y + 1u) * previousWidth + source.x + 1u]) * 0.25;
            tiles[1u - from][local.y * tileWidth + local.x] = value;
            store(level, group * tileWidth + local, value);
        }
        from = 1u - from;
        barrier();
    }
}
