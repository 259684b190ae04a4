#version 460
// fill_buffer.comp without a single named binding: the output is reached
// through a buffer device address given in the push constants. Element i <
// count becomes base + i * stride. 64 threads a group.
#extension GL_EXT_buffer_reference : require

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 4) buffer OutputValues {
    uint values[];
};

layout(push_constant) uniform PushConstants {
    OutputValues output_values;
    uint count;
    uint base;
    uint stride;
} fill;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= fill.count) return;
    fill.output_values.values[i] = fill.base + i * fill.stride;
}
