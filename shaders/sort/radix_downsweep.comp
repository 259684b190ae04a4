#version 460
// One group per partition, each thread owning a run of 120 consecutive keys.
// A key goes to: the keys of smaller digits in the whole pass, plus the keys
// of its digit in earlier partitions (both from the histograms), plus those
// of its digit in earlier runs of this partition, plus those of its digit
// earlier in its own run. Runs are counted per digit in shared memory and
// scanned across the threads, so keys of one digit keep their order.

#include "shaders/shared/radix_sort_shared.h"

layout(local_size_x = kRadixThreads) in;

layout(push_constant) uniform PushConstants {
    RadixSortConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer b_passHist { uint counts[]; } passHist;
layout(set = 0, binding = 1) readonly buffer b_globalHist { uint counts[]; } globalHist;
layout(set = 0, binding = 2) readonly buffer b_sort { uint keys[]; } sortKeys;
layout(set = 0, binding = 3) readonly buffer b_sortPayload { uint values[]; } sortPayload;
layout(set = 0, binding = 4) writeonly buffer b_alt { uint keys[]; } altKeys;
layout(set = 0, binding = 5) writeonly buffer b_altPayload { uint values[]; } altPayload;

#include "shaders/sort/workgroup_scan.glsl"

// Thread t's count of digit d, 16 bits in word (d >> 1) * kRadixThreads + t,
// the low half for even digits: a thread's words are its own.
shared uint runCounts[kRadixBins / 2u * kRadixThreads];
// Where digit d's keys of this partition start in the output.
shared uint destination[kRadixBins];

uint count_word(uint digit, uint t) { return (digit >> 1) * kRadixThreads + t; }
uint count_shift(uint digit) { return (digit & 1u) * 16u; }

void main() {
    uint t = gl_LocalInvocationIndex;
    uint group = gl_WorkGroupID.x;
    uint shift = push.constants.shift;
    uint first = group * kRadixPartitionKeys + t * kRadixKeysPerThread;
    uint last = min(first + kRadixKeysPerThread, push.constants.keyCount);

    for (uint w = 0u; w < kRadixBins / 2u; ++w) runCounts[w * kRadixThreads + t] = 0u;
    for (uint i = first; i < last; ++i) {
        uint digit = (sortKeys.keys[i] >> shift) & 0xFFu;
        runCounts[count_word(digit, t)] += 1u << count_shift(digit);
    }

    for (uint d = t; d < kRadixBins; d += kRadixThreads) scanValues[d] = globalHist.counts[(shift / kRadixDigitBits) * kRadixBins + d];
    // Its barriers also make every run's counts visible.
    workgroup_scan_in_place(kRadixBins);
    for (uint d = t; d < kRadixBins; d += kRadixThreads)
        destination[d] = scanValues[d] + passHist.counts[d * push.constants.partitionCount + group];

    // Each thread turns a few words of counts into exclusive prefixes over
    // the runs, both digits of a word at once (no half exceeds 3840).
    for (uint w = t; w < kRadixBins / 2u; w += kRadixThreads) {
        uint sum = 0u;
        for (uint run = 0u; run < kRadixThreads; ++run) {
            uint v = runCounts[w * kRadixThreads + run];
            runCounts[w * kRadixThreads + run] = sum;
            sum += v;
        }
    }
    barrier();

    for (uint i = first; i < last; ++i) {
        uint key = sortKeys.keys[i];
        uint digit = (key >> shift) & 0xFFu;
        uint word = count_word(digit, t);
        uint rank = (runCounts[word] >> count_shift(digit)) & 0xFFFFu;
        runCounts[word] += 1u << count_shift(digit);
        uint to = destination[digit] + rank;
        altKeys.keys[to] = key;
        altPayload.values[to] = sortPayload.values[i];
    }
}
