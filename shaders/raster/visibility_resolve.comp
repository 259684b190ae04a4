#version 460
// The visibility pass's multisample resolve: the single-sampled G-buffer 0
// of the nearest covered sample and the coverage image
// (visibility_shared.h), 8 x 8 pixels a group over the camera's width and
// height.

#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    uint width;
    uint height;
    uint sampleCount;
} push;

layout(set = 0, binding = 0) uniform utexture2DMS _GBuffer0TextureMS;
layout(set = 0, binding = 1) uniform texture2DMS _DepthTextureMS;
layout(set = 0, binding = 2, rg32ui) uniform writeonly uimage2D _GBuffer0TextureRW;
layout(set = 0, binding = 3, rg8) uniform writeonly image2D _CoverageTextureRW;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(push.width) || pixel.y >= int(push.height)) return;
    int samples = int(max(push.sampleCount, 1u));
    uint covered = 0u;
    float nearest = 1.0;
    uvec2 resolved = uvec2(0u);
    for (int s = 0; s < samples; ++s) {
        float depth = texelFetch(_DepthTextureMS, pixel, s).r;
        if (depth >= 1.0) continue;
        ++covered;
        if (covered == 1u || depth < nearest) {
            nearest = depth;
            resolved = texelFetch(_GBuffer0TextureMS, pixel, s).xy;
        }
    }
    uint agreeing = 0u;
    for (int s = 0; s < samples && covered > 0u; ++s) {
        if (texelFetch(_DepthTextureMS, pixel, s).r >= 1.0) continue;
        agreeing += all(equal(texelFetch(_GBuffer0TextureMS, pixel, s).xy, resolved)) ? 1u : 0u;
    }
    imageStore(_GBuffer0TextureRW, pixel, uvec4(resolved, 0u, 0u));
    float share = float(covered) / float(samples);
    imageStore(_CoverageTextureRW, pixel, vec4(share, covered > 0u ? float(agreeing) / float(covered) : 0.0, 0.0, 0.0));
}
