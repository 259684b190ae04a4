/*
 * Builds the names importers give material assets, and creates those materials.
 * ImporterMaterialNames encodes the source file's last path component once, into mFile with a
 * trailing '#'. Each name() call then rebuilds mName from mFile plus the encoded material name.
 * mSeen records the names handed out so far, so an empty or repeated material name gets "#index"
 * appended. The returned pointer points into mName, so each call overwrites the previous result.
 * create_material_or_default returns the "default" material whenever creating the requested one
 * yields 0.
 */
#include "importers/importer_materials.h"

#include <cstdio>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_requests.h"

namespace vorn {

void append_encoded_name(String& out, const char* text) {
    if (text == nullptr) return;
    const char* run = text;
    for (const char* c = text; *c != '\0'; ++c) {
        // Plain characters are copied a run at a time, flushed at each special one. For example,
        // "a:b" gives "a", then "%3A", and then the tail "b" is appended after the loop.
        const char* code = *c == ':' ? "%3A" : *c == '#' ? "%23" : *c == '%' ? "%25" : nullptr;
        if (code == nullptr) continue;
        out.append(run, uint32_t(c - run));
        out.append(code);
        run = c + 1;
    }
    out.append(run);
}

ImporterMaterialNames::ImporterMaterialNames(Allocator* allocator, const char* sourcePath)
    : mFile(allocator), mName(allocator), mSeen(allocator) {
    const char* path = sourcePath != nullptr ? sourcePath : "";
    const char* slash = std::strrchr(path, '/');
    append_encoded_name(mFile, slash != nullptr ? slash + 1 : path);
    mFile.append("#");
}

const char* ImporterMaterialNames::name(const char* materialName, uint32_t index) {
    mName.assign(mFile);
    append_encoded_name(mName, materialName);
    const bool unnamed = materialName == nullptr || materialName[0] == '\0';
    // The key is the whole encoded name, file part included, so repeats are only noticed within
    // one file.
    bool* seen = unnamed ? nullptr : mSeen.find_or_insert(mName.c_str());
    // A refused insertion only costs the readable name.
    if (unnamed || seen == nullptr || *seen) {
        // Sixteen bytes hold '#', the largest uint32_t (10 digits) and the NUL. A second "red" at
        // index 3 of a.obj becomes "a.obj#red#3".
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "#%u", index);
        mName.append(suffix);
    } else {
        *seen = true;
    }
    return mName.c_str();
}

AssetRef create_default_material() {
    AssetDB* db = AssetDB::get_instance();
    // Without a database there is no material to return, so 0 is returned.
    return db != nullptr ? db->create("default", EAssetKind::Material, kNoAssetVersion, AssetData{}, 0, true) : 0;
}

AssetRef create_material_or_default(const char* prefix, const char* name, const char* directory, const AssetData& source) {
    const AssetRef ref = create_importer_material(prefix, name, directory, &source);
    // A ref of 0 means creation failed.
    return ref != 0 ? ref : create_default_material();
}

}  // namespace vorn
