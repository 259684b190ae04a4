// The encoder's colour conversion: what the conversion shaders take and how
// they lay out the two-plane 4:2:0 frame they write, for the shaders and for
// the server that sizes the buffers and dispatches them.
//
// The frame is W x H pixels (both even), written as a picture of PW x PH
// (both even, at least W and H): the picture the encoder reads may be larger
// than the frame, and its padding repeats the frame's last column and row
// (of luma and of chroma samples alike). The NV12 bytes are the PW * PH luma
// samples, row after row, then PH / 2 rows of PW / 2 interleaved Cb, Cr
// pairs. Shaders write whole 32-bit words (the device has no 8-bit storage),
// so the buffer they write holds nv12_word_count(PW, PH) words: when
// PW * PH / 2 is not a multiple of 4 the last word is half past the picture,
// and that half is 0.

#ifndef VORN_SHADERS_SHARED_NV12_SHARED_H
#define VORN_SHADERS_SHARED_NV12_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

// The push constants of both conversion shaders (the start of the 64-byte block).
struct Nv12FrameConstants {
    uint width;  // the frame
    uint height;
    uint pictureWidth;  // the picture written
    uint pictureHeight;
};
VORN_GPU_ASSERT_SIZE(Nv12FrameConstants, 16);

// Words of the luma plane (4 samples each) and of the chroma plane (2 pairs each).
VORN_GPU_FUNCTION uint nv12_luma_words(uint width, uint height) { return width * height / 4u; }
VORN_GPU_FUNCTION uint nv12_chroma_words(uint width, uint height) { return (width * height / 2u + 3u) / 4u; }
VORN_GPU_FUNCTION uint nv12_word_count(uint width, uint height) {
    return nv12_luma_words(width, height) + nv12_chroma_words(width, height);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_NV12_SHARED_H
