// SceneAsset: six arrays reached through copying accessors, on the process
// allocator of the SDK's start-up.

#include <sstream>

#include "python/sdk/animation_copy.h"
#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "python/sdk/sdk_lifecycle.h"
#include "scene/scene_asset.h"

namespace vorn::sdk {

namespace {

// Builds the repr from the version, the root folder and the sizes of five arrays; elements are not
// printed. A scene with three instances shows instanceArray.size=3 whatever those instances hold.
std::string scene_repr(const SceneAsset& s) {
    std::ostringstream out;
    // rootFolder is turned into printable text by text_of before it is streamed.
    out << "SceneAsset(version=" << s.version << ", rootFolder=" << text_of(s.rootFolder)
        << ", instanceArray.size=" << s.instanceArray.size() << ", lightArray.size=" << s.lightArray.size()
        << ", cameraArray.size=" << s.cameraArray.size() << ", envMapArray.size=" << s.envMapArray.size()
        << ", animationArray.size=" << s.animationArray.size() << ")";
    return out.str();
}

}  // namespace

void bind_scene(nb::module_& m) {
    nb::class_<SceneAsset> cls(
        m, "SceneAsset",
        "Top-level scene container holding all instances, lights, cameras, environment maps, animations and light fields.");
    // Placement-new into the storage nanobind provides. started_allocator runs before the
    // constructor and raises RuntimeError naming 'SceneAsset()' if startup was not called, so no
    // scene is ever built on a missing allocator. The scene's arrays then allocate from that
    // process allocator.
    cls.def(
        "__init__", [](SceneAsset* self) { new (self) SceneAsset(&started_allocator("SceneAsset()")); },
        "Construct an empty scene using the SDK's default allocator.");
    cls.def_rw("version", &SceneAsset::version, "Scene file format version.");
    def_text(cls, "rootFolder", &SceneAsset::rootFolder, "Root folder used to resolve relative asset paths within the scene.");
    // Each def_array call adds get, set, resize and size methods under the names given. Because
    // get returns a copy, changing a field of get_instance(0) leaves the scene unchanged until
    // that copy is passed back through set_instance(0, ...).
    def_array(cls, &SceneAsset::instanceArray,
              {"get_instance", "Return the instance at the given index. An InstanceAsset is a renderable object placed in the scene.",
               "set_instance", "Replace the instance at the given index. An InstanceAsset is a renderable object placed in the scene.",
               "instance_resize", "Resize the instance array to the given length.", "instance_size",
               "Return the number of instance entries."});
    def_array(cls, &SceneAsset::lightArray,
              {"get_light", "Return the light at the given index. A LightAsset is a directional, point, spot or area light source.",
               "set_light", "Replace the light at the given index. A LightAsset is a directional, point, spot or area light source.",
               "light_resize", "Resize the light array to the given length.", "light_size",
               "Return the number of light entries."});
    def_array(cls, &SceneAsset::cameraArray,
              {"get_camera", "Return the camera at the given index. A CameraAsset is a view used to render the scene.",
               "set_camera", "Replace the camera at the given index. A CameraAsset is a view used to render the scene.",
               "camera_resize", "Resize the camera array to the given length.", "camera_size",
               "Return the number of camera entries."});
    def_array(cls, &SceneAsset::envMapArray,
              {"get_env_map", "Return the env_map at the given index. An EnvironmentMapAsset provides image-based lighting.",
               "set_env_map", "Replace the env_map at the given index. An EnvironmentMapAsset provides image-based lighting.",
               "env_map_resize", "Resize the env_map array to the given length.", "env_map_size",
               "Return the number of env_map entries."});
    def_array(cls, &SceneAsset::animationArray,
              {"get_animation",
               "Return the animation at the given index. An AnimationAsset drives the transform of a target asset over time.",
               "set_animation",
               "Replace the animation at the given index. An AnimationAsset drives the transform of a target asset over time.",
               "animation_resize", "Resize the animation array to the given length.", "animation_size",
               "Return the number of animation entries."});
    def_array(cls, &SceneAsset::lightFieldArray,
              {"get_light_field",
               "Return the light_field at the given index. A LightFieldAsset is a captured radiance field placed in the scene.",
               "set_light_field",
               "Replace the light_field at the given index. A LightFieldAsset is a captured radiance field placed in the scene.",
               "light_field_resize", "Resize the light_field array to the given length.", "light_field_size",
               "Return the number of light_field entries."});
    cls.def("__repr__", &scene_repr);

    // The scene file functions are registered here, as part of binding SceneAsset, so any module
    // that binds scenes gets them without a separate call.
    bind_scene_files(m);
}

}  // namespace vorn::sdk
