#version 460
// Writes base + i * stride into element i of "_OutputBuffer" for i < count.
// 64 threads a group: dispatch (count + 63) / 64 groups. Built with
// FILL_FROM_PUSH_CONSTANTS=1 it takes its parameters from push constants
// instead of "_FillCB".

#include "tests/gfx/shaders/test_records.h"

layout(local_size_x = 64) in;

#if FILL_FROM_PUSH_CONSTANTS
layout(push_constant) uniform PushConstants {
    FillParams params;
} fill;
#else
layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_FillCB) {
    FillParams params;
} fill;
#endif

layout(set = 0, binding = 1) buffer _OutputBuffer {
    uint values[];
} outputBuffer;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= fill.params.count) return;
    outputBuffer.values[i] = fill.params.base + i * fill.params.stride;
}
