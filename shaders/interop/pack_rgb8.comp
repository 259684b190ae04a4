#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Packs a region of the colour target into tightly packed RGB8 rows: pixel
// p of the region (row after row) is bytes 3p .. 3p + 2 of the output, red
// first whatever the target's channel order. The target is sRGB, so the
// bytes are the stored ones: sampling decodes them to linear, and they are
// encoded back here. Each thread packs four pixels into three words; a word
// the region only partly fills keeps its other bytes, and nothing is written
// past the region or the output buffer.

#include "shaders/shared/interop_shared.h"

layout(local_size_x = 32) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    ColorPackConstants constants;
} push;

layout(set = 0, binding = 0) uniform texture2D _ColorTexture;
layout(set = 0, binding = 1) buffer _OutputBufferRW { uint words[]; } outputBuffer;

uint srgb_byte(float linear) {
    float c = clamp(linear, 0.0, 1.0);
    float encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return uint(encoded * 255.0 + 0.5);
}

uint pixel_bytes(uint p) {
    ColorPackConstants c = push.constants;
    ivec2 texel = ivec2(int(p % c.width + c.offsetX), int(p / c.width + c.offsetY));
    vec4 colour = texelFetch(_ColorTexture, texel, 0);
    return srgb_byte(colour.r) | srgb_byte(colour.g) << 8 | srgb_byte(colour.b) << 16;
}

// Thread i's four pixels.
void pack(uint i) {
    ColorPackConstants c = push.constants;
    uint pixels = c.width * c.height;
    uint first = kColorPackPixelsPerThread * i;
    // Twelve bytes: the four pixels' RGB triples back to back.
    uint bytes[12];
    for (uint k = 0u; k < 4u; ++k) {
        uint rgb = first + k < pixels ? pixel_bytes(first + k) : 0u;
        for (uint channel = 0u; channel < 3u; ++channel) bytes[3u * k + channel] = rgb >> (8u * channel) & 0xFFu;
    }
    uint total = 3u * pixels;
    for (uint w = 0u; w < 3u; ++w) {
        uint word = 3u * i + w;
        uint start = 4u * word;
        if (start >= total || word >= uint(outputBuffer.words.length())) return;
        uint value = 0u;
        uint mask = 0u;
        for (uint k = 0u; k < 4u && start + k < total; ++k) {
            value |= bytes[4u * w + k] << (8u * k);
            mask |= 0xFFu << (8u * k);
        }
        outputBuffer.words[word] = mask == 0xFFFFFFFFu ? value : (outputBuffer.words[word] & ~mask) | value;
    }
}

void main() {
    if (push.constants.width == 0u) return;
    for (uint i = gl_GlobalInvocationID.x; i < push.constants.threadCount; i += thread_stride()) pack(i);
}
