#version 460
// Batch step 1: the four batch totals back to zero.

#include "batch_buffers.glsl"

layout(local_size_x = 4) in;

void main() { classification.counters[gl_LocalInvocationIndex] = 0u; }
