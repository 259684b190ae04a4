#include "loading/scene_resolution.h"

#include <cstdio>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/asset_paths.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/mesh_kind.h"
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

AssetRef create_now(const PodArray<char>& name, EAssetKind kind, uint32_t flags) {
    return AssetDB::get_instance()->create(name.data(), kind, kNoAssetVersion, AssetData{}, flags, true);
}

// A texture field of an override: joined and created with the given flags.
void resolve_texture(uint64_t& field, const char* root, uint32_t flags, PodArray<char>& name) {
    if (field == 0) return;
    join_scene_path(path_text(field), root, name);
    field = create_now(name, EAssetKind::Texture, flags);
}

void resolve_override(MaterialAsset& material, const char* root, PodArray<char>& name) {
    if (material.properties == 0) return;
    resolve_texture(material.albedoTexture, root, kTextureSrgb, name);
    resolve_texture(material.normalTexture, root, 0, name);
    resolve_texture(material.armTexture, root, 0, name);
    resolve_texture(material.emissionTexture, root, 0, name);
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

void resolve_scene_instances(SceneAsset& scene, const char* root) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    Allocator* scratch = scope.mAllocator;
    PodArray<char> name(scratch);
    for (InstanceAsset& instance : scene.instanceArray) {
        switch (instance.type) {
            case EInstanceType::Mesh: {
                join_scene_path(path_text(instance.mesh().uri), root, name);
                const bool stl = file_format_from_path(name.data()) == EFileFormat::Stl;
                const uint32_t flags = (instance.smooth || stl ? uint32_t(kMeshSmooth) : 0u) | (instance.convertAxis ? uint32_t(kMeshConvertAxis) : 0u);
                instance.mesh().uri = create_now(name, EAssetKind::Mesh, flags);
                resolve_override(instance.matOverride, root, name);
                break;
            }
            case EInstanceType::Primitive:
            case EInstanceType::DynamicMesh: resolve_override(instance.matOverride, root, name); break;
            case EInstanceType::SubScene: resolve_sub_scene(instance, root, name, scratch); break;
            default: break;
        }
    }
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
        envMap.texture = create_now(name, EAssetKind::Ibl, uint32_t(envMap.layout));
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
        const AssetRef ref = create_now(name, kind, 0);
        if (ref != 0) lightField.uri = ref;
    }
}

void resolve_scene_assets(SceneAsset& scene, const char* sceneDirectory) {
    LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator(), LinearAllocatorScope::Plain);
    String root(scope.mAllocator, sceneDirectory);
    root.append("/");
    root.append(path_text(scene.rootFolder));
    resolve_scene_instances(scene, root.c_str());
    resolve_scene_cameras(scene, root.c_str());
    resolve_scene_env_maps(scene, root.c_str());
    resolve_scene_light_fields(scene, root.c_str());
}

}  // namespace vorn
