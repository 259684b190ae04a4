#version 460
// Draws the vertices of "_VertexBuffer" (no vertex input: vertex i is element
// i), moved by the offset of "_DrawCB".

#include "tests/gfx/shaders/test_records.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_DrawCB) {
    DrawParams params;
} draw;

layout(set = 0, binding = 1) readonly buffer _VertexBuffer {
    TestVertex vertices[];
} vertexBuffer;

layout(location = 0) out float4 vertexColour;

void main() {
    TestVertex v = vertexBuffer.vertices[gl_VertexIndex];
    gl_Position = v.position + draw.params.offset;
    vertexColour = v.colour;
}
