#version 460
// Zeroes the global histogram once per sort: 4 passes x 256 digits.

#include "shaders/shared/radix_sort_shared.h"

layout(local_size_x = kRadixThreads) in;

layout(set = 0, binding = 0) writeonly buffer b_globalHist { uint counts[]; } globalHist;

void main() {
    for (uint i = gl_LocalInvocationIndex; i < kRadixPasses * kRadixBins; i += kRadixThreads) globalHist.counts[i] = 0u;
}
