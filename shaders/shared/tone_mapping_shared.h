// The tone mappers of the camera's colour management (EToneMapper) and the
// sRGB transfer function, once for the final post-process shader and its
// C++ twin. Every mapper takes exposed linear scene colour (Rec. 709
// primaries) and gives linear display colour, which the output target's sRGB
// format encodes.
//
//   0 off       the colour unchanged (clamped to [0, 1] by the target);
//   1 Reinhard  x / (1 + x) per channel;
//   2 neutral   the Khronos PBR Neutral curve: linear below 0.76 after a
//               small toe offset, highlights compressed towards 1 and
//               desaturated by 0.15 of the compression;
//   3 ACES 1.3  Stephen Hill's fit of the ACES reference rendering transform
//               with the sRGB 100-nit output transform: sRGB to the RRT's
//               saturated AP1-based space, the rational curve fitted to
//               RRT + ODT, back to sRGB, clamped. It is a fit, close to
//               the full transforms over the display range but not them:
//               the shader is held to this twin, not to the reference;
//   4 LUT       a 3D lookup table addressed by the sRGB encoding of the
//               colour clamped to [0, 1], its entries sRGB-encoded too (as
//               .cube grading tables are authored); lut_coordinate puts
//               entry i of n at i / (n - 1). Without a table, off.

#ifndef VORN_SHADERS_SHARED_TONE_MAPPING_SHARED_H
#define VORN_SHADERS_SHARED_TONE_MAPPING_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kToneMapperOff) = 0u;
VORN_GPU_CONSTANT(uint, kToneMapperReinhard) = 1u;
VORN_GPU_CONSTANT(uint, kToneMapperNeutral) = 2u;
VORN_GPU_CONSTANT(uint, kToneMapperAces) = 3u;
VORN_GPU_CONSTANT(uint, kToneMapperLut) = 4u;

VORN_GPU_FUNCTION float srgb_encode(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * pow(x, 1.0f / 2.4f) - 0.055f;
}
VORN_GPU_FUNCTION float srgb_decode(float x) {
    return x <= 0.04045f ? x / 12.92f : pow((x + 0.055f) / 1.055f, 2.4f);
}
VORN_GPU_FUNCTION float3 srgb_encode3(float3 c) { return float3(srgb_encode(c.x), srgb_encode(c.y), srgb_encode(c.z)); }
VORN_GPU_FUNCTION float3 srgb_decode3(float3 c) { return float3(srgb_decode(c.x), srgb_decode(c.y), srgb_decode(c.z)); }

VORN_GPU_FUNCTION float3 tonemap_reinhard(float3 c) {
    return float3(c.x / (1.0f + c.x), c.y / (1.0f + c.y), c.z / (1.0f + c.z));
}

VORN_GPU_FUNCTION float3 tonemap_neutral(float3 c) {
    const float startCompression = 0.8f - 0.04f;
    const float desaturation = 0.15f;
    float x = min(c.x, min(c.y, c.z));
    float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
    float3 color = c - float3(offset, offset, offset);
    float peak = max(color.x, max(color.y, color.z));
    if (peak < startCompression) return color;
    const float d = 1.0f - startCompression;
    float newPeak = 1.0f - d * d / (peak + d - startCompression);
    color = color * (newPeak / peak);
    float g = 1.0f - 1.0f / (desaturation * (peak - newPeak) + 1.0f);
    return mix(color, float3(newPeak, newPeak, newPeak), g);
}

VORN_GPU_FUNCTION float tonemap_aces_curve(float v) {
    float a = v * (v + 0.0245786f) - 0.000090537f;
    float b = v * (0.983729f * v + 0.4329510f) + 0.238081f;
    return a / b;
}

VORN_GPU_FUNCTION float3 tonemap_aces(float3 c) {
    // sRGB into the RRT's input space, with its saturation adjustment.
    float3 v = float3(0.59719f * c.x + 0.35458f * c.y + 0.04823f * c.z, 0.07600f * c.x + 0.90834f * c.y + 0.01566f * c.z,
                      0.02840f * c.x + 0.13383f * c.y + 0.83777f * c.z);
    v = float3(tonemap_aces_curve(v.x), tonemap_aces_curve(v.y), tonemap_aces_curve(v.z));
    // The ODT's saturation adjustment and back to sRGB.
    float3 o = float3(1.60475f * v.x - 0.53108f * v.y - 0.07367f * v.z, -0.10208f * v.x + 1.10813f * v.y - 0.00605f * v.z,
                      -0.00327f * v.x - 0.07276f * v.y + 1.07602f * v.z);
    return clamp(o, 0.0f, 1.0f);
}

// Mappers 0 to 3; the table of mapper 4 is the shader's.
VORN_GPU_FUNCTION float3 tonemap_apply(uint mapper, float3 c) {
    if (mapper == kToneMapperReinhard) return tonemap_reinhard(c);
    if (mapper == kToneMapperNeutral) return tonemap_neutral(c);
    if (mapper == kToneMapperAces) return tonemap_aces(c);
    return c;
}

// Where a normalised lookup reads a table of n entries per side for an
// encoded value in [0, 1].
VORN_GPU_FUNCTION float3 lut_coordinate(float3 encoded, float n) {
    float scale = (n - 1.0f) / n;
    float offset = 0.5f / n;
    float3 e = clamp(encoded, 0.0f, 1.0f);
    return float3(e.x * scale + offset, e.y * scale + offset, e.z * scale + offset);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_TONE_MAPPING_SHARED_H
