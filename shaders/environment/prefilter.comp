#version 460
// One level (1 to 6) of the prefiltered map: each texel is the radiance
// convolved with the GGX lobe of the level's roughness (view = normal =
// reflection, envmap_shared.h), averaged over the texel's solid angle like
// the radiance levels are, estimated from 256 samples.
// A share of the samples growing with the roughness comes from the
// importance table instead of the lobe, so a small bright source is found by
// wide lobes; both densities enter every weight (the balance heuristic). The
// estimate divides by the sum of its own weights, so a constant environment
// stays exactly constant. Every sample reads the
// radiance map at the mip whose texels match the sample's share of the lobe
// (filtered importance sampling), which keeps 256 samples free of speckle.
// Sample values are the blue-noise sampler's, 256-sample tile, a new set of
// dimensions per level. 8 x 8 texels a group.

#define VORN_LDBN_RANK1_BINDING 4
#define VORN_LDBN_KEY_BINDING 5
#define VORN_LDBN_OFFSET_BINDING 6
#define VORN_ENVMAP_CDF(index) float(table.values[index])

#extension GL_EXT_shader_16bit_storage : require

layout(set = 0, binding = 1) readonly buffer _EnvMapCDFBuffer {
    float16_t values[];
} table;

#include "envmap_buffers.glsl"
#include "shaders/shared/ldbn_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    uint size;    // this level's width
    uint level;   // 1..6
    uint offset;  // the level's first texel in the output chain
} pass;

layout(set = 0, binding = 0) uniform texture2D _InputTexture;
layout(set = 0, binding = 2) uniform sampler _LinearSampler;
layout(set = 0, binding = 3) buffer _OutputH4BufferRW {
    f16vec4 texels[];
} outputBuffer;

const uint kSamples = 256u;

// Any orthonormal frame around a unit normal (Duff et al.).
void frame(vec3 n, out vec3 t, out vec3 b) {
    float s = n.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + n.z);
    float c = n.x * n.y * a;
    t = vec3(1.0 + s * n.x * n.x * a, s * c, -s * n.x);
    b = vec3(c, s + n.y * n.y * a, -n.y);
}

float ggx_d(float nh, float alpha2) {
    float d = nh * nh * (alpha2 - 1.0) + 1.0;
    return alpha2 / (kEnvMapPi * d * d);
}

void main() {
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= pass.size || texel.y >= pass.size) return;

    float roughness = envmap_prefilter_roughness(pass.level);
    float alpha = roughness * roughness;
    float alpha2 = alpha * alpha;
    // The first samples come from the table, the rest from the lobe: a fixed
    // split, because choosing per sample from one more lattice dimension
    // would tie the choice to where in the texel the sample looks from.
    uint tableSamples = uint(0.5 * roughness * float(kSamples) + 0.5);
    float tableShare = float(tableSamples) / float(kSamples);
    uint dimension = (pass.level - 1u) * 10u;
    float width0 = float(textureSize(_InputTexture, 0).x);
    // Solid angle of a sample over that of a level-0 texel is
    // lodScale / density; half its log2 is the matching mip.
    float lodScale = width0 * width0 / (4.0 * kEnvMapPi * float(kSamples));
    float maxLod = float(kEnvMapLevels - 1u);

    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (uint i = 0u; i < kSamples; ++i) {
        // Each sample looks from its own point of the texel, so the texel
        // stands for the convolution over its whole solid angle.
        vec2 jitter = vec2(ldbn_sample(texel.x, texel.y, i, dimension + 6u), ldbn_sample(texel.x, texel.y, i, dimension + 7u));
        vec3 n = envmap_square_to_direction((vec2(texel) + jitter) / float(pass.size));
        vec3 l;
        if (i < tableSamples) {
            l = envmap_sample_table(vec2(ldbn_sample(texel.x, texel.y, i, dimension + 2u),
                                         ldbn_sample(texel.x, texel.y, i, dimension + 3u))).direction;
        } else {
            vec3 t, b;
            frame(n, t, b);
            float u = ldbn_sample(texel.x, texel.y, i, dimension);
            float phi = 2.0 * kEnvMapPi * ldbn_sample(texel.x, texel.y, i, dimension + 1u);
            float cosTheta = sqrt((1.0 - u) / (1.0 + (alpha2 - 1.0) * u));
            float sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
            vec3 h = t * (sinTheta * cos(phi)) + b * (sinTheta * sin(phi)) + n * cosTheta;
            l = 2.0 * dot(n, h) * h - n;
        }
        float nl = dot(n, l);
        if (nl <= 0.0) continue;
        vec3 h = normalize(n + l);
        // With the view along the normal the lobe's density over l is D / 4.
        float d = ggx_d(max(dot(n, h), 0.0), alpha2);
        float density = (1.0 - tableShare) * d * 0.25;
        if (tableShare > 0.0) density += tableShare * envmap_table_pdf(l);
        if (!(density > 0.0)) continue;
        float weight = d * 0.25 * nl / density;
        float lod = clamp(0.5 * log2(lodScale / density) + 1.0, 0.0, maxLod);
        vec2 uv = envmap_square_uv_inside(envmap_direction_to_square(l), width0, lod);
        sum += weight * textureLod(sampler2D(_InputTexture, _LinearSampler), uv, lod).rgb;
        weights += weight;
    }
    vec2 centre = (vec2(texel) + 0.5) / float(pass.size);
    vec3 value = weights > 0.0 ? sum / weights : textureLod(sampler2D(_InputTexture, _LinearSampler), centre, float(pass.level)).rgb;
    outputBuffer.texels[pass.offset + texel.y * pass.size + texel.x] = f16vec4(envmap_half_range4(value));
}
