#pragma once
// Asset kind 8, "camera_profile": a camera-profile JSON file as a
// CameraProfileAsset, with the two assets the renderer needs for that
// camera, both children of the profile asset:
// - the lut asset its colour management names (a path relative to the
//   profile's directory unless absolute);
// - when the lens distorts, the 256-entry undistortion table, texture asset
//   "camera_disto_lut:<ref>" (<ref> the profile asset's own AssetRef in 16
//   upper-case hex digits), built for the camera's aspect ratio.
//
// The asset's name is the profile path, ":" and the camera's aspect ratio
// ("%.4f"); the record's load flags carry the same ratio as the bits of a
// 32-bit float. So cameras that share a profile but not a shape get tables
// of their own.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the steps "read_camera_profile" and "load_camera_profile" and the
// unload callback for kind 8 on the AssetDB singleton.
void register_camera_profile_kind();

// Reads the file the name points at: the name without a final ":<digits
// and dots>" part, or the whole name when it has none.
EAssetResult read_camera_profile(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Parses the file's bytes, which it frees whether or not they parse.
EAssetResult load_camera_profile(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
EAssetResult camera_profile_unload(const char* uri, AssetRecord* record);

}  // namespace vorn
