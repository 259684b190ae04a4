#version 460
// The post-process chain's last step: the finished image copied pixel for
// pixel into the output target, whose sRGB format encodes it.

#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2D _ColorTexture;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = vec4(texelFetch(_ColorTexture, ivec2(gl_FragCoord.xy), 0).rgb, 1.0);
}
