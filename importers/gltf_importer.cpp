// This build reads no glTF files yet: the read step refuses every file with
// the loader's message, so the load step never sees a loaded model.

#include "importers/gltf_importer.h"

#include "core/log.h"

namespace vorn {

bool parse_gltf_file(const char* path, const char* directory, AssetData* out) {
    VORN_LOG_WARNING("ASSETDB", "TinyGLTF: %s", "glTF files cannot be read by this build.");
    return false;
}

bool convert_gltf_mesh(const char* directory, bool forcedZUp, AssetData* payload) { return false; }

bool convert_gltf_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    VORN_LOG_WARNING("ASSETDB", "GLTF material %s has no valid material handle.", uri);
    return false;
}

}  // namespace vorn
