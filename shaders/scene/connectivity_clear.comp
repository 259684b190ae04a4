#version 460
// Empties every vertex's connectivity and zeroes its face count. One thread
// per vertex; dispatch (vertex count / 128, 1, 1), or as many groups as the
// device takes, whose threads then stride over the rest.

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 128) in;

#include "shaders/common/dispatch_stride.glsl"

layout(set = 0, binding = 0) writeonly buffer _ConnectivityBufferRW { uint words[]; } connectivity;
layout(set = 0, binding = 1) writeonly buffer _FaceCounterBufferRW { uint counts[]; } faceCounter;

void main() {
    for (uint v = gl_GlobalInvocationID.x; v < uint(faceCounter.counts.length()); v += thread_stride()) {
        for (uint s = 0u; s < kConnectivitySlots; ++s) connectivity.words[v * kConnectivitySlots + s] = kConnectivityEmpty;
        faceCounter.counts[v] = 0u;
    }
}
