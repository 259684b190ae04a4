#version 460
// Reads the asset pipeline's GPU records as the renderer's shaders will and
// writes what it found into "_OutputBuffer", so a test can check that GLSL
// finds every field where C++ put it. Element 1 of each buffer is read, so
// the strides count as much as the offsets. One invocation.

#include "shaders/shared/light_field_records.h"
#include "shaders/shared/splat_records.h"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) readonly buffer _SplatBuffer {
    GaussianSplat splats[];
} splatBuffer;

layout(set = 0, binding = 1) readonly buffer _NodeBuffer {
    OctreeNode nodes[];
} nodeBuffer;

layout(set = 0, binding = 2) readonly buffer _VoxelBuffer {
    VoxelData voxels[];
} voxelBuffer;

layout(set = 0, binding = 3) buffer _OutputBuffer {
    float values[];
} outputBuffer;

void main() {
    uint o = 0;
    for (uint i = 0; i < 3; ++i) outputBuffer.values[o++] = splatBuffer.splats[1].position[i];
    for (uint i = 0; i < 4; ++i) outputBuffer.values[o++] = splatBuffer.splats[1].rotation[i];
    for (uint i = 0; i < 3; ++i) outputBuffer.values[o++] = splatBuffer.splats[1].scale[i];
    for (uint i = 0; i < 3; ++i) outputBuffer.values[o++] = float(splatBuffer.splats[1].shDC[i]);
    outputBuffer.values[o++] = float(splatBuffer.splats[1].shRest[0]);
    outputBuffer.values[o++] = float(splatBuffer.splats[1].shRest[44]);
    outputBuffer.values[o++] = splatBuffer.splats[1].opacity;
    outputBuffer.values[o++] = uintBitsToFloat(splatBuffer.splats[1].instanceIndex);
    outputBuffer.values[o++] = uintBitsToFloat(nodeBuffer.nodes[1].link);
    outputBuffer.values[o++] = uintBitsToFloat(nodeBuffer.nodes[1].payload);
    outputBuffer.values[o++] = uintBitsToFloat(voxelBuffer.voxels[1].corners.x);
    outputBuffer.values[o++] = uintBitsToFloat(voxelBuffer.voxels[1].corners.y);
    outputBuffer.values[o++] = float(voxelBuffer.voxels[1].sh[0]);
    outputBuffer.values[o++] = float(voxelBuffer.voxels[1].sh[47]);
}
