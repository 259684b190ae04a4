#include "loading/material_kind.h"

#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_payload.h"
#include "importers/gltf_importer.h"
#include "importers/obj_importer.h"
#include "importers/usd_importer.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Filled before any asset exists; static storage starts zeroed, so its
// padding bytes are zero too and copies of it compare bytewise.
const MaterialAsset kDefaultMaterial{};

}  // namespace

const MaterialImporter kMaterialImporters[3] = {
    {"mtl:", convert_mtl_material},
    {"gltf:", convert_gltf_material},
    {"usd:", convert_usd_material},
};

void make_default_material(MaterialAsset* out) {
    std::memcpy(static_cast<void*>(out), &kDefaultMaterial, sizeof(MaterialAsset));
    AssetDB* db = AssetDB::get_instance();
    if (db != nullptr)
        out->sampler = db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
}

const MaterialImporter* find_material_importer(const char* uri) {
    const size_t length = uri != nullptr ? std::strlen(uri) : 0;
    if (length < 4) return nullptr;
    if (starts_with(uri, "mtl:")) return &kMaterialImporters[0];
    if (length > 4 && starts_with(uri, "gltf:")) return &kMaterialImporters[1];
    if (starts_with(uri, "usd:")) return &kMaterialImporters[2];
    return nullptr;
}

const char* material_base_path(const char* uri, const MaterialImporter& importer) {
    const char* colon = std::strchr(uri + std::strlen(importer.prefix), ':');
    return colon != nullptr ? colon + 1 : "";
}

void register_material_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Material, "load_material", load_material);
    db->find_or_add_kind_callbacks(EAssetKind::Material).unload = unload_material;
}

EAssetResult load_material(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    MaterialAsset* material = make_new<MaterialAsset>(db->allocator());
    if (!VORN_ASSERT_MSG(material != nullptr, "load_material: no memory for the material record."))
        return EAssetResult::OutOfMemory;

    if (uri == nullptr) uri = "";
    const size_t length = std::strlen(uri);
    const MaterialImporter* importer = nullptr;
    if (length > 4 && starts_with(uri, "name:")) {
        make_default_material(material);
    } else if (length > 4 && starts_with(uri, "text:")) {
        VORN_LOG_WARNING(kTag, "Text-based materials not yet implemented, using default for: %s", uri);
        make_default_material(material);
    } else if (length >= 4 && starts_with(uri, "mem:")) {
        if (record->data.mBuff.data != nullptr && record->data.mBuff.size == sizeof(MaterialAsset)) {
            std::memcpy(static_cast<void*>(material), record->data.mBuff.data, sizeof(MaterialAsset));
        } else {
            VORN_LOG_WARNING(kTag, "Memory-based material without valid buffer data, using default for: %s", uri);
            make_default_material(material);
        }
    } else if ((importer = find_material_importer(uri)) != nullptr) {
        if (!importer->convert(material, &record->data, uri, material_base_path(uri, *importer))) {
            VORN_LOG_WARNING(kTag, "Importer material without valid data, using default for: %s", uri);
            make_default_material(material);
        }
    } else {
        make_default_material(material);
    }

    record->data.mBuff.size = uint32_t(sizeof(MaterialAsset));
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(material);
    return EAssetResult::Success;
}

EAssetResult unload_material(const char* uri, AssetRecord* record) { return unload_record_block(uri, record); }

}  // namespace vorn
