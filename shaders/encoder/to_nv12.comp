#version 460
// One frame of packed 8-bit sRGB (3 bytes a pixel, rows of W pixels) to the
// two-plane 4:2:0 frame the video encoder takes (nv12_shared.h), as BT.601
// limited range. The gamma-encoded values are converted as they are, with
// no linearising, which is what BT.601 decoders undo; chroma is the average
// of each 2 x 2 block. Built with VORN_INPUT_TEXTURE the pixels come from a
// texture, whose texels are read as stored (a UNORM texture holding sRGB
// values).
//
// The picture written may be larger than the frame (nv12_shared.h): its
// padding repeats the frame's last luma and chroma column and row.
//
// The device has no 8-bit storage, so every invocation writes one whole
// output word: the first PW * PH / 4 invocations (counted row by row over the
// picture) four luma samples, the next ones two chroma pairs. Words of the
// luma plane may straddle two rows and those of the chroma plane two pair
// rows, whatever the width: the dispatch covers the picture in 8 x 8 tiles,
// rounded up, and only its invocations inside the picture work.

#if VORN_INPUT_TEXTURE
#extension GL_EXT_samplerless_texture_functions : require
#endif

#include "shaders/shared/nv12_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    Nv12FrameConstants frame;
};

#if VORN_INPUT_TEXTURE
layout(set = 0, binding = 0) uniform texture2D _InputTexture;
#else
layout(set = 0, binding = 0) readonly buffer _InputBuffer {
    uint words[];
} inputBuffer;
#endif
layout(set = 0, binding = 1) writeonly buffer _NV12BufferRW {
    uint words[];
} nv12;

// BT.601 limited range from 8-bit R'G'B' (0 to 255).
float luma(vec3 c) { return 16.0 + dot(c, vec3(0.25678824, 0.50412941, 0.09790588)); }
vec2 chroma(vec3 c) {
    return vec2(128.0 + dot(c, vec3(-0.14822353, -0.29099216, 0.43921569)),
                128.0 + dot(c, vec3(0.43921569, -0.36778824, -0.07142745)));
}
uint to_byte(float v) { return uint(clamp(floor(v + 0.5), 0.0, 255.0)); }

// Byte j (0 to 7) of the little-endian pair of words lo, hi.
uint byte_of(uint lo, uint hi, uint j) { return j < 4u ? (lo >> (8u * j)) & 255u : (hi >> (8u * (j - 4u))) & 255u; }

#if VORN_INPUT_TEXTURE
vec3 pixel_at(uint x, uint y) { return texelFetch(_InputTexture, ivec2(x, y), 0).rgb * 255.0; }
#else
// Three bytes starting anywhere: always within two words.
vec3 pixel_at(uint x, uint y) {
    uint b = 3u * (y * frame.width + x);
    uint lo = inputBuffer.words[b >> 2];
    uint hi = (b & 3u) > 1u ? inputBuffer.words[(b >> 2) + 1u] : 0u;
    uint s = b & 3u;
    return vec3(byte_of(lo, hi, s), byte_of(lo, hi, s + 1u), byte_of(lo, hi, s + 2u));
}
#endif

// The frame pixel a picture pixel shows: itself, or in the padding the
// nearest of the last column and row.
vec3 picture_pixel(uint i) {
    uint x = min(i % frame.pictureWidth, frame.width - 1u);
    uint y = min(i / frame.pictureWidth, frame.height - 1u);
    return pixel_at(x, y);
}

// The four pixels of luma word w: pixels 4w to 4w + 3 of the picture.
uint luma_word(uint w) {
    vec3 p[4];
#if VORN_INPUT_TEXTURE
    for (uint k = 0u; k < 4u; ++k) p[k] = picture_pixel(4u * w + k);
#else
    if (frame.pictureWidth != frame.width || frame.pictureHeight != frame.height) {
        for (uint k = 0u; k < 4u; ++k) p[k] = picture_pixel(4u * w + k);
        uint word = 0u;
        for (uint k = 0u; k < 4u; ++k) word |= to_byte(luma(p[k])) << (8u * k);
        return word;
    }
    // Without padding four pixels are twelve bytes: exactly three input words.
    uint w0 = inputBuffer.words[3u * w];
    uint w1 = inputBuffer.words[3u * w + 1u];
    uint w2 = inputBuffer.words[3u * w + 2u];
    p[0] = vec3(w0 & 255u, (w0 >> 8) & 255u, (w0 >> 16) & 255u);
    p[1] = vec3(w0 >> 24, w1 & 255u, (w1 >> 8) & 255u);
    p[2] = vec3((w1 >> 16) & 255u, w1 >> 24, w2 & 255u);
    p[3] = vec3((w2 >> 8) & 255u, (w2 >> 16) & 255u, w2 >> 24);
#endif
    uint word = 0u;
    for (uint k = 0u; k < 4u; ++k) word |= to_byte(luma(p[k])) << (8u * k);
    return word;
}

// The sum of the two pixels at columns x, x + 1 of row y.
vec3 pixel_pair(uint x, uint y) {
#if VORN_INPUT_TEXTURE
    return pixel_at(x, y) + pixel_at(x + 1u, y);
#else
    // Six bytes starting on an even byte: always within two words.
    uint b = 3u * (y * frame.width + x);
    uint lo = inputBuffer.words[b >> 2];
    uint hi = inputBuffer.words[(b >> 2) + 1u];
    uint s = b & 3u;
    vec3 first = vec3(byte_of(lo, hi, s), byte_of(lo, hi, s + 1u), byte_of(lo, hi, s + 2u));
    vec3 second = vec3(byte_of(lo, hi, s + 3u), byte_of(lo, hi, s + 4u), byte_of(lo, hi, s + 5u));
    return first + second;
#endif
}

// The Cb, Cr bytes of chroma sample s of the picture, in the low 16 bits: in
// the padding, the frame's nearest sample of the last column and row.
uint chroma_pair(uint s) {
    uint pairsPerRow = frame.pictureWidth / 2u;
    uint x = 2u * min(s % pairsPerRow, frame.width / 2u - 1u);
    uint y = 2u * min(s / pairsPerRow, frame.height / 2u - 1u);
    vec3 average = (pixel_pair(x, y) + pixel_pair(x, y + 1u)) * 0.25;
    vec2 c = chroma(average);
    return to_byte(c.x) | (to_byte(c.y) << 8);
}

void main() {
    uint x = gl_GlobalInvocationID.x;
    uint y = gl_GlobalInvocationID.y;
    if (x >= frame.pictureWidth || y >= frame.pictureHeight) return;
    uint job = y * frame.pictureWidth + x;
    uint lumaWords = nv12_luma_words(frame.pictureWidth, frame.pictureHeight);
    if (job < lumaWords) {
        nv12.words[job] = luma_word(job);
        return;
    }
    uint c = job - lumaWords;
    if (c >= nv12_chroma_words(frame.pictureWidth, frame.pictureHeight)) return;
    uint pairs = frame.pictureWidth * frame.pictureHeight / 4u;
    uint word = chroma_pair(2u * c);
    if (2u * c + 1u < pairs) word |= chroma_pair(2u * c + 1u) << 16;
    nv12.words[job] = word;
}
