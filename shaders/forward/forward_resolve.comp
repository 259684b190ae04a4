#version 460
// The forward pass's multisample resolve: the mean colour of the covered
// samples and their share of the pixel as coverage (red; green is 0), 8 x 8
// pixels a group over the camera's width and height. A covered sample is
// one whose depth the draw lowered below the cleared 1; the multisampled
// colour is never cleared, so the others hold stale values and are left out.

#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    uint width;
    uint height;
    uint sampleCount;
} push;

layout(set = 0, binding = 0) uniform texture2DMS _ColorTextureMS;
layout(set = 0, binding = 1) uniform texture2DMS _DepthTextureMS;
layout(set = 0, binding = 2, rg8) uniform writeonly image2D _CoverageTextureRW;
layout(set = 0, binding = 3, r11f_g11f_b10f) uniform writeonly image2D _ColorTextureRW;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(push.width) || pixel.y >= int(push.height)) return;
    int samples = int(max(push.sampleCount, 1u));
    vec3 sum = vec3(0.0);
    int covered = 0;
    for (int s = 0; s < samples; ++s) {
        if (texelFetch(_DepthTextureMS, pixel, s).r >= 1.0) continue;
        sum += texelFetch(_ColorTextureMS, pixel, s).rgb;
        ++covered;
    }
    imageStore(_ColorTextureRW, pixel, vec4(covered > 0 ? sum / float(covered) : vec3(0.0), 1.0));
    imageStore(_CoverageTextureRW, pixel, vec4(float(covered) / float(samples), 0.0, 0.0, 0.0));
}
