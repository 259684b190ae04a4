#include "loading/mesh_kind.h"

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "assets/load_budget.h"
#include "assets/mesh_asset.h"
#include "assets/scratch_scope.h"
#include "assets/stl_import.h"
#include "core/path.h"
#include "importers/gltf_importer.h"
#include "importers/obj_importer.h"
#include "importers/usd_importer.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr const char* kMeshLoaderTag = "Mesh Loader";

bool is_usd(EFileFormat format) { return format >= EFileFormat::Usd && format <= EFileFormat::Usdz; }
bool is_gltf(EFileFormat format) { return format == EFileFormat::Gltf || format == EFileFormat::Glb; }

EAssetResult unsupported(const char* uri, EFileFormat format) {
    VORN_LOG_WARNING(kTag, "Unsupported mesh file extension: %s for file: %s", file_format_extension(format), uri);
    return EAssetResult::InvalidData;
}

// Frees a finished mesh the record holds, for a step that fails after it.
void drop_mesh(AssetRecord* record) {
    destroy_mesh_asset(mesh_from_data(record->data));
    record->data = AssetData{};
}

// The shared shape of the steps after "load_mesh".
EAssetResult finish_mesh(const char* uri, AssetRecord* record, const char* stepNoun, bool (*operation)(MeshAsset&)) {
    MeshAsset* mesh = mesh_from_data(record->data);
    if (mesh == nullptr) {
        VORN_LOG_ERROR(kTag, "Invalid mesh asset for %s: %s", stepNoun, uri);
        return EAssetResult::InvalidData;
    }
    if (operation(*mesh)) return EAssetResult::Success;
    // Only refused memory gets here; a Failed record must not keep the mesh.
    drop_mesh(record);
    return EAssetResult::OutOfMemory;
}

bool smooth(MeshAsset& mesh) { return mesh.smooth_normals(); }
bool keep(MeshAsset&) { return true; }
bool add_tangents(MeshAsset& mesh) {
    mesh.evaluate_tangents();
    return true;
}
bool repack(MeshAsset& mesh) { return mesh.repack_as_meshlets(); }

}  // namespace

void register_mesh_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Mesh, "read_mesh", read_mesh);
    db->register_loader(EAssetKind::Mesh, "load_mesh", load_mesh);
    db->register_loader(EAssetKind::Mesh, "smooth_mesh", smooth_mesh);
    db->register_loader(EAssetKind::Mesh, "evaluate_mesh_tangents", evaluate_mesh_tangents);
    db->register_loader(EAssetKind::Mesh, "repack_mesh_as_meshlets", repack_mesh_as_meshlets);
    db->find_or_add_kind_callbacks(EAssetKind::Mesh).unload = unload_mesh;
}

EAssetResult read_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    if (!path_exists(uri)) {
        VORN_LOG_WARNING(kTag, "Mesh file does not exist: %s", uri);
        return EAssetResult::UriNotFound;
    }
    ScratchScope scratch(memory_globals::get_system_allocator());
    String directory(scratch.allocator);
    get_parent_directory(uri, directory);

    const EFileFormat format = record->format;
    bool read = false;
    if (format == EFileFormat::Obj) {
        read = parse_obj_file(uri, directory.c_str(), &record->data);
    } else if (format == EFileFormat::Stl) {
        read = parse_stl_file(uri, directory.c_str(), &record->data);
    } else if (is_gltf(format)) {
        read = parse_gltf_file(uri, directory.c_str(), &record->data);
    } else if (is_usd(format)) {
        read = open_usd_stage(uri, directory.c_str(), &record->data);
    } else {
        return unsupported(uri, format);
    }
    return read ? EAssetResult::Success : EAssetResult::InvalidData;
}

EAssetResult load_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    ScratchScope scratch(memory_globals::get_system_allocator());
    String directory(scratch.allocator);
    get_parent_directory(uri, directory);

    const bool forced = (kindFlags & kMeshForceAxis) != 0;
    const bool convert = ((record->flags | kindFlags) & kMeshConvertAxis) != 0;
    const EFileFormat format = record->format;
    // Every converter frees the parsed file it is given, and leaves the data
    // empty when it fails.
    bool converted = false;
    if (format == EFileFormat::Obj) {
        converted = convert_obj_mesh(directory.c_str(), forced || convert, &record->data);
    } else if (format == EFileFormat::Stl) {
        converted = convert_stl_mesh(directory.c_str(), forced || convert, &record->data);
    } else if (is_gltf(format)) {
        converted = convert_gltf_mesh(directory.c_str(), forced, &record->data);
        if (convert)
            VORN_LOG_WARNING(kMeshLoaderTag, "Mesh asset: %s - Direct axis conversion not allowed for GLTF/GLB files.", uri);
        if (forced) VORN_LOG_INFO(kMeshLoaderTag, "Mesh asset: %s - Axis conversion has been forced on this GLTF/GLB file.", uri);
    } else if (is_usd(format)) {
        converted = convert_usd_mesh(directory.c_str(), forced, &record->data);
        if (convert)
            VORN_LOG_WARNING(kMeshLoaderTag,
                             "Mesh asset: %s - Direct axis conversion not allowed for USD files, the stage's upAxis is used.",
                             uri);
        if (forced) VORN_LOG_INFO(kMeshLoaderTag, "Mesh asset: %s - Axis conversion has been forced on this USD file.", uri);
    } else {
        return unsupported(uri, format);
    }
    return converted ? EAssetResult::Success : EAssetResult::InvalidData;
}

EAssetResult smooth_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    const bool asked = ((record->flags | kindFlags) & kMeshSmooth) != 0;
    const EAssetResult result = finish_mesh(uri, record, "smoothing", asked ? smooth : keep);
    // An STL file stores every corner of every facet apart, and smoothing
    // welds those its facets share: its vertices count as the mesh has them now.
    if (result == EAssetResult::Success && record->format == EFileFormat::Stl) {
        ScopedLoadBudget budget;
        if (!budget->take(ELoadCount::Vertices, mesh_from_data(record->data)->vertices.size(), uri)) {
            drop_mesh(record);
            return EAssetResult::InvalidData;
        }
    }
    return result;
}

EAssetResult evaluate_mesh_tangents(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return finish_mesh(uri, record, "tangent evaluation", add_tangents);
}

EAssetResult repack_mesh_as_meshlets(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return finish_mesh(uri, record, "meshlet creation", repack);
}

EAssetResult unload_mesh(const char* uri, AssetRecord* record) {
    if (int32_t(record->status) <= int32_t(EAssetStatus::Loading)) return EAssetResult::Success;
    if (record->data.mBuff.data != nullptr) {
        MeshAsset* mesh = mesh_from_data(record->data);
        if (VORN_ASSERT_MSG(mesh != nullptr, "unload_mesh: the payload is not a mesh.")) destroy_mesh_asset(mesh);
        record->data = AssetData{};
    }
    return EAssetResult::Success;
}

}  // namespace vorn
