#pragma once
// What the OBJ read step hands the load step: the parsed file, kept in the
// mesh asset's payload between the two.

#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "core/allocator.h"
#include "core/asset_data.h"

namespace vorn {

struct ObjFileData {
    explicit ObjFileData(Allocator* allocator) : allocator(allocator) {}

    Allocator* allocator;  // the asset database's; this record came from it
    std::string sourcePath;  // names the file's materials
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    // Roughness and metallic are -1 where the MTL names no Pr or Pm.
    std::vector<tinyobj::material_t> materials;
};

// The record a payload holds, null when it holds none.
inline ObjFileData* obj_data_from(const AssetData& payload) {
    if (payload.mBuff.data == nullptr || payload.mBuff.size != sizeof(ObjFileData)) return nullptr;
    return reinterpret_cast<ObjFileData*>(payload.mBuff.data);
}

}  // namespace vorn
