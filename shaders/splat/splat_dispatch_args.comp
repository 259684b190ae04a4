#version 460
// The view-data dispatch, one thread per drawn splat, from the draw record;
// past kSplatViewMaxGroups groups the threads take several splats each.

#include "shaders/shared/splat_shared.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) readonly buffer _IndirectBuffer { uint words[]; } drawRecord;
layout(set = 0, binding = 1) writeonly buffer _IndirectBufferRW { uint words[]; } dispatchArguments;

void main() {
    uint drawn = drawRecord.words[kSplatDrawInstanceCount];
    dispatchArguments.words[0] = min((drawn + kSplatViewGroupSize - 1u) / kSplatViewGroupSize, kSplatViewMaxGroups);
    dispatchArguments.words[1] = 1u;
    dispatchArguments.words[2] = 1u;
}
