#include "loading/scene_resolution.h"

#include <cstdio>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "assets/file_read_ahead.h"
#include "assets/stl_import.h"
#include "core/confined_file.h"
#include "core/hash_map.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/string_cache.h"
#include "loading/mesh_kind.h"
#include "loading/scene_env_maps.h"
#include "loading/scene_load_chain.h"
#include "scene/scene_asset.h"

namespace vorn {

namespace {

constexpr const char* kTag = "SceneAsset";

// Texture kind: decode as sRGB.
constexpr uint32_t kTextureSrgb = 4;

// The text of a path field: "" for 0 or an id the cache does not hold.
const char* path_text(uint64_t id) {
    if (id == 0 || !StringCache::has_instance()) return "";
    const char* text = StringCache::get_instance()->get(id);
    return text != nullptr ? text : "";
}

void append_chars(PodArray<char>& out, const char* text, uint32_t length) {
    if (length == 0) return;
    const uint32_t at = out.size();
    out.resize(at + length);
    if (out.size() == at + length) std::memcpy(out.data() + at, text, length);
}

void append_text(PodArray<char>& out, const char* text) { append_chars(out, text, uint32_t(std::strlen(text))); }

void terminate(PodArray<char>& out) { out.push_back('\0'); }

AssetRef create_now(const PodArray<char>& name, EAssetKind kind, uint32_t flags, bool load = true) {
    return AssetDB::get_instance()->create(name.data(), kind, kNoAssetVersion, AssetData{}, flags, load);
}

// A file's asset by the shortest name of the file, so that an image or a
// field is decoded once however the scene spells it ("./a.png",
// "x/../a.png"). Meshes keep their spelling: the same file converted two ways
// is two meshes, told apart by their names.
AssetRef create_file(PodArray<char>& name, EAssetKind kind, uint32_t flags, bool load) {
    String file(name.allocator(), name.data());
    normalize_file_name(file);
    name.resize(0);
    append_chars(name, file.c_str(), file.length());
    terminate(name);
    return create_now(name, kind, flags, load);
}

AssetRef create_file_now(PodArray<char>& name, EAssetKind kind, uint32_t flags) { return create_file(name, kind, flags, true); }

// What an instance's files are joined to and, for a model that keeps its
// files below its own directory, that directory (null: anywhere).
struct InstancePaths {
    const char* root;
    const char* confinedTo;
    PodArray<char>& name;
};

// Whether the joined name in paths leads out of the directory the files must
// stay in. A file that cannot be opened at all is its kind's to report.
bool leads_outside(const InstancePaths& paths) {
    return paths.confinedTo != nullptr &&
           check_file_inside_directory(paths.confinedTo, paths.name.data()) == EConfinedFile::Outside;
}

// A texture field of an override: joined and created with the given flags.
// One found outside is dropped with its property bit, so the mesh keeps its
// own texture.
void resolve_texture(MaterialAsset& material, uint64_t& field, EMaterialProperty property, uint32_t flags,
                     const InstancePaths& paths, const char* owner) {
    if (field == 0) return;
    join_scene_path(path_text(field), paths.root, paths.name);
    if (leads_outside(paths)) {
        VORN_LOG_WARNING(kTag, "Texture %s of instance %s lies outside %s, the directory of the file naming it; it is not loaded.",
                         paths.name.data(), owner, paths.confinedTo);
        field = 0;
        material.properties &= ~uint32_t(property);
        return;
    }
    field = create_file_now(paths.name, EAssetKind::Texture, flags);
}

void resolve_override(MaterialAsset& material, const InstancePaths& paths, const char* owner) {
    if (material.properties == 0) return;
    resolve_texture(material, material.albedoTexture, EMaterialProperty::AlbedoTexture, kTextureSrgb, paths, owner);
    resolve_texture(material, material.normalTexture, EMaterialProperty::NormalTexture, 0, paths, owner);
    resolve_texture(material, material.armTexture, EMaterialProperty::ArmTexture, 0, paths, owner);
    resolve_texture(material, material.emissionTexture, EMaterialProperty::EmissionTexture, 0, paths, owner);
    PodArray<char>& name = paths.name;
    if (material.sampler != 0) {
        // A sampler is named by its description, never a path.
        name.resize(0);
        append_text(name, path_text(material.sampler));
        terminate(name);
        material.sampler = create_now(name, EAssetKind::Sampler, 0);
    }
}

// Whether a sub-scene may be loaded from here: not one already loading on
// this thread (a file naming itself, or two naming each other), and not
// nested past the limit. The refusal is logged.
bool sub_scene_allowed(const char* path, Allocator* scratch) {
    if (scene_load_depth() >= kMaxSceneNesting) {
        VORN_LOG_WARNING(kTag, "Sub-scene %s is nested more than %u scenes deep; it is not loaded.", path, kMaxSceneNesting);
        return false;
    }
    if (scene_is_loading(path, scratch)) {
        VORN_LOG_WARNING(kTag, "Sub-scene %s is already being loaded; the cycle is not followed.", path);
        return false;
    }
    return true;
}

void resolve_sub_scene(InstanceAsset& instance, const char* root, PodArray<char>& name, Allocator* scratch) {
    join_scene_path(path_text(instance.subScene().uri), root, name);
    if (!sub_scene_allowed(name.data(), scratch)) {
        instance.subScene().uri = 0;
        return;
    }
    AssetDB* db = AssetDB::get_instance();
    const bool urdf = file_format_from_path(name.data()) == EFileFormat::Urdf;
    // The sub-scene's meshes load inside this create: its instance settings
    // reach them through the mesh kind's flags, raised for its load only.
    const uint32_t saved = db->get_kind_flags(EAssetKind::Mesh);
    uint32_t raised = saved | (instance.smooth ? uint32_t(kMeshSmooth) : 0u);
    if (instance.convertAxis) raised |= urdf ? kMeshForceAxis : kMeshConvertAxis;
    db->set_kind_flags(raised, EAssetKind::Mesh);
    instance.subScene().uri = create_now(name, EAssetKind::Scene, 0);
    db->set_kind_flags(saved, EAssetKind::Mesh);
}

}  // namespace

void join_scene_path(const char* path, const char* root, PodArray<char>& out) {
    if (path == nullptr) path = "";
    out.resize(0);
    if (is_internal_uri(path)) {
        append_text(out, AssetDB::get_instance()->get_root_path());
        append_text(out, "/");
        append_text(out, path + kInternalUriPrefixLength);
    } else if (path[0] == '/') {
        append_text(out, path);
    } else {
        append_text(out, root != nullptr ? root : "");
        append_text(out, "/");
        append_text(out, path);
    }
    terminate(out);
}

namespace {

// The STL files the instances' meshes name, each once, in the order the
// instances name them, for reading ahead (file_read_ahead.h): into text,
// and paths pointing into it.
void plan_mesh_files_ahead(const Vector<InstanceAsset>& instances, const InstancePaths& paths, PodArray<char>& text,
                           PodArray<const char*>& planned) {
    HashMap<uint64_t, bool> seen(text.allocator());
    PodArray<uint32_t> starts(text.allocator());
    for (const InstanceAsset& instance : instances) {
        if (instance.type != EInstanceType::Mesh || instance.mesh().uri == 0) continue;
        bool* met = seen.find_or_insert(instance.mesh().uri);
        if (met == nullptr || *met) continue;
        *met = true;
        join_scene_path(path_text(instance.mesh().uri), paths.root, paths.name);
        if (file_format_from_path(paths.name.data()) != EFileFormat::Stl || leads_outside(paths)) continue;
        starts.push_back(text.size());
        append_chars(text, paths.name.data(), paths.name.size());
    }
    planned.resize(0);
    for (uint32_t start : starts) planned.push_back(text.data() + start);
}

// False when the instance is to be left out: its mesh lies outside the
// directory its files must stay in.
bool resolve_instance(InstanceAsset& instance, const InstancePaths& paths, Allocator* scratch) {
    const char* owner = path_text(instance.name);
    switch (instance.type) {
        case EInstanceType::Mesh: {
            join_scene_path(path_text(instance.mesh().uri), paths.root, paths.name);
            if (leads_outside(paths)) {
                VORN_LOG_WARNING(kTag, "Mesh %s of instance %s lies outside %s, the directory of the file naming it; the instance is left out.",
                                 paths.name.data(), owner, paths.confinedTo);
                return false;
            }
            const bool stl = file_format_from_path(paths.name.data()) == EFileFormat::Stl;
            const uint32_t flags = (instance.smooth || stl ? uint32_t(kMeshSmooth) : 0u) | (instance.convertAxis ? uint32_t(kMeshConvertAxis) : 0u);
            instance.mesh().uri = create_now(paths.name, EAssetKind::Mesh, flags);
            resolve_override(instance.matOverride, paths, owner);
            break;
        }
        case EInstanceType::Primitive:
        case EInstanceType::DynamicMesh: resolve_override(instance.matOverride, paths, owner); break;
        case EInstanceType::SubScene: resolve_sub_scene(instance, paths.root, paths.name, scratch); break;
        default: break;
    }
    return true;
}

}  // namespace

void resolve_scene_instances(SceneAsset& scene, const char* root, const char* confinedTo) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    Allocator* scratch = scope.mAllocator;
    PodArray<char> name(scratch);
    const InstancePaths paths{root, confinedTo, name};
    Vector<InstanceAsset>& instances = scene.instanceArray;
    // The small mesh files the instances name are read ahead meanwhile.
    PodArray<char> planText(scratch);
    PodArray<const char*> plan(scratch);
    plan_mesh_files_ahead(instances, paths, planText, plan);
    const FileReadAhead ahead(memory_globals::get_system_allocator(), plan.data(), plan.size(), stl_read_ahead_job);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < instances.size(); ++i) {
        if (!resolve_instance(instances[i], paths, scratch)) continue;
        if (kept != i) instances[kept] = instances[i];
        ++kept;
    }
    instances.resize(kept);
}

void resolve_scene_cameras(SceneAsset& scene, const char* root) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    PodArray<char> name(scope.mAllocator);
    for (CameraAsset& camera : scene.cameraArray) {
        if (camera.cameraProfileURI == 0) continue;
        join_scene_path(path_text(camera.cameraProfileURI), root, name);
        // One profile asset per aspect ratio: the lens-distortion table
        // depends on it. The kind strips the suffix and reads the flags back.
        const float aspect = float(camera.resolution.x) / float(camera.resolution.y);
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ":%.4f", aspect);
        name.resize(name.size() - 1);
        append_text(name, suffix);
        terminate(name);
        uint32_t bits = 0;
        std::memcpy(&bits, &aspect, sizeof(bits));
        camera.cameraProfileURI = create_now(name, EAssetKind::CameraProfile, bits);
    }
}

void resolve_scene_env_maps(SceneAsset& scene, const char* root) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    PodArray<char> name(scope.mAllocator);
    for (EnvironmentMapAsset& envMap : scene.envMapArray) {
        if (envMap.texture == 0) continue;
        join_scene_path(path_text(envMap.texture), root, name);
        // Created now, in this scene's scope; built with the load's other
        // maps once the load knows them all.
        envMap.texture = create_file(name, EAssetKind::Ibl, 0, false);
        defer_environment_map(envMap.texture, uint32_t(envMap.layout));
    }
}

void resolve_scene_light_fields(SceneAsset& scene, const char* root) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    PodArray<char> name(scope.mAllocator);
    for (LightFieldAsset& lightField : scene.lightFieldArray) {
        EAssetKind kind;
        if (lightField.type == ELightFieldType::GaussianField)
            kind = EAssetKind::GaussianField;
        else if (lightField.type == ELightFieldType::SparseGrid)
            kind = EAssetKind::SparseGrid;
        else
            continue;
        join_scene_path(path_text(lightField.uri), root, name);
        const AssetRef ref = create_file_now(name, kind, 0);
        if (ref != 0) lightField.uri = ref;
    }
}

void resolve_scene_assets(SceneAsset& scene, const char* sceneDirectory, ESceneFiles files) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    String root(scope.mAllocator, sceneDirectory);
    root.append("/");
    root.append(path_text(scene.rootFolder));
    const char* directory = sceneDirectory != nullptr ? sceneDirectory : "";
    // Such a model names files through its instances alone.
    resolve_scene_instances(scene, root.c_str(), files == ESceneFiles::BelowSceneDirectory ? directory : nullptr);
    resolve_scene_cameras(scene, root.c_str());
    resolve_scene_env_maps(scene, root.c_str());
    resolve_scene_light_fields(scene, root.c_str());
}

}  // namespace vorn
