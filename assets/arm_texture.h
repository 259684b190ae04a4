#pragma once
// ARM textures: ambient occlusion in red, roughness in green and metalness in
// blue, packed from up to three RGBA8 textures that are already loaded.
//
// The asset name is the key "%s:%016llX:%016llX:%016llX": the prefix "arm_m"
// (metallic: blue 255 without a metalness source) or "arm__" (blue 0), then
// the AssetRefs of the AO, roughness and metalness sources at characters
// 6, 23 and 40; 0 means no source. The ARM texture only borrows the sources.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/texture_asset.h"

namespace vorn {

struct ArmCombinData {
    TextureAsset* ao = nullptr;
    TextureAsset* roughness = nullptr;
    TextureAsset* metalness = nullptr;
    bool metallic = false;
};

// The three source refs of a key, 0 where a field is missing, too short or
// not wholly hexadecimal. Never reads past the key's end.
struct ArmKeyFields {
    AssetRef sources[3] = {};
    bool metallic = false;
};
ArmKeyFields read_arm_key(const char* key);

// Fills out from the key: Invalid Data, with a WARNING under "ASSETDB", when
// no field names a source or a named source is not a Ready RGBA8_UNORM texture.
EAssetResult parse_arm_key(const char* key, ArmCombinData& out);

// A loaded texture (Ready or Complete) of the required format, stored in out;
// Invalid Data with a WARNING naming the label otherwise.
EAssetResult check_arm_source(AssetRef source, TextureAsset*& out, const char* label, EFormat requiredFormat);
// check_arm_source without the format test.
EAssetResult get_ready_texture(AssetRef source, TextureAsset*& out, const char* label);

// The size build_arm_texture makes of the sources, as large as the largest
// source: Invalid Data, with a WARNING, when that is out of proportion to the
// sources (more than 16 times their texels together) or more than a texture
// holds. Nothing is allocated.
EAssetResult arm_texture_size(const ArmCombinData* sources, uint32_t* width, uint32_t* height);

// Packs the sources into out (in the unset state): RGBA8_UNORM, as large as
// the largest source, each source read at its nearest texel. Fails only when
// that size cannot be held or is out of proportion to the sources, more than
// 16 times their texels together (Invalid Data, with a WARNING), or cannot
// be stored (Out of Memory).
EAssetResult build_arm_texture(const ArmCombinData* sources, TextureAsset* out);

// Byte `channel` of the source texel nearest to output texel (x, y), taking
// column min(x * sw / W, sw - 1) and row min(y * sh / H, sh - 1); the default
// when there is no source.
uint8_t sample_texel_nearest(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t x,
                             uint32_t y, uint32_t outputWidth, uint32_t outputHeight, uint32_t channel,
                             uint8_t fallback, uint32_t texelStride);

}  // namespace vorn
