#version 460
// A splat's Gaussian footprint, premultiplied, for front-to-back "under"
// blending.

#include "shaders/shared/splat_shared.h"

layout(location = 0) in vec2 uv;
layout(location = 1) flat in vec4 color;

layout(location = 0) out vec4 outColor;

void main() {
    float alpha = color.a * exp(-0.5 * dot(uv, uv));
    if (alpha < kSplatMinAlpha) discard;
    outColor = vec4(color.rgb * alpha, alpha);
}
