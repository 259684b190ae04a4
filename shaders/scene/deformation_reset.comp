#version 460
// Resets the two indirect dispatches of the deformation to no groups and
// nothing scheduled.
// Dispatch (1, 1, 1).

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) writeonly buffer _IndirectArgsBufferRW { uint args[]; } indirect;

void main() {
    for (uint d = 0u; d < 2u; ++d) {
        indirect.args[3u * d] = 0u;
        indirect.args[3u * d + 1u] = 1u;
        indirect.args[3u * d + 2u] = 1u;
    }
    indirect.args[kDeformationScheduledBlocks] = 0u;
    indirect.args[kDeformationScheduledInstances] = 0u;
}
