#pragma once
// The runtime scene: the flat set of objects the renderer draws, lights and
// looks through, built from a loaded scene asset. Sub-scenes are flattened
// into it with their transforms composed, primitives and material overrides
// become assets of their own, and every object gets a fresh id, unique across
// the process. Objects are separate allocations, so their addresses stay
// stable: the renderer keys its own records on them.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "loading/scene_animation.h"
#include "scene/scene_asset.h"

namespace vorn {

struct SceneInstanceObject {
    uint64_t id = 0;
    float3 position = {0.0f, 0.0f, 0.0f};  // world space
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float3 scale = {1.0f, 1.0f, 1.0f};
    bool deformable = false;  // driven through CUDA buffers
    // The mesh asset of a Mesh instance, the primitive asset of a Primitive
    // one; 0 for a deformable mesh.
    AssetRef mesh = 0;
    bool ownsMesh = false;  // the scene created `mesh` and releases it
    uint32_t numVertices = 0;   // deformable meshes only
    uint32_t numTriangles = 0;  // deformable meshes only
    AssetRef materialOverride = 0;  // in-memory material asset, 0 for none
};

// Lights, cameras, environment maps and light fields: a fresh id and a copy of
// the description record, references already resolved.
struct SceneLightObject {
    uint64_t id = 0;
    LightAsset light;
};

struct SceneCameraObject {
    uint64_t id = 0;
    CameraAsset camera;
};

struct SceneEnvMapObject {
    uint64_t id = 0;
    EnvironmentMapAsset envMap;
};

struct SceneLightFieldObject {
    uint64_t id = 0;
    LightFieldAsset lightField;
};

struct SceneTransform {
    float3 position = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float3 scale = {1.0f, 1.0f, 1.0f};
};

class SceneInstance : public AllocatorAware {
public:
    explicit SceneInstance(Allocator* allocator);
    ~SceneInstance() = default;
    SceneInstance(const SceneInstance&) = delete;
    SceneInstance& operator=(const SceneInstance&) = delete;

    // Releases the assets the scene holds and frees it with everything it owns.
    void destroy();

    // Plays the instance keyframes at a time in seconds (the caller's clock).
    void animate(float time) { apply_animation(time); }
    void apply_animation(float time);

    // Build steps. add_scene runs the other six for one description, in the
    // order instances, lights, cameras, animations, environment maps, light
    // fields; a sub-scene's content is added where its instance stands.
    void add_scene(const SceneAsset& description, const SceneTransform& parent);
    void add_instances(const SceneAsset& description, const SceneTransform& parent);
    void add_lights(const SceneAsset& description);
    void add_cameras(const SceneAsset& description);
    void add_animations(const SceneAsset& description);
    void add_env_maps(const SceneAsset& description);
    void add_light_fields(const SceneAsset& description);

    AssetRef scene = 0;  // the scene asset the scene was built from
    Vector<SceneInstanceObject*> instances;
    Vector<SceneLightObject*> lights;
    Vector<SceneEnvMapObject*> envMaps;
    Vector<SceneLightFieldObject*> lightFields;
    Vector<SceneCameraObject*> cameras;
    SceneAnimation animation;

private:
    struct Flattening;
    static constexpr uint32_t kNoObject = ~0u;

    // Where record i of a description being built ended up: the instance
    // (camera) object it became, kNoObject for none. Outside add_scene,
    // record i is taken for object i.
    uint32_t instance_object_of(const SceneAsset& description, uint32_t i) const;
    uint32_t camera_object_of(const SceneAsset& description, uint32_t j) const;
    // The transform a sub-scene's instances stand under; false for a
    // description that is not flattened into another.
    bool placement_of(const SceneAsset& description, SceneTransform& out) const;
    // An object's instance track moved under the sub-scene transform its
    // instance stands under.
    void place_track(uint32_t object, const SceneTransform& placement);

    void release_instance_assets();
    void free_objects();
    void free_lists();
    SceneInstanceObject* add_instance(const InstanceAsset& instance, const SceneTransform& parent);
    void add_sub_scene(const InstanceAsset& instance, const SceneTransform& parent);
    template <class T>
    T* new_object();
    // Appends the object to its list; when the list cannot grow, frees it
    // and gives back the asset references it took.
    template <class T>
    void keep(Vector<T*>& list, T* object);

    // The descriptions being flattened, innermost first.
    Flattening* mFlattening = nullptr;
};

// Loads (or takes one more reference to) the scene asset of the path and
// builds the scene from it on the allocator. Null when the asset did not load;
// the reference is given back then, so the path loads afresh once its file is
// mended. urdf_last_error then tells whether a URDF file could not be read
// (the XML parser's message), as it is cleared when the call starts.
SceneInstance* create_scene_instance(const char* path, Allocator* allocator);

}  // namespace vorn
