#version 460
// Batch step 3, one group: the draw record of each batch, the batches' first
// entries after the indirection list, and each group's counters turned into
// the group's first position within each batch (an exclusive scan over the
// groups). The group count is the classification buffer's.

#define VORN_BATCH_OUTPUTS 1
#include "batch_buffers.glsl"

layout(local_size_x = 256) in;

shared uint partial[kBatchArgumentsGroupSize][4];

void main() {
    uint lane = gl_LocalInvocationIndex;
    uint groups = uint(classification.counters.length()) / kBatchCount - 1u;
    uint chunk = (groups + kBatchArgumentsGroupSize - 1u) / kBatchArgumentsGroupSize;
    uint first = min(lane * chunk, groups);
    uint last = min(first + chunk, groups);

    // Each lane sums a run of consecutive groups.
    uvec4 sum = uvec4(0u);
    for (uint g = first; g < last; ++g) {
        uint base = kBatchCount * (g + 1u);
        sum += uvec4(classification.counters[base], classification.counters[base + 1u], classification.counters[base + 2u],
                     classification.counters[base + 3u]);
    }
    for (uint b = 0u; b < kBatchCount; ++b) partial[lane][b] = sum[b];
    barrier();

    // Lanes 0-3 scan one batch each over the runs.
    if (lane < kBatchCount) {
        uint running = 0u;
        for (uint l = 0u; l < kBatchArgumentsGroupSize; ++l) {
            uint value = partial[l][lane];
            partial[l][lane] = running;
            running += value;
        }
        uint start = 0u;
        for (uint b = 0u; b < lane; ++b) start += classification.counters[b];
        uint record = lane * kBatchDrawRecordWords;
        drawRecords.words[record] = kBatchVerticesPerInstance;
        drawRecords.words[record + 1u] = classification.counters[lane];
        drawRecords.words[record + 2u] = 0u;
        drawRecords.words[record + 3u] = start;
        uint entries = uint(indirection.entries.length()) - kBatchIndirectionTailWords;
        indirection.entries[entries + lane] = start;
    }
    barrier();

    // Each lane rewrites its run's counters as positions within the batches.
    uvec4 position = uvec4(partial[lane][0], partial[lane][1], partial[lane][2], partial[lane][3]);
    for (uint g = first; g < last; ++g) {
        uint base = kBatchCount * (g + 1u);
        for (uint b = 0u; b < kBatchCount; ++b) {
            uint count = classification.counters[base + b];
            classification.counters[base + b] = position[b];
            position[b] += count;
        }
    }
}
