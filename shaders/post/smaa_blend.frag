#version 460
// SMAA, step 3: neighbourhood blending (smaa_shared.h). A pixel moves
// towards its top neighbour by its own R weight, towards the one below by
// that one's G, left by its own B and right by its right neighbour's A;
// along whichever axis weighs more, with one bilinear fetch per side. A
// pixel without weights is its input, bit for bit.

#extension GL_EXT_samplerless_texture_functions : require

#include "post_camera.glsl"

layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform texture2D _BlendTexture;
layout(set = 0, binding = 4) uniform sampler _LinearSampler;

layout(location = 0) out vec4 outColor;

void main() {
    ivec2 targetSize = textureSize(_ColorTexture, 0);
    ivec2 size = post_camera_size(targetSize);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 own = texelFetch(_BlendTexture, p, 0);
    float top = own.r;
    float left = own.b;
    float bottom = p.y + 1 < size.y ? texelFetch(_BlendTexture, p + ivec2(0, 1), 0).g : 0.0;
    float right = p.x + 1 < size.x ? texelFetch(_BlendTexture, p + ivec2(1, 0), 0).a : 0.0;
    if (max(max(top, bottom), max(left, right)) <= 0.0) {
        outColor = texelFetch(_ColorTexture, p, 0);
        return;
    }
    bool horizontal = max(left, right) > max(top, bottom);
    vec2 axis = horizontal ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    float forward = horizontal ? right : bottom;
    float backward = horizontal ? left : top;
    vec2 centre = vec2(p) + 0.5;
    vec2 texel = 1.0 / vec2(targetSize);
    vec4 ahead = textureLod(sampler2D(_ColorTexture, _LinearSampler), (centre + axis * forward) * texel, 0.0);
    vec4 behind = textureLod(sampler2D(_ColorTexture, _LinearSampler), (centre - axis * backward) * texel, 0.0);
    outColor = (forward * ahead + backward * behind) / (forward + backward);
}
