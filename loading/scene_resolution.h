#pragma once
// Resolution of a parsed scene's paths into assets. Every mesh, sub-scene,
// texture, sampler, camera profile, environment map and light field the scene
// names is created in the asset database, to load at once, and the returned
// AssetRef replaces the StringId in the same field. Run inside the scene
// asset's own load, so everything created belongs to its scope and is given
// back with it. Single assets that fail are left to the database: their
// failed refs are stored like any other.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

class SceneAsset;

// Where the files a scene names may lie. A scene file names its assets by a
// root folder and paths that go wherever they lead; a model that names its
// own files (a URDF robot's meshes and textures) keeps them in its file's
// directory or below, judged by the file each name reaches
// (open_file_inside_directory). A mesh found elsewhere drops its instance, a
// texture found elsewhere is left off its override; each with a warning
// naming the file.
enum class ESceneFiles : uint32_t {
    Anywhere = 0,
    BelowSceneDirectory = 1,
};

// Resolves instances, cameras, environment maps and light fields, in that
// order, against the scene root: the scene directory (null or empty gives
// ""), "/", then the scene's root folder text. Scratch strings live on the
// calling thread's linear allocator and are given back before it returns.
void resolve_scene_assets(SceneAsset& scene, const char* sceneDirectory, ESceneFiles files = ESceneFiles::Anywhere);

// The name the database is asked for: "internal:" paths go under the
// database's root path, "/"-rooted paths stay as they are, anything else
// (the empty path included) is root + "/" + path. out holds the text and its
// NUL; null path is the empty path.
void join_scene_path(const char* path, const char* root, PodArray<char>& out);

// confinedTo: the directory the instances' meshes and textures must lie
// below, null for anywhere (ESceneFiles).
void resolve_scene_instances(SceneAsset& scene, const char* root, const char* confinedTo = nullptr);
void resolve_scene_cameras(SceneAsset& scene, const char* root);
void resolve_scene_env_maps(SceneAsset& scene, const char* root);
void resolve_scene_light_fields(SceneAsset& scene, const char* root);

}  // namespace vorn
