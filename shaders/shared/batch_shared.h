// The batch pass: how the meshlet instances of the scene are sorted into the
// four draw batches the raster passes draw with one indirect draw each, and
// the three buffers it fills.
//
// Batches. An instance's batch is its double-sided flag plus twice its
// clipped flag (instance flags, scene_records.h):
//   0 single-sided, opaque     drawn with back faces culled
//   1 double-sided, opaque     drawn without culling
//   2 single-sided, clipped    drawn with back faces culled, alpha-tested
//   3 double-sided, clipped    drawn without culling, alpha-tested
// so even batches cull back faces and odd ones do not.
//
// Buffers of one execution over n instances, groups = (n + 31) / 32:
// - classification, (groups + 1) x 16 bytes of u32: words 0-3 the instance
//   count of each batch; words 4g + 4 .. 4g + 7 group g's counts (the count
//   step), replaced by the arguments step with the position in the
//   indirection list where the group's first instance of each batch goes;
// - draw records, 64 bytes: batch b at byte 16 b, {vertex count 192 (one
//   meshlet, 64 triangles), instance count, first vertex 0, first instance =
//   the batch's first entry in the indirection list};
// - indirection, n x 4 + 16 bytes: the instance indices grouped by batch,
//   batch 0 first, each batch in ascending instance order (a stable
//   partition); the last four words are not written. A raster vertex shader
//   reads its meshlet instance at entry gl_InstanceIndex, which the draw
//   record's first instance has already offset into its batch.

#ifndef VORN_SHADERS_SHARED_BATCH_SHARED_H
#define VORN_SHADERS_SHARED_BATCH_SHARED_H

#include "shaders/shared/scene_records.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kBatchCount) = 4u;
// Instances per group of the count and scatter steps.
VORN_GPU_CONSTANT(uint, kBatchGroupSize) = 32u;
VORN_GPU_CONSTANT(uint, kBatchDrawRecordWords) = 4u;
VORN_GPU_CONSTANT(uint, kBatchDrawRecordBytes) = 16u;
// One meshlet's triangles as a non-indexed draw.
VORN_GPU_CONSTANT(uint, kBatchVerticesPerInstance) = 192u;
// Words after the indirection list's entries.
VORN_GPU_CONSTANT(uint, kBatchIndirectionTailWords) = 4u;
// Invocations of the arguments step's single group.
VORN_GPU_CONSTANT(uint, kBatchArgumentsGroupSize) = 256u;

VORN_GPU_FUNCTION uint batch_of_instance_flags(uint flags) {
    uint doubleSided = (flags & kGpuInstanceDoubleSided) != 0u ? 1u : 0u;
    uint clipped = (flags & kGpuInstanceClipped) != 0u ? 1u : 0u;
    return doubleSided + 2u * clipped;
}

VORN_GPU_FUNCTION bool batch_culls_back_faces(uint batch) { return (batch & 1u) == 0u; }
VORN_GPU_FUNCTION bool batch_is_clipped(uint batch) { return batch >= 2u; }

VORN_GPU_FUNCTION uint batch_group_count(uint instanceCount) { return (instanceCount + kBatchGroupSize - 1u) / kBatchGroupSize; }
VORN_GPU_FUNCTION uint batch_classification_bytes(uint instanceCount) { return (batch_group_count(instanceCount) + 1u) * 16u; }
VORN_GPU_FUNCTION uint batch_indirection_bytes(uint instanceCount) { return instanceCount * 4u + 4u * kBatchIndirectionTailWords; }

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_BATCH_SHARED_H
