// The USD steps of a build without the Python bridge (the sanitizer build):
// no interpreter can be reached, so the plugins are reported missing, no
// stage opens and no material handle can be read.

#include "core/log.h"
#include "importers/usd_importer.h"

namespace vorn {

bool check_usd_plugins() {
    static const bool found = [] {
        for (const char* name : {"ar", "sdf", "usd", "usdGeom", "usdShade"})
            VORN_LOG_ERROR("USD Importer",
                           "Missing USD plugin '%s': the usd/ plugin folder must be deployed next to the usd_ms library.",
                           name);
        return false;
    }();
    return found;
}

bool open_usd_stage(const char* path, const char* directory, AssetData* out) {
    check_usd_plugins();
    return false;
}

bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload) { return false; }

bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    VORN_LOG_WARNING("USD Importer", "Material %s has no valid material handle.", uri);
    return false;
}

}  // namespace vorn
