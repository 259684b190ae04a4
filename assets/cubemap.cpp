/*
 * Builds a six-face cube texture from a latitude-longitude image. For each face texel,
 * cube_face_direction turns the texel's centre into a unit direction, direction_to_longlat turns
 * that direction into source coordinates, and the source is sampled there. The output's shape is
 * set and its storage sized before any texel is written.
 */
#include "assets/cubemap.h"

#include <cmath>

#include "assets/texture_size.h"
#include "core/log.h"

namespace vorn {

namespace {
constexpr float kPi = 3.1415927f;
}  // namespace

float3 cube_face_direction(uint32_t face, float2 uv) {
    // Maps [0, 1] onto [-1, 1] across the face, so uv (0.5, 0.5) points straight through the face
    // centre.
    const float a = 2.0f * uv.x - 1.0f;
    const float b = 2.0f * uv.y - 1.0f;
    float3 d;
    switch (face) {
        case 0: d = {-a, b, -1.0f}; break;
        case 1: d = {a, b, 1.0f}; break;
        case 2: d = {b, -1.0f, -a}; break;
        case 3: d = {-b, 1.0f, -a}; break;
        case 4: d = {1.0f, b, -a}; break;
        default: d = {-1.0f, b, a}; break;
    }
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Written as !(length > 0) so that a NaN length also yields the zero vector.
    if (!(length > 0.0f)) return {};
    return {d.x / length, d.y / length, d.z / length};
}

float2 direction_to_longlat(float3 d) {
    return {(std::atan2(d.z, d.x) + kPi) / (2.0f * kPi), (std::asin(d.y) + kPi / 2.0f) / kPi};
}

EAssetResult cubemap_longlat_to_face_array(const TextureAsset& source, TextureAsset* out) {
    const EFormat format = source.mFormat;
    if (format != EFormat::RGBA8_SRGB && format != EFormat::RGBA16_Float && format != EFormat::RGBA32_Float) {
        VORN_ASSERT_FAIL("cubemap_longlat_to_face_array Only support RGBA8_SRGB RGBA16_Float RGBA32_Float Textures.");
        return EAssetResult::InvalidData;
    }
    // A 2:1 image of width 2048 gives faces of 1024 × 1024.
    const uint32_t faceSize = source.mWidth / 2;
    const uint64_t byteCount = texture_byte_size(format, ETextureType::TextureCube, faceSize, faceSize, 6, 1);
    // A source too narrow for one face texel, or whose bytes do not cover its
    // level 0, gives no cube: sampling it would read past its texels.
    if (byteCount == 0 || source.mHeight == 0 ||
        uint64_t(source.mWidth) * source.mHeight * texel_size(format) > source.mBytes.mSize) {
        return EAssetResult::InvalidData;
    }
    out->mFormat = format;
    out->mType = ETextureType::TextureCube;
    out->mWidth = faceSize;
    out->mHeight = faceSize;
    out->mDepth = 6;
    out->mMips = 1;
    out->mBytes.resize(uint32_t(byteCount));
    // A buffer still shorter than byteCount after resize means the allocation was refused.
    if (out->mBytes.mSize != byteCount) return EAssetResult::OutOfMemory;  // already reported

    const float step = 1.0f / float(faceSize);
    const int64_t rows = faceSize;
    for (uint32_t face = 0; face < 6; ++face) {
#pragma omp parallel for schedule(static)
        for (int64_t row = 0; row < rows; ++row) {
            const uint32_t y = uint32_t(row);
            for (uint32_t x = 0; x < faceSize; ++x) {
                // Samples at texel centres: with face size 4 the step is 0.25, and x = 0 samples u
                // = 0.125.
                const float2 uv = {(float(x) + 0.5f) * step, (float(y) + 0.5f) * step};
                const float2 longlat = direction_to_longlat(cube_face_direction(face, uv));
                out->store(source.sample_bilinear_wrap(longlat), x, y, face);
            }
        }
    }
    return EAssetResult::Success;
}

}  // namespace vorn
