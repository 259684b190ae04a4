#version 460
// One group per digit: that digit's counts over the partitions become
// exclusive prefixes, in place, a block of partitions at a time.

#include "shaders/shared/radix_sort_shared.h"

layout(local_size_x = kRadixThreads) in;

layout(push_constant) uniform PushConstants {
    RadixSortConstants constants;
} push;

layout(set = 0, binding = 0) buffer b_passHist { uint counts[]; } passHist;

#include "shaders/sort/workgroup_scan.glsl"

void main() {
    uint t = gl_LocalInvocationIndex;
    uint partitions = push.constants.partitionCount;
    uint row = gl_WorkGroupID.x * partitions;
    uint carry = 0u;
    for (uint first = 0u; first < partitions; first += kRadixScanCapacity) {
        uint block = min(partitions - first, kRadixScanCapacity);
        uint padded = (block + kRadixThreads - 1u) / kRadixThreads * kRadixThreads;
        for (uint p = t; p < padded; p += kRadixThreads) scanValues[p] = p < block ? passHist.counts[row + first + p] : 0u;
        workgroup_scan_in_place(padded);
        for (uint p = t; p < block; p += kRadixThreads) passHist.counts[row + first + p] = carry + scanValues[p];
        carry += scanRuns[kRadixThreads];
        // Every thread has read the total before the next block overwrites it.
        barrier();
    }
}
