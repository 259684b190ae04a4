#pragma once
// Splat files made in memory for the splat tests: PLY files in any of the
// three formats with any elements, gzip streams made with zlib, SPZ content
// block by block, and a smallest-three rotation encoder written from the SPZ
// format's description.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/gaussian_splat.h"
#include "core/math_types.h"

namespace vorn::test {

// A property: "float", "uchar", ... or a list, "list uchar int".
struct PlyColumn {
    std::string name;
    std::string type = "float";
};

// One element. Each row holds the values of the columns in order; a list
// column takes its item count and then the items.
struct PlyElementSpec {
    std::string name;
    std::vector<PlyColumn> columns;
    std::vector<std::vector<double>> rows;
};

// "ascii", "binary_little_endian" or "binary_big_endian".
std::string ply_bytes(const std::string& format, const std::vector<PlyElementSpec>& elements);

// A splat as a 3DGS-style PLY stores it: Z-up, logarithmic scales, the real
// part of the rotation first, opacity before the sigmoid, the SH rest grouped
// by channel (f_rest_i).
struct PlySplat {
    float3 position;
    float4 rotation = {1, 0, 0, 0};  // rot_0 (real) .. rot_3
    float3 logScale;
    float3 dc;
    std::vector<float> rest;  // f_rest_0 ...
    float opacity = 0.0f;
};

// The "vertex" element of the usual splat file: x, y, z, nx, ny, nz, f_dc_0-2,
// the named f_rest_ properties, opacity, scale_0-2, rot_0-3; every property
// of the given type.
PlyElementSpec ply_splat_element(const std::vector<PlySplat>& splats, const std::vector<uint32_t>& restIndices,
                                 const std::string& type = "float");
// The first count indices.
std::vector<uint32_t> first_indices(uint32_t count);

// A complete gzip member (zlib, windowBits 31).
std::string gzip(const std::string& content);
// The same for content followed by that many zero bytes, which are never
// held in memory.
std::string gzip_with_zeros(const std::string& content, uint64_t zeros);

// SPZ content before compression.
struct SpzPoint {
    uint8_t position[9] = {};
    uint8_t alpha = 0;
    uint8_t color[3] = {};
    uint8_t scale[3] = {};
    uint8_t rotation[4] = {};  // the first 3 in version 2
    std::vector<uint8_t> sh;   // 0, 9, 24 or 45 bytes
};
struct SpzSpec {
    uint32_t magic = 0x5053474E;
    uint32_t version = 2;
    uint32_t pointCount = 0xFFFFFFFF;  // the points' count unless set
    uint8_t shDegree = 0;
    uint8_t fractionalBits = 12;
    std::vector<SpzPoint> points;
};
std::string spz_content(const SpzSpec& spec);

// The format's rotation encodings of a unit quaternion (x, y, z, w).
// Version 2: x, y, z of the rotation with w ≥ 0, each byte = round((c + 1) × 127.5).
void encode_spz_rotation_v2(quaternion q, uint8_t out[3]);
// Version 3: the index of the largest |component| in the top two bits, the
// other three (sign-flipped so the largest is positive) as a sign bit and a
// 9-bit magnitude over 1/√2, the last component in the lowest bits.
void encode_spz_rotation_v3(quaternion q, uint8_t out[4]);

// The half of value, as the readers store it.
float as_half(float value);

}  // namespace vorn::test
