#pragma once
// Asset kind 5, "material": a 112-byte MaterialAsset made from the asset's
// name and, for some names, its data. The name's prefix picks the source:
//   "name:..."                the default material
//   "text:..."                the default material, with a warning
//   "mem:..."                 the MaterialAsset handed in as the data
//   "mtl:", "gltf:", "usd:"   an importer's material handed in as the data,
//                             "prefix:material:directory"
//   anything else             the default material
// The load never fails: every problem falls back to the default material
// with a warning. Data handed in at creation stays the creator's.

#include <cstdint>

#include "assets/asset_types.h"
#include "scene/material_asset.h"

namespace vorn {

struct MaterialImporter {
    const char* prefix;
    // Fills out from source (read only); basePath is the text after the
    // uri's second ':'.
    bool (*convert)(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);
};

// "mtl:", "gltf:", "usd:", in that order.
extern const MaterialImporter kMaterialImporters[3];

// Writes every default field; the sampler is the asset "default_sampler",
// created by the first default material and referenced again by every later
// one.
void make_default_material(MaterialAsset* out);

// By case-sensitive prefix; "gltf:" only matches a uri longer than four
// characters. Null when no importer's prefix starts the uri.
const MaterialImporter* find_material_importer(const char* uri);

// The directory part of an importer material's uri: the text after the first
// ':' behind the importer's prefix ("mtl:Red:/data" gives "/data"), "" when
// there is none.
const char* material_base_path(const char* uri, const MaterialImporter& importer);

// Registers the step "load_material" and the unload callback for kind 5 on
// the AssetDB singleton.
void register_material_kind();

EAssetResult load_material(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Frees the 112-byte record and empties the data; always Success. The
// sampler reference goes with the material's scope, not here.
EAssetResult unload_material(const char* uri, AssetRecord* record);

}  // namespace vorn
