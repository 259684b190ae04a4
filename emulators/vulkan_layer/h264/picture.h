#pragma once
// Pictures as the coder works on them: three planes of 8-bit samples, the
// chroma planes at half resolution (4:2:0), sized in whole macroblocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::h264 {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;

    void resize(int w, int h) {
        width = w;
        height = h;
        samples.assign(size_t(w) * size_t(h), 0);
    }
    uint8_t* row(int y) { return samples.data() + size_t(y) * size_t(width); }
    const uint8_t* row(int y) const { return samples.data() + size_t(y) * size_t(width); }
    uint8_t at(int x, int y) const { return samples[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Picture {
    Plane luma;
    Plane cb;
    Plane cr;

    // A picture of whole macroblocks.
    void resize_in_macroblocks(int widthMbs, int heightMbs) {
        luma.resize(widthMbs * 16, heightMbs * 16);
        cb.resize(widthMbs * 8, heightMbs * 8);
        cr.resize(widthMbs * 8, heightMbs * 8);
    }
    int width_mbs() const { return luma.width / 16; }
    int height_mbs() const { return luma.height / 16; }
};

// Reads a two-plane 4:2:0 picture (a luma plane, then interleaved Cb/Cr) of
// width × height (even) into a picture of whole macroblocks, repeating the
// last column and row into the padding.
void picture_from_nv12(const uint8_t* nv12, int width, int height, Picture* picture);
// Writes the top-left width × height of a picture as two-plane 4:2:0.
void picture_to_nv12(const Picture& picture, int width, int height, uint8_t* nv12);

}  // namespace vorn::h264
