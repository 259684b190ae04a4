// Bringing the whole asset pipeline up and down: the database with every
// kind, and the two services that live as long as it does.

#include "assets/asset_cache.h"
#include "assets/asset_db.h"
#include "assets/binary_kind.h"
#include "assets/gaussian_field_kind.h"
#include "assets/ibl_kind.h"
#include "assets/lut_kind.h"
#include "assets/shader_library.h"
#include "assets/sparse_grid_kind.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "loading/captured_dataset_kind.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "loading/primitive_kind.h"
#include "loading/scene_kind.h"
#include "scene/camera_profile_kind.h"
#include "scene/sampler_kind.h"

namespace vorn {

void AssetDB::startup(Allocator* allocator, const char* root, GraphicsDevice* device, const char* cacheDirectory) {
    if (!ShaderLibrary::has_instance()) VORN_ASSERT_FAIL("AssetDB: Shader library not started.");
    // Creation initialises the database (its start-up hook).
    AssetDB* db = AssetDB::create_instance(allocator);
    if (db == nullptr) return;
    db->set_root_path(root);

    // The order is fixed: kinds that create assets of other kinds while
    // they load come after those kinds.
    register_binary_kind();
    register_primitive_kind();
    register_texture_kind();
    register_sampler_kind();
    register_ibl_kind();
    register_material_kind();
    register_mesh_kind();
    register_scene_kind();
    register_gaussian_field_kind();
    register_sparse_grid_kind();
    register_captured_dataset_kind();
    register_lut_kind();
    register_camera_profile_kind();

    if (TextureProcessor* processor = TextureProcessor::create_instance(db->allocator()))
        processor->startup(device, root);

    AssetCache::create_instance(db->allocator());
    asset_cache_set_root("__cache");
    db->set_cache_hooks(asset_cache_hooks());
    if (cacheDirectory != nullptr) {
        asset_cache_set_root(cacheDirectory);
        db->set_cache_enabled(true);
    }
}

void AssetDB::shutdown_all() {
    // Each destruction runs the service's own shut-down first; the
    // database's releases every asset still held.
    TextureProcessor::destroy_instance();
    AssetCache::destroy_instance();
    AssetDB::destroy_instance();
}

}  // namespace vorn
