#pragma once
// Asset kind 14, "scene": a scene file (".json" through the scene reader,
// ".urdf" through the URDF importer) whose payload is the SceneAsset it
// describes, with every path already resolved into an asset of the scene
// asset's scope. The payload is exactly one SceneAsset from the database's
// allocator; a load that fails leaves no data behind.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/string.h"

namespace vorn {

// Registers the steps "read_scene" and "load_scene", in that order, and the
// unload callback for kind 14 on the AssetDB singleton.
void register_scene_kind();

// Reads the file named by the asset into its data, from the database's
// allocator.
EAssetResult read_scene(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Turns the file bytes into a SceneAsset and resolves its references. Invalid
// Data, with the bytes given back and no data left, for a format other than
// ".json" and ".urdf" or a file its reader refuses.
EAssetResult load_scene(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Frees the SceneAsset of a loaded record and empties its data; always
// Success.
EAssetResult unload_scene(const char* uri, AssetRecord* record);

// The directory a scene's relative paths start from: the name without its last
// component, "./" for a bare file name, "/" for a file in the root.
void scene_directory(const char* name, String& out);

}  // namespace vorn
