#version 460
// The vertex colour times the tint of "_DrawCB" (the same block as the vertex
// stage declares, so the pipeline binds it once).

#include "tests/gfx/shaders/test_records.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_DrawCB) {
    DrawParams params;
} draw;

layout(location = 0) in float4 vertexColour;
layout(location = 0) out float4 fragmentColour;

void main() { fragmentColour = vertexColour * draw.params.tint; }
