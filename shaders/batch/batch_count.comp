#version 460
// Batch step 2: each group of 32 instances counts its instances per batch
// into its own four counters and adds them to the totals. A dispatch of
// fewer groups than that (the device's group count) strides over the rest.

#define VORN_BATCH_GLOBALS 1
#include "batch_buffers.glsl"

layout(local_size_x = 32) in;

shared uint groupCounts[4];

// Group `group` of 32 instances: every lane resets, counts and reports
// only its own counter, so the next group needs no barrier before it.
void count_group(uint group) {
    uint lane = gl_LocalInvocationIndex;
    if (lane < kBatchCount) groupCounts[lane] = 0u;
    barrier();
    uint instance = group * kBatchGroupSize + lane;
    if (instance < batch_instance_count()) atomicAdd(groupCounts[batch_of_instance(instance)], 1u);
    barrier();
    if (lane < kBatchCount) {
        classification.counters[kBatchCount * (group + 1u) + lane] = groupCounts[lane];
        atomicAdd(classification.counters[lane], groupCounts[lane]);
    }
}

void main() {
    uint groups = batch_group_count(batch_instance_count());
    for (uint group = gl_WorkGroupID.x; group < groups; group += gl_NumWorkGroups.x) count_group(group);
}
