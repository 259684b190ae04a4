#include "loading/primitive_kind.h"

#include <cstring>

#include "assets/asset_db.h"
#include "assets/mesh_asset.h"
#include "loading/mesh_kind.h"

namespace vorn {

namespace {

bool make_shape(const char* name, MeshAsset& mesh) {
    if (std::strcmp(name, "box") == 0) return mesh.make_box(1.0f);
    if (std::strcmp(name, "sphere") == 0) return mesh.make_sphere(128, 1.0f);
    if (std::strcmp(name, "plane") == 0) return mesh.make_plane(1.0f, 1.0f);
    if (std::strcmp(name, "cylinder") == 0) return mesh.make_cylinder(64, 1.0f, 2.0f);
    return mesh.make_capsule(64, 1.0f, 2.0f);
}

bool is_shape_name(const char* name) {
    for (const char* shape : {"box", "sphere", "plane", "cylinder", "capsule"}) {
        if (std::strcmp(name, shape) == 0) return true;
    }
    return false;
}

}  // namespace

void register_primitive_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Primitive, "instantiate_primitive", instantiate_primitive);
    db->find_or_add_kind_callbacks(EAssetKind::Primitive).unload = unload_primitive;
}

EAssetResult instantiate_primitive(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    if (uri == nullptr || !is_shape_name(uri)) {
        VORN_LOG_WARNING("ASSETDB", "Unknown primitive type: %s. Supported types: box, sphere, plane, cylinder and capsule.",
                         uri != nullptr ? uri : "");
        return EAssetResult::InvalidData;
    }
    AssetDB* db = AssetDB::get_instance();
    MeshAsset* mesh = db != nullptr ? create_mesh_asset(db->allocator()) : nullptr;
    if (mesh == nullptr) return EAssetResult::OutOfMemory;

    bool built = make_shape(uri, *mesh);
    if (built) {
        const uint32_t count = mesh->indices.size() / 3;
        mesh->submeshes.push_back({0, count, count});
        built = mesh->submeshes.size() == 1;
    }
    if (built) {
        const AssetRef material = db->create("default", EAssetKind::Material, kNoAssetVersion, AssetData{}, 0, true);
        if (db->get_asset(material)->status != EAssetStatus::Ready) VORN_ASSERT_FAIL("Failed to create default material");
        // Kept even when not Ready: the reference is what the mesh owns.
        mesh->materials.push_back(material);
        mesh->evaluate_tangents();
        built = mesh->materials.size() == 1 && mesh->repack_as_meshlets();
    }
    if (!built) {
        destroy_mesh_asset(mesh);
        return EAssetResult::OutOfMemory;
    }
    record->data = mesh_data(mesh);
    return EAssetResult::Success;
}

EAssetResult unload_primitive(const char* uri, AssetRecord* record) { return unload_mesh(uri, record); }

}  // namespace vorn
