#version 460
// Copies "_SourceImage" row by row into "_OutputBuffer". 8 x 8 threads a
// group: dispatch one group per 8 x 8 pixels.

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, r32ui) uniform readonly uimage2D _SourceImage;
layout(set = 0, binding = 1) buffer _OutputBuffer {
    uint values[];
} outputBuffer;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(_SourceImage);
    if (pixel.x >= size.x || pixel.y >= size.y) return;
    outputBuffer.values[pixel.y * size.x + pixel.x] = imageLoad(_SourceImage, pixel).x;
}
