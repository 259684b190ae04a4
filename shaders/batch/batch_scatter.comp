#version 460
// Batch step 4: each instance's index into the indirection list, at its
// batch's first entry (the draw record) plus its group's position within
// the batch plus its rank among the group's instances of that batch. A
// dispatch of fewer groups than that (the device's group count) strides
// over the rest.

#define VORN_BATCH_GLOBALS 1
#define VORN_BATCH_OUTPUTS 1
#include "batch_buffers.glsl"

layout(local_size_x = 32) in;

shared uint laneBatch[32];

void scatter_group(uint group) {
    uint lane = gl_LocalInvocationIndex;
    uint instance = group * kBatchGroupSize + lane;
    bool present = instance < batch_instance_count();
    uint batch = present ? batch_of_instance(instance) : kBatchCount;
    laneBatch[lane] = batch;
    barrier();
    if (present) {
        uint rank = 0u;
        for (uint l = 0u; l < lane; ++l) rank += laneBatch[l] == batch ? 1u : 0u;
        uint position = drawRecords.words[batch * kBatchDrawRecordWords + 3u] +
                        classification.counters[kBatchCount * (group + 1u) + batch] + rank;
        indirection.entries[position] = instance;
    }
    // The next group overwrites the lanes' batches.
    barrier();
}

void main() {
    uint groups = batch_group_count(batch_instance_count());
    for (uint group = gl_WorkGroupID.x; group < groups; group += gl_NumWorkGroups.x) scatter_group(group);
}
