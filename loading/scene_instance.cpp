#include "loading/scene_instance.h"

#include <cstdio>
#include <new>
#include <type_traits>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/scratch_scope.h"
#include "core/log.h"
#include "core/transform.h"
#include "core/uuid.h"
#include "importers/urdf_importer.h"
#include "loading/scene_load_chain.h"
#include "loading/scene_totals.h"
#include "scene/scene_enum_strings.h"

namespace vorn {

namespace {

constexpr const char* kAssetTag = "SceneAsset";
constexpr const char* kInstanceTag = "Scene Instance";

// Object ids come from a generator of their own, created on first use.
uint64_t scene_object_uuid() {
    static UUID generator;
    return uuid_next(generator);
}

SceneTransform compose(const SceneTransform& parent, float3 position, const quaternion& rotation, float3 scale) {
    SceneTransform out;
    compose_transforms(position, rotation, scale, parent.position, parent.rotation, parent.scale, out.position, out.rotation,
                       out.scale);
    return out;
}

template <class T>
void delete_object(T* object, Allocator* allocator) {
    object->~T();
    allocator->deallocate(object);
}

template <class T>
void free_objects_of(Vector<T*>& list, Allocator* allocator) {
    for (T* object : list) delete_object(object, allocator);
    list.resize(0);
}

// The references an instance took for the scene: a primitive it created and
// its material override.
void release_assets(SceneInstanceObject& object) {
    AssetDB* db = AssetDB::has_instance() ? AssetDB::get_instance() : nullptr;
    if (db != nullptr && object.ownsMesh && object.mesh != 0) db->release(object.mesh, true);
    if (db != nullptr && object.materialOverride != 0) db->release(object.materialOverride, true);
    object.mesh = 0;
    object.materialOverride = 0;
}

}  // namespace

// One description on the way down through sub-scenes.
struct SceneInstance::Flattening {
    Flattening(const SceneAsset* description, const Flattening* outer, const SceneTransform& parent, Allocator* allocator)
        : description(description), outer(outer), depth(outer != nullptr ? outer->depth + 1 : 1), parent(parent), objects(allocator) {}

    const SceneAsset* description;
    const Flattening* outer;
    uint32_t depth;
    // What the description's instances stand under.
    SceneTransform parent;
    // Per instance of the description, the instance object it became.
    Vector<uint32_t> objects;
    // The camera object of the description's first camera.
    uint32_t firstCamera = 0;
};

SceneInstance::SceneInstance(Allocator* allocator)
    : AllocatorAware(allocator),
      instances(allocator),
      lights(allocator),
      envMaps(allocator),
      lightFields(allocator),
      cameras(allocator),
      animation(allocator) {}

template <class T>
void SceneInstance::keep(Vector<T*>& list, T* object) {
    const uint32_t count = list.size();
    list.push_back(object);
    if (list.size() == count + 1) return;
    // The list reported its refused growth; the object must not outlive it.
    if constexpr (std::is_same_v<T, SceneInstanceObject>) release_assets(*object);
    delete_object(object, allocator());
}

template <class T>
T* SceneInstance::new_object() {
    void* memory = allocator()->allocate(sizeof(T), alignof(T));
    if (!VORN_ASSERT_MSG(memory != nullptr, "SceneInstance: no memory for a scene object.")) return nullptr;
    T* object = new (memory) T();
    object->id = scene_object_uuid();
    return object;
}

SceneInstanceObject* SceneInstance::add_instance(const InstanceAsset& instance, const SceneTransform& parent) {
    if (instance.type == EInstanceType::DynamicMesh &&
        (instance.dynamicMesh().numVertices == 0 || instance.dynamicMesh().numTriangles == 0)) {
        VORN_LOG_WARNING(kAssetTag, "Instance of type DynamicMesh has a vertex count or triangle count of 0.");
        return nullptr;
    }
    SceneInstanceObject* object = new_object<SceneInstanceObject>();
    if (object == nullptr) return nullptr;
    const SceneTransform world = compose(parent, instance.position, instance.rotation, instance.scale);
    object->position = world.position;
    object->rotation = world.rotation;
    object->scale = world.scale;

    AssetDB* db = AssetDB::get_instance();
    switch (instance.type) {
        case EInstanceType::Primitive:
            // Named by type alone, so every instance of one primitive shares
            // its asset; each holds a reference of its own.
            object->mesh = db->create(primitive_type_to_string(uint32_t(instance.primitive().type)), EAssetKind::Primitive,
                                      kNoAssetVersion, AssetData{}, 0, true);
            object->ownsMesh = true;
            break;
        case EInstanceType::Mesh: object->mesh = instance.mesh().uri; break;
        default:
            object->deformable = true;
            object->numVertices = instance.dynamicMesh().numVertices;
            object->numTriangles = instance.dynamicMesh().numTriangles;
            break;
    }

    if (instance.matOverride.properties != 0) {
        char name[64];
        std::snprintf(name, sizeof(name), "mem:material_override_%llu", (unsigned long long)object->id);
        // The material kind copies the bytes: they only need to outlive the create.
        MaterialAsset bytes = instance.matOverride;
        AssetData data;
        data.mBuff.size = sizeof(MaterialAsset);
        data.mBuff.data = reinterpret_cast<uint8_t*>(&bytes);
        object->materialOverride = db->create(name, EAssetKind::Material, kNoAssetVersion, data, 0, true);
    }
    return object;
}

void SceneInstance::add_sub_scene(const InstanceAsset& instance, const SceneTransform& parent) {
    const SceneAsset* description = loaded_scene_description(instance.subScene().uri);
    if (description == nullptr) return;
    // Descriptions are checked for cycles while they load; this keeps a
    // flattening finite whatever the database holds.
    bool reentered = mFlattening != nullptr && mFlattening->depth >= kMaxSceneNesting;
    for (const Flattening* level = mFlattening; level != nullptr && !reentered; level = level->outer)
        reentered = level->description == description;
    if (reentered) {
        VORN_LOG_WARNING(kInstanceTag, "Sub-scene %s would nest inside itself; it is skipped.",
                         parse_asset_key(instance.subScene().uri).name);
        return;
    }
    add_scene(*description, compose(parent, instance.position, instance.rotation, instance.scale));
}

void SceneInstance::add_instances(const SceneAsset& description, const SceneTransform& parent) {
    instances.reserve(instances.size() + description.instanceArray.size());
    // Sub-scenes and skipped instances make the objects' order differ from
    // the description's: animation tracks find their objects here.
    Vector<uint32_t>* made = mFlattening != nullptr && mFlattening->description == &description ? &mFlattening->objects : nullptr;
    if (made != nullptr) {
        made->resize(description.instanceArray.size());
        for (uint32_t& object : *made) object = kNoObject;
    }
    for (uint32_t i = 0; i < description.instanceArray.size(); ++i) {
        const InstanceAsset& instance = description.instanceArray[i];
        switch (instance.type) {
            case EInstanceType::Primitive:
            case EInstanceType::Mesh:
            case EInstanceType::DynamicMesh:
                if (SceneInstanceObject* object = add_instance(instance, parent)) {
                    const uint32_t index = instances.size();
                    keep(instances, object);
                    if (made != nullptr && i < made->size() && instances.size() == index + 1) (*made)[i] = index;
                }
                break;
            case EInstanceType::SubScene: add_sub_scene(instance, parent); break;
            default: break;
        }
    }
}

void SceneInstance::add_lights(const SceneAsset& description) {
    for (const LightAsset& light : description.lightArray) {
        if (SceneLightObject* object = new_object<SceneLightObject>()) {
            object->light = light;
            keep(lights, object);
        }
    }
}

void SceneInstance::add_cameras(const SceneAsset& description) {
    for (const CameraAsset& camera : description.cameraArray) {
        if (SceneCameraObject* object = new_object<SceneCameraObject>()) {
            object->camera = camera;
            keep(cameras, object);
        }
    }
}

void SceneInstance::add_env_maps(const SceneAsset& description) {
    for (const EnvironmentMapAsset& envMap : description.envMapArray) {
        if (SceneEnvMapObject* object = new_object<SceneEnvMapObject>()) {
            object->envMap = envMap;
            keep(envMaps, object);
        }
    }
}

void SceneInstance::add_light_fields(const SceneAsset& description) {
    for (const LightFieldAsset& lightField : description.lightFieldArray) {
        // A light field whose asset failed to resolve has nothing to show.
        if (lightField.uri == 0) continue;
        if (SceneLightFieldObject* object = new_object<SceneLightFieldObject>()) {
            object->lightField = lightField;
            keep(lightFields, object);
        }
    }
}

void SceneInstance::add_scene(const SceneAsset& description, const SceneTransform& parent) {
    Flattening level(&description, mFlattening, parent, allocator());
    Flattening* outer = mFlattening;
    mFlattening = &level;
    add_instances(description, parent);
    add_lights(description);
    level.firstCamera = cameras.size();
    add_cameras(description);
    add_animations(description);
    add_env_maps(description);
    add_light_fields(description);
    mFlattening = outer;
}

uint32_t SceneInstance::instance_object_of(const SceneAsset& description, uint32_t i) const {
    if (mFlattening != nullptr && mFlattening->description == &description)
        return i < mFlattening->objects.size() ? mFlattening->objects[i] : kNoObject;
    return i < instances.size() ? i : kNoObject;
}

uint32_t SceneInstance::camera_object_of(const SceneAsset& description, uint32_t j) const {
    const uint32_t first = mFlattening != nullptr && mFlattening->description == &description ? mFlattening->firstCamera : 0;
    return first + j < cameras.size() ? first + j : kNoObject;
}

bool SceneInstance::placement_of(const SceneAsset& description, SceneTransform& out) const {
    if (mFlattening == nullptr || mFlattening->description != &description || mFlattening->outer == nullptr) return false;
    out = mFlattening->parent;
    return true;
}

void SceneInstance::release_instance_assets() {
    for (SceneInstanceObject* object : instances) release_assets(*object);
}

void SceneInstance::free_objects() {
    free_objects_of(instances, allocator());
    free_objects_of(lights, allocator());
    free_objects_of(envMaps, allocator());
    free_objects_of(lightFields, allocator());
    free_objects_of(cameras, allocator());
}

void SceneInstance::free_lists() {
    animation.free();
    instances.deallocate();
    lights.deallocate();
    envMaps.deallocate();
    lightFields.deallocate();
    cameras.deallocate();
}

void SceneInstance::destroy() {
    release_instance_assets();
    if (scene != 0 && AssetDB::has_instance()) AssetDB::get_instance()->release(scene, true);
    scene = 0;
    free_objects();
    free_lists();
    Allocator* owner = allocator();
    this->~SceneInstance();
    owner->deallocate(this);
}

SceneInstance* create_scene_instance(const char* path, Allocator* allocator) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr || allocator == nullptr) return nullptr;
    urdf_clear_last_error();
    // The scene file, every file it names and what they flatten to, as one load.
    ScopedLoadBudget budget;
    const AssetRef ref = db->create(path, EAssetKind::Scene, kNoAssetVersion, AssetData{}, 0, true);
    if (ref == 0) return nullptr;
    const SceneAsset* description = loaded_scene_description(ref);
    if (description != nullptr && !budget->refused()) {
        ScratchScope scratch(memory_globals::get_system_allocator());
        take_scene_totals(count_flattened_scene(*description, scratch.allocator), path, *budget);
        take_upload_peak(*budget, path);
    }
    // A file of the load made more than the engine holds: nothing of it is built.
    if (budget->refused()) description = nullptr;
    void* memory = description != nullptr ? allocator->allocate(sizeof(SceneInstance), alignof(SceneInstance)) : nullptr;
    if (memory == nullptr) {
        // A failed record kept alive here would answer every later request
        // for the path, mended file or not.
        db->release(ref, true);
        return nullptr;
    }
    SceneInstance* instance = new (memory) SceneInstance(allocator);
    instance->add_scene(*description, SceneTransform{});
    instance->scene = ref;
    return instance;
}

}  // namespace vorn
