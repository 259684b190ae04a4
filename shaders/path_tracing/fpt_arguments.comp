#version 460
// The fast path tracer's dispatch arguments, both sets reset to no tiles:
// every record {0, 1, 1} and every list length 0 (fast_path_tracer_shared.h).

#include "shaders/shared/fast_path_tracer_shared.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) writeonly buffer _IndirectDispatchArgs0RW { uint words[]; } first;
layout(set = 0, binding = 1) writeonly buffer _IndirectDispatchArgs1RW { uint words[]; } second;

void main() {
    for (uint r = 0u; r < kFptMaxPasses; ++r) {
        first.words[3u * r] = 0u;
        first.words[3u * r + 1u] = 1u;
        first.words[3u * r + 2u] = 1u;
        second.words[3u * r] = 0u;
        second.words[3u * r + 1u] = 1u;
        second.words[3u * r + 2u] = 1u;
        first.words[kFptTileCountWord + r] = 0u;
        second.words[kFptTileCountWord + r] = 0u;
    }
}
