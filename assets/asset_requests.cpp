#include "assets/asset_requests.h"

#include <cstdio>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/scratch_scope.h"
#include "assets/texture_kind.h"
#include "core/confined_file.h"
#include "core/log.h"
#include "core/path.h"
#include "core/string.h"

namespace vorn {

namespace {

AssetRef ready_or_zero(AssetDB& db, AssetRef ref) {
    return db.get_asset(ref)->status == EAssetStatus::Ready ? ref : 0;
}

}  // namespace

AssetRef create_arm_texture(AssetRef ambientOcclusion, AssetRef roughness, AssetRef metalness, bool metallic) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return 0;
    char name[64];
    std::snprintf(name, sizeof(name), "%s:%016llX:%016llX:%016llX", metallic ? "arm_m" : "arm__",
                  (unsigned long long)ambientOcclusion, (unsigned long long)roughness, (unsigned long long)metalness);
    const AssetRef ref = db->create(name, EAssetKind::Texture, kNoAssetVersion, AssetData{}, ETextureLoadFlags::ARM, true);
    if (db->get_asset(ref)->status == EAssetStatus::Ready) return ref;
    db->release(ref, true);
    return 0;
}

AssetRef create_importer_material(const char* prefix, const char* materialName, const char* sourcePath,
                                  const AssetData* blob) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return 0;
    // On the database's allocator, not the thread's scratch: an importer makes
    // its materials inside the mesh load's scratch scope, which rewinds only
    // when the load ends, and a file of many materials would fill it.
    String name(db->allocator(), prefix);
    name.append(":");
    name.append(materialName);
    name.append(":");
    name.append(sourcePath);
    const AssetData data = blob != nullptr ? *blob : AssetData{};
    return ready_or_zero(*db, db->create(name.c_str(), EAssetKind::Material, kNoAssetVersion, data, 0, true));
}

namespace {

AssetRef load_texture(const char* name, const char* basePath, bool sRGB, bool confined) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return 0;
    const uint32_t srgbFlag = sRGB ? uint32_t(ETextureLoadFlags::SRGB) : 0u;

    // An image the importer registered from memory under this very name.
    const AssetRef embedded = make_asset_key(name, EAssetKind::Texture, kNoAssetVersion);
    const AssetRecord* record = db->get_asset(embedded);
    if (record->status != EAssetStatus::Failed && (record->flags & ETextureLoadFlags::FromMemory) != 0) {
        if (record->status == EAssetStatus::Ready) return embedded;
        if (record->status != EAssetStatus::Created) return 0;
        return db->load(embedded, srgbFlag).status == EAssetStatus::Ready ? embedded : 0;
    }
    if (name == nullptr || name[0] == '\0') return 0;

    ScratchScope scratch(db->allocator());
    String path(scratch.allocator);
    if (name[0] != '/' && basePath != nullptr && basePath[0] != '\0') {
        path.assign(basePath);
        if (path.c_str()[path.length() - 1] != '/') path.append("/");
    }
    path.append(name);
    // One file is one texture, however the naming file spells it.
    normalize_file_name(path);
    if (confined) {
        // A file that cannot be read is the texture kind's to report.
        if (check_file_inside_directory(basePath != nullptr ? basePath : "", path.c_str()) == EConfinedFile::Outside) {
            VORN_LOG_WARNING("ASSETDB", "Texture %s lies outside %s, the directory of the file naming it; it is not loaded.",
                             name, basePath != nullptr ? basePath : ".");
            return 0;
        }
    }
    return ready_or_zero(*db, db->create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, srgbFlag, true));
}

}  // namespace

AssetRef load_texture_relative(const char* name, const char* basePath, bool sRGB) {
    return load_texture(name, basePath, sRGB, false);
}

AssetRef load_texture_inside(const char* name, const char* basePath, bool sRGB) {
    return load_texture(name, basePath, sRGB, true);
}

}  // namespace vorn
