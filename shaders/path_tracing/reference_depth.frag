#version 460
// The reference path tracer's hit depth as the frame's depth: the depth a
// raster pass would have given each pixel's nearest hit, or 1 where the
// pixel shows the environment (written by the ray generation).
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2D _DepthTexture;

void main() { gl_FragDepth = clamp(texelFetch(_DepthTexture, ivec2(gl_FragCoord.xy), 0).r, 0.0, 1.0); }
