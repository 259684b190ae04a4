#version 460
// One blue-noise sample per query: element q of "_QueryBuffer" holds
// (x, y, sample index, dimension), element q of "_ValueBuffer" receives
// ldbn_sample of it. 64 threads a group.

#include "shaders/shared/ldbn_shared.h"

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    uint count;
} probe;

layout(set = 0, binding = 0) readonly buffer _QueryBuffer {
    uvec4 queries[];
} queryBuffer;

layout(set = 0, binding = 1) writeonly buffer _ValueBuffer {
    float values[];
} valueBuffer;

void main() {
    uint q = gl_GlobalInvocationID.x;
    if (q >= probe.count) return;
    uvec4 query = queryBuffer.queries[q];
    valueBuffer.values[q] = ldbn_sample(query.x, query.y, query.z, query.w);
}
