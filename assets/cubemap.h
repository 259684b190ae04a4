#pragma once
// Resampling of a latitude-longitude image into the six faces of a cube.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/texture_asset.h"

namespace vorn {

// A cube of (source width / 2)² faces in the source's format, one level,
// faces one after another in face order, each texel the bilinear (wrapping)
// sample of the source along its direction. Formats RGBA8_SRGB, RGBA16_Float
// and RGBA32_Float; any other logs an assertion and gives Invalid Data.
EAssetResult cubemap_longlat_to_face_array(const TextureAsset& source, TextureAsset* out);

// The unit direction through (u, v) in [0, 1]² of a face; (0, 0, 0) for a
// degenerate one. Faces above 5 count as 5.
float3 cube_face_direction(uint32_t face, float2 uv);

// Longitude and latitude of a direction, each in [0, 1]:
// ((atan2(z, x) + pi) / 2pi, (asin(y) + pi/2) / pi).
float2 direction_to_longlat(float3 direction);

}  // namespace vorn
