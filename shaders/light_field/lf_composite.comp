#version 460
// Merges the light-field image into the frame's colour image
// (light_field_shared.h): over the colour (copy), or, with VORN_COMPOSITE_BLEND,
// over the colour and the background mixed by the coverage. 8 x 8 pixels a
// group over the camera image.

#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/light_field_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    LightFieldCompositeConstants constants;
} push;

layout(set = 0, binding = 0) uniform texture2D _LightFieldTexture;
layout(set = 0, binding = 1, r11f_g11f_b10f) uniform image2D _ColorTextureRW;
#ifdef VORN_COMPOSITE_BLEND
layout(set = 0, binding = 2) uniform texture2D _CoverageTexture;
layout(set = 0, binding = 3) uniform texture2D _BackgroundTexture;
#endif

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(push.constants.width) || pixel.y >= int(push.constants.height)) return;
    vec4 lightField = texelFetch(_LightFieldTexture, pixel, 0);
    vec3 color = imageLoad(_ColorTextureRW, pixel).rgb;
#ifdef VORN_COMPOSITE_BLEND
    float coverage = texelFetch(_CoverageTexture, pixel, 0).r;
    vec3 background = texelFetch(_BackgroundTexture, pixel, 0).rgb;
    color = lf_composite_blend(lightField, color, coverage, background);
#else
    color = lf_composite_copy(lightField, color);
#endif
    imageStore(_ColorTextureRW, pixel, vec4(color, 1.0));
}
