// The buffers of the batch pass's four steps (batch_shared.h describes them).
// A step includes this after defining which of them it binds.

#include "shaders/shared/batch_shared.h"
#include "shaders/shared/global_constants.h"

#ifdef VORN_BATCH_GLOBALS
layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;

// The instances the step covers: the scene's count, never more than the
// instance buffer holds.
uint batch_instance_count() { return min(globals.instanceCount, uint(instanceBuffer.words.length()) / kGpuInstanceWords); }

uint batch_of_instance(uint instance) {
    return batch_of_instance_flags(instanceBuffer.words[instance * kGpuInstanceWords + kGpuInstanceFlags]);
}
#endif

layout(set = 0, binding = 2) buffer _ClassificationBufferRW { uint counters[]; } classification;

#ifdef VORN_BATCH_OUTPUTS
layout(set = 0, binding = 3) buffer _IndDrawBuffRW { uint words[]; } drawRecords;
layout(set = 0, binding = 4) buffer _IndirectionBufferRW { uint entries[]; } indirection;
#endif
