#pragma once
// Asset kind 13, "lut": a ".cube" or ".smcube" colour lookup table named by
// its path, as a 3D RGBA32_Float TextureAsset. Texel (x, y, z) is the table's
// entry at those indices as (r, g, b, 1), the first axis fastest. Only the
// file's first table is used, and it must be a 3D, 3-channel, 32-bit float
// one; the record's data holds the texture, size = sizeof(TextureAsset) + its
// byte count.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the step "load_lut" and the unload callback for kind 13 on the
// AssetDB singleton.
void register_lut_kind();

EAssetResult load_lut(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Frees the texture whatever the record's state.
EAssetResult lut_unload(const char* uri, AssetRecord* record);

}  // namespace vorn
