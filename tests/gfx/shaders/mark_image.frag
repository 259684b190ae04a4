#version 460
// triangle.frag's colour, and a mark in "_MarkImage" for every fragment drawn:
// 1 + x + 1000 * y of its pixel.

#include "tests/gfx/shaders/test_records.h"

layout(set = 0, binding = 2, r32ui) uniform writeonly uimage2D _MarkImage;

layout(location = 0) in float4 vertexColour;
layout(location = 0) out float4 fragmentColour;

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    imageStore(_MarkImage, pixel, uvec4(1u + uint(pixel.x) + 1000u * uint(pixel.y)));
    fragmentColour = vertexColour;
}
