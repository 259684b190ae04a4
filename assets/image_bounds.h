#pragma once
// What an image file's bytes can hold, checked before stb_image decodes them:
// its decoders allocate the whole image from the header's size before they
// read a pixel, and read past the end of the data as zeros, so a header of a
// few bytes that promises gigapixels would otherwise take the memory and come
// back as an image of zeros.
//
// A JPEG's scans are bounded as well: a progressive image's decoder walks
// every block of a scan's components once a scan, however little data the
// scan holds, so a file of thousands of near-empty scans takes seconds a
// scan count. Encoders write about 10 (libjpeg's default progression 10, its
// optimised ones a few dozen); the bound leaves them far behind, as decoders
// that bound scans do (libjpeg-turbo's tools refuse past 500). Since the work
// is scans times blocks, their product is bounded too: a 24-megapixel photo
// of a dozen scans walks about 5M blocks, a huge image of a few hundred
// near-empty scans billions.
//
// Each format's best compression bounds how many texels its bytes can fill:
// raw BMP, TGA, PNM and PSD data one byte per byte, run-length TGA, HDR and
// PSD data one packet per run of at most 128 (HDR 127) values, PNG's deflate
// stream 1032 bytes per byte at most, JPEG one bit per 8 x 8 block at least;
// GIF's LZW codes and PIC's runs as gif_pic_bounds.h says.

#include <cstdint>

#include "assets/image_stb.h"

namespace vorn {

// The most scans (SOS markers) a JPEG may hold; its refusal names the number.
inline constexpr uint64_t kMaxJpegScans = 500;
// The most blocks a JPEG's scans may walk in all: per scan, its components
// times the 8 x 8 blocks of the full-resolution image. A second or two of
// decoding at most; its refusal names the number.
inline constexpr uint64_t kMaxJpegBlockScans = uint64_t(64) << 20;

// Why stb_image must not even test the bytes: its JPEG test reads Huffman
// tables, which it builds without checking that their 16 code counts total
// at most 256 codes, and then writes past them, and its decoder reads tables
// a scan names that the file never defined; its PNM test reads the header's
// numbers into an int without a bound. Null when they may be tested.
const char* refuse_before_probing(const uint8_t* data, uint64_t size);

// Why stb_image must not decode the bytes its probe found the header of: a
// structure that runs past the end of the data (a PNG chunk, a PSD section),
// or pixel data shorter than the header's size needs. A short text in stb_image's own
// manner, naming the format ("TGA data too short for its size"); null when
// the bytes can be what they claim.
const char* refuse_unfillable_image(const StbImageHeader& header, const uint8_t* data, uint64_t size);

// The largest block a decode of such a header needs: the decoded image at 16
// bytes a texel (float RGBA) with a margin for block-aligned decoders, or
// twice the file (PNG's compressed data, gathered in one block). Larger
// requests can only come from data the header does not describe.
uint64_t image_request_limit(const StbImageHeader& header, uint64_t size);

}  // namespace vorn
