#pragma once
// The pieces of the SPZ reader: the decoded header, the per-point decode run
// in parallel, and the two rotation encodings.

#include <cstdint>

#include "assets/gaussian_splat.h"
#include "core/math_types.h"

namespace vorn {

inline constexpr uint32_t kSpzMagic = 0x5053474Eu;  // "NGSP"
inline constexpr uint32_t kSpzHeaderSize = 16;

// Everything decode_spz_point reads: the header fields and the six blocks,
// each holding one entry per point.
struct SpzDecodeContext {
    GaussianFieldAsset* out = nullptr;
    uint32_t version = 0;
    uint32_t pointCount = 0;
    uint32_t shDegree = 0;
    uint32_t fractionalBits = 0;
    const uint8_t* positions = nullptr;  // 9 bytes per point
    const uint8_t* alphas = nullptr;     // 1
    const uint8_t* colors = nullptr;     // 3
    const uint8_t* scales = nullptr;     // 3
    const uint8_t* rotations = nullptr;  // 3 (version 2) or 4 (version 3)
    const uint8_t* sh = nullptr;         // shBytes
    uint32_t shBytes = 0;                // 0, 9, 24 or 45 by degree
};

// Inflates an SPZ file into content, on content's allocator (zlib's state
// included). Keeps the header and, when the header can be decoded, exactly
// the bytes its blocks need; the rest of the stream is inflated and dropped,
// so damage anywhere in it is still found but a stream that inflates to far
// more than its header asks for costs no memory. False when the bytes are
// not one whole gzip member.
bool inflate_spz_content(const uint8_t* bytes, uint32_t size, Vector<uint8_t>& content);

// Decodes point i into splat i of the context's list, which is sized already.
void decode_spz_point(const SpzDecodeContext& context, uint32_t i);

// Version 2: three bytes of x, y, z; the real part, in slot 0, is derived.
// Slots (w, x, y, z), not normalised.
float4 unpack_spz_rotation_v2(const uint8_t* block, uint32_t i);
// Version 3: the smallest three in 10 bits each under a 2-bit index of the
// largest, in the format's slot order (x, y, z, w). Not normalised.
float4 unpack_spz_rotation_v3(const uint8_t* block, uint32_t i);

}  // namespace vorn
