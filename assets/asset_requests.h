#pragma once
// What format importers ask of the asset database while they convert a
// file: the materials they decoded, the textures a material names, and the
// packed ambient-occlusion / roughness / metalness texture of three of them.
// Each returns the asset's ref when it is Ready, else 0.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// The texture "arm_m:<ao>:<roughness>:<metalness>" ("arm__:" unless
// metallic) with the refs as 16 upper-case hex digits, packed from the three
// (0 for none). A texture that cannot be packed is released again, so no
// record of it stays behind.
AssetRef create_arm_texture(AssetRef ambientOcclusion, AssetRef roughness, AssetRef metalness, bool metallic);

// The material "<prefix>:<material name>:<source path>" made from the
// importer's decoded material in blob (which stays the importer's; null for
// none); a null part counts as empty. A material that fails keeps its
// reference and record.
AssetRef create_importer_material(const char* prefix, const char* materialName, const char* sourcePath,
                                  const AssetData* blob);

// A texture a material names: an image the importer registered from memory
// under exactly this name (loaded now if it is still Created, without taking
// a reference), else the file at the name joined to basePath (a rooted name
// stands alone), created and loaded. sRGB asks 8-bit images to decode as
// sRGB. The reference of a created texture stays taken even when it fails.
AssetRef load_texture_relative(const char* name, const char* basePath, bool sRGB);
// The same for a format whose files stay in the directory of the file that
// names them: a file is taken only when its name leads below basePath and
// the file it reaches lies below basePath too (open_file_inside_directory);
// otherwise 0, with a warning, and nothing is created.
AssetRef load_texture_inside(const char* name, const char* basePath, bool sRGB);

}  // namespace vorn
