#version 460
// One group per partition: the partition's digit counts into the pass
// histogram (digit-major), and their sum into the pass's global histogram.
// Each thread counts its run of keys in words of its own, two 16-bit counts
// a word, and the runs' counts are summed per digit afterwards: no shared
// atomics.

#include "shaders/shared/radix_sort_shared.h"

layout(local_size_x = kRadixThreads) in;

layout(push_constant) uniform PushConstants {
    RadixSortConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer b_sort { uint keys[]; } sortKeys;
layout(set = 0, binding = 1) writeonly buffer b_passHist { uint counts[]; } passHist;
layout(set = 0, binding = 2) buffer b_globalHist { uint counts[]; } globalHist;

// Thread t's count of digit d in word (d >> 1) * kRadixThreads + t, the low
// half for even digits.
shared uint runCounts[kRadixBins / 2u * kRadixThreads];

void main() {
    uint t = gl_LocalInvocationIndex;
    uint group = gl_WorkGroupID.x;
    uint shift = push.constants.shift;
    uint first = group * kRadixPartitionKeys + t * kRadixKeysPerThread;
    uint last = min(first + kRadixKeysPerThread, push.constants.keyCount);
    for (uint w = 0u; w < kRadixBins / 2u; ++w) runCounts[w * kRadixThreads + t] = 0u;
    for (uint i = first; i < last; ++i) {
        uint digit = (sortKeys.keys[i] >> shift) & 0xFFu;
        runCounts[(digit >> 1) * kRadixThreads + t] += 1u << ((digit & 1u) * 16u);
    }
    barrier();
    for (uint w = t; w < kRadixBins / 2u; w += kRadixThreads) {
        uint sum = 0u;
        for (uint run = 0u; run < kRadixThreads; ++run) sum += runCounts[w * kRadixThreads + run];
        for (uint half = 0u; half < 2u; ++half) {
            uint digit = 2u * w + half;
            uint count = (sum >> (16u * half)) & 0xFFFFu;
            passHist.counts[digit * push.constants.partitionCount + group] = count;
            if (count != 0u) atomicAdd(globalHist.counts[(shift / kRadixDigitBits) * kRadixBins + digit], count);
        }
    }
}
