#version 460
// Empties every vertex's connectivity and zeroes its face count. One thread
// per vertex; dispatch (vertex count / 128, 1, 1).

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 128) in;

layout(set = 0, binding = 0) writeonly buffer _ConnectivityBufferRW { uint words[]; } connectivity;
layout(set = 0, binding = 1) writeonly buffer _FaceCounterBufferRW { uint counts[]; } faceCounter;

void main() {
    uint v = gl_GlobalInvocationID.x;
    if (v >= uint(faceCounter.counts.length())) return;
    for (uint s = 0u; s < kConnectivitySlots; ++s) connectivity.words[v * kConnectivitySlots + s] = kConnectivityEmpty;
    faceCounter.counts[v] = 0u;
}
