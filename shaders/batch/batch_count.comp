#version 460
// Batch step 2: each group of 32 instances counts its instances per batch
// into its own four counters and adds them to the totals.

#define VORN_BATCH_GLOBALS 1
#include "batch_buffers.glsl"

layout(local_size_x = 32) in;

shared uint groupCounts[4];

void main() {
    uint lane = gl_LocalInvocationIndex;
    if (lane < kBatchCount) groupCounts[lane] = 0u;
    barrier();
    uint instance = gl_GlobalInvocationID.x;
    if (instance < batch_instance_count()) atomicAdd(groupCounts[batch_of_instance(instance)], 1u);
    barrier();
    if (lane < kBatchCount) {
        classification.counters[kBatchCount * (gl_WorkGroupID.x + 1u) + lane] = groupCounts[lane];
        atomicAdd(classification.counters[lane], groupCounts[lane]);
    }
}
