#version 460
// The splats' draw record before the keys count into it: six vertices, no
// instance yet.

#include "shaders/shared/splat_shared.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) writeonly buffer _IndirectBufferRW { uint words[]; } drawRecord;

void main() {
    drawRecord.words[kSplatDrawVertexCount] = kSplatQuadVertices;
    drawRecord.words[kSplatDrawInstanceCount] = 0u;
    drawRecord.words[2] = 0u;
    drawRecord.words[3] = 0u;
}
