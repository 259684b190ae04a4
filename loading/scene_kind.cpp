#include "loading/scene_kind.h"

#include <cstring>
#include <new>

#include "assets/asset_db.h"
#include "assets/asset_payload.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "importers/urdf_importer.h"
#include "loading/scene_env_maps.h"
#include "loading/scene_load_chain.h"
#include "loading/scene_resolution.h"
#include "scene/scene_asset.h"
#include "scene/scene_reader.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

void free_scene(SceneAsset* scene) {
    if (scene == nullptr) return;
    Allocator* allocator = scene->allocator();
    scene->lightFieldArray.deallocate();
    for (AnimationAsset& animation : scene->animationArray) animation.frameArray.deallocate();
    scene->animationArray.deallocate();
    scene->envMapArray.deallocate();
    scene->cameraArray.deallocate();
    scene->lightArray.deallocate();
    scene->instanceArray.deallocate();
    scene->~SceneAsset();
    allocator->deallocate(scene);
}

// Gives back whatever a failing load holds: the record keeps no data.
EAssetResult fail_load(AssetRecord* record, SceneAsset* scene, Allocator* allocator) {
    free_scene(scene);
    free_record_data(record, allocator);
    return EAssetResult::InvalidData;
}

}  // namespace

void register_scene_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Scene, "read_scene", read_scene);
    db->register_loader(EAssetKind::Scene, "load_scene", load_scene);
    db->find_or_add_kind_callbacks(EAssetKind::Scene).unload = unload_scene;
}

void scene_directory(const char* name, String& out) {
    const char* slash = name != nullptr ? std::strrchr(name, '/') : nullptr;
    if (slash == nullptr)
        out.assign("./");
    else if (slash == name)
        out.assign("/");
    else
        out.assign(name, uint32_t(slash - name));
}

EAssetResult read_scene(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return read_record_file(uri, record, record->format == EFileFormat::Urdf ? kUrdfFileCap : kSceneFileCap);
}

EAssetResult load_scene(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    const AssetData bytes = record->data;
    if (bytes.mBuff.data == nullptr || bytes.mBuff.size == 0) {
        VORN_LOG_ERROR(kTag, "No file content buffer for scene: %s", uri);
        return EAssetResult::InvalidData;
    }
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "load_scene: the calling thread has no linear allocator."))
        return fail_load(record, nullptr, allocator);

    void* memory = allocator->allocate(sizeof(SceneAsset), alignof(SceneAsset));
    if (!VORN_ASSERT_MSG(memory != nullptr, "load_scene: no memory for the scene description.")) {
        fail_load(record, nullptr, allocator);
        return EAssetResult::OutOfMemory;
    }
    SceneAsset* scene = new (memory) SceneAsset(allocator);

    bool parsed = false;
    if (record->format == EFileFormat::Json) {
        parsed = scene_from_json(bytes, *scene);
    } else if (record->format == EFileFormat::Urdf) {
        parsed = parse_urdf_scene(reinterpret_cast<const char*>(bytes.mBuff.data), bytes.mBuff.size, ".", scene, nullptr, uri);
    } else {
        VORN_LOG_ERROR(kTag, "Unsupported scene format for: %s", uri);
        return fail_load(record, scene, allocator);
    }
    if (!parsed) {
        // Whatever the reader filled in before it stopped is not a scene.
        VORN_LOG_ERROR(kTag, "The scene file %s could not be read; nothing of it is loaded.", uri);
        return fail_load(record, scene, allocator);
    }
    allocator->deallocate(bytes.mBuff.data);
    record->data = AssetData{};

    {
        // Plain: sub-scenes loaded during resolution take their own scratch
        // above this and give it back before resolution goes on.
        LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
        String directory(linear);
        scene_directory(uri, directory);
        // The environment maps of this scene and every sub-scene, built once
        // all of them are known.
        ScopedEnvironmentMaps environmentMaps(allocator);
        ScopedSceneLoad onChain(uri, linear);
        // A robot's meshes and textures are its own files, kept beside it.
        const ESceneFiles files = record->format == EFileFormat::Urdf ? ESceneFiles::BelowSceneDirectory : ESceneFiles::Anywhere;
        resolve_scene_assets(*scene, directory.c_str(), files);
        environmentMaps.build();
    }

    record->data.mBuff.size = sizeof(SceneAsset);
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(scene);
    return EAssetResult::Success;
}

EAssetResult unload_scene(const char* uri, AssetRecord* record) {
    if (record->status > EAssetStatus::Loading) {
        const bool isScene = record->data.mBuff.data != nullptr && record->data.mBuff.size == sizeof(SceneAsset);
        if (VORN_ASSERT_MSG(isScene, "Incorrect buffer for scene file"))
            free_scene(reinterpret_cast<SceneAsset*>(record->data.mBuff.data));
        record->data = AssetData{};
    } else if (record->data.mBuff.data != nullptr || record->data.mBuff.size != 0) {
        VORN_ASSERT_FAIL("Scene asset buffer should be empty");
    }
    return EAssetResult::Success;
}

}  // namespace vorn
