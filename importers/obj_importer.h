#pragma once
// OBJ/MTL import for the mesh and material kinds: a read step that parses the
// file with its MTL libraries, a load step that turns it into a MeshAsset,
// and the converter of "mtl:" materials.

#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace tinyobj {
struct material_t;
}

namespace vorn {

class MeshAsset;

// Parses the file, its faces whole (those past the library's corner count
// cut first, as triangle lines), with vertex colours, its MTL libraries
// looked up in directory, into out; false, with out untouched and the reason
// logged, when it cannot. Materials that name no Pr or Pm carry -1 there.
bool parse_obj_file(const char* path, const char* directory, AssetData* out);

// Replaces the parsed file in the payload by a MeshAsset: one vertex per
// distinct corner of a shape, one submesh and one material per MTL material
// (the material "default" for a file without any, or where one cannot be
// made), Z-up sources mapped (x, y, z) -> (y, z, x), others (x, y, z) ->
// (-z, y, x), texture v flipped. A face of more than three corners is cut
// by the engine's cutter (obj_face_cut.h). Faces with a position index
// outside the file are left out with one WARNING. Frees the parsed file whatever the
// result; false, with the payload empty, only when memory is refused.
bool convert_obj_mesh(const char* directory, bool zUpSource, AssetData* payload);

// Fills out from the tinyobj material in source (read only); basePath is the
// directory its textures are relative to. False, with out at its defaults,
// when the source is not such a material.
bool convert_mtl_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

// The packed ambient-occlusion / roughness / metalness texture of the
// material into out's ARM texture: the metallic texture (map_Pm) itself when
// map_Ka, map_Pr and map_Pm name one file, else one packed from the three.
void resolve_mtl_arm_texture(const tinyobj::material_t& material, const char* directory, MaterialAsset& out);

// Writes the mesh as OBJ text to directory + fileName (plainly joined):
// positions with their colours, and 1-based triangles. False, with the path
// logged, when the file cannot be written.
bool write_debug_obj(const char* directory, const char* fileName, const MeshAsset& mesh);

}  // namespace vorn
