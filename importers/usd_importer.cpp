// This build has no USD runtime: no stage opens, so the load step never sees
// one, and no material handle can be read.

#include "importers/usd_importer.h"

#include "core/log.h"

namespace vorn {

bool open_usd_stage(const char* path, const char* directory, AssetData* out) {
    VORN_LOG_WARNING("ASSETDB", "Failed to open USD stage: %s", path);
    return false;
}

bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload) { return false; }

bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    VORN_LOG_WARNING("USD Importer", "Material %s has no valid material handle.", uri);
    return false;
}

}  // namespace vorn
