#version 460
// Not meant to run: a shader whose needs the device is asked about before
// its pipeline is made. Groups of 64 x 2 invocations; 4,272 bytes of shared
// memory (1,024 words, eight vec4s and four structures of a uint and a
// vec2); 16-bit float arithmetic.
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require

layout(local_size_x = 64, local_size_y = 2) in;

struct Pair {
    uint count;
    vec2 weight;
};

shared uint words[1024];
shared vec4 quads[8];
shared Pair pairs[4];

layout(set = 0, binding = 0) buffer _OutputBuffer {
    uint values[];
} outputBuffer;

void main() {
    uint i = gl_LocalInvocationIndex;
    words[i] = i;
    if (i < 8u) quads[i] = vec4(i);
    if (i < 4u) pairs[i] = Pair(i, vec2(i));
    barrier();
    float16_t half_value = float16_t(quads[i & 7u].x) * float16_t(0.5);
    outputBuffer.values[i] = words[127u - i] + pairs[i & 3u].count + uint(float(half_value) + pairs[i & 3u].weight.y);
}
