// This build reads no OBJ files yet: the read step refuses every file with
// the reader's message, so the load step never sees a parsed OBJ.

#include "importers/obj_importer.h"

#include "core/log.h"

namespace vorn {

bool parse_obj_file(const char* path, const char* directory, AssetData* out) {
    VORN_LOG_WARNING("ASSETDB", "TinyObjReader: %s", "OBJ files cannot be read by this build.");
    return false;
}

bool convert_obj_mesh(const char* directory, bool zUpSource, AssetData* payload) { return false; }

bool convert_mtl_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    VORN_LOG_WARNING("ASSETDB", "MTL material %s has no valid material handle.", uri);
    return false;
}

}  // namespace vorn
