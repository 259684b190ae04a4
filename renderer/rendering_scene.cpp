// The rendering scene's life on the CPU: start-up, building the records from
// a runtime scene, per-frame updates, clearing and shut-down.

#include "renderer/rendering_scene.h"

#include <cstring>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "core/log.h"
#include "gfx/graphics_api.h"
#include "gfx/pipeline_refusal.h"
#include "loading/scene_instance.h"

namespace vorn {

namespace {

constexpr uint32_t kBlock = gpu::kGpuVertexBlock;
constexpr uint32_t kMeshletTriangles = gpu::kGpuMeshletTriangles;

// Ready and Complete both count as loaded; any other status makes the two look-ups below return
// null.
bool is_loaded(const AssetRecord& record) {
    return record.status == EAssetStatus::Ready || record.status == EAssetStatus::Complete;
}

const MaterialAsset* material_of(AssetRef ref) {
    const AssetRecord& record = *AssetDB::get_instance()->get_asset(ref);
    // Null unless the asset is loaded and its buffer is exactly one MaterialAsset in size, so a
    // buffer of another size is not reinterpreted.
    if (!is_loaded(record) || record.data.mBuff.data == nullptr || record.data.mBuff.size != sizeof(MaterialAsset)) return nullptr;
    return reinterpret_cast<const MaterialAsset*>(record.data.mBuff.data);
}

const MeshAsset* mesh_of(AssetRef ref) {
    const AssetRecord& record = *AssetDB::get_instance()->get_asset(ref);
    return is_loaded(record) ? mesh_from_data(record.data) : nullptr;
}

// One the device or its driver refused is kept with its reason
// (deformation_refusal names it rather than a missing shader); one that
// could not be made at all is reported.
ComputeShader* load_pipeline(GraphicsDevice* device, uint32_t id) {
    // Each step yields null when the one before it did, so a missing library, a missing source and
    // a failed creation all reach the report below and return null.
    ShaderLibrary* library = ShaderLibrary::has_instance() ? ShaderLibrary::get_instance() : nullptr;
    const ShaderSource* source = library != nullptr ? library->get_shader(id) : nullptr;
    ComputeShader* shader = source != nullptr ? create_compute_shader(device, source) : nullptr;
    if (shader == nullptr) VORN_ASSERT_FAIL("RenderingScene: built-in shader %u is not available.", id);
    return shader;
}

}  // namespace

RenderingScene::RenderingScene(Allocator* allocator)
    : AllocatorAware(allocator),
      mLights(allocator),
      mSplats(allocator),
      mCameras(allocator),
      mTextures(allocator),
      mAccelerationStructures(allocator),
      mLightField(allocator),
      mMeshes(allocator),
      mMaterialIndices(allocator),
      mEntityIndices(allocator),
      mVertices(allocator),
      mMeshlets(allocator),
      mInstances(allocator),
      mEntities(allocator),
      mMaterials(allocator) {}

RenderingScene::~RenderingScene() = default;

// The device goes to every sub-store first; the default sampler is then created and must take
// bindless sampler index 0 before the pipelines load.
void RenderingScene::init(GraphicsDevice* device) {
    mDevice = device;
    mLights.init(device);
    mSplats.set_device(device);
    mCameras.init(device);
    mTextures.set_device(device);
    mAccelerationStructures.set_device(device);
    mLightField.set_device(device);
    if (AssetDB* db = AssetDB::get_instance())
        mDefaultSampler = db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
    // Asking for the index registers the sampler; any answer but 0 means another sampler was
    // registered before it.
    if (mTextures.get_sampler_index(mDefaultSampler) != 0)
        VORN_ASSERT_FAIL("RenderingScene: A sampler was already present in the bindless list.");
    load_pipelines();
}

void RenderingScene::release_pipelines() {
    for (ComputeShader** shader : {&mArgumentReset, &mDeformationSchedule, &mDeformationApply, &mVertexUpdate, &mConnectivityClear,
                                   &mConnectivityBuild})
        release_compute_shader(shader);
}

void RenderingScene::load_pipelines() {
    // Releasing first lets load_pipelines serve as a reload: the previous six shaders go before
    // new ones are created.
    release_pipelines();
    mConnectivityClear = load_pipeline(mDevice, kShaderConnectivityClear);
    mConnectivityBuild = load_pipeline(mDevice, kShaderConnectivityBuild);
    mArgumentReset = load_pipeline(mDevice, kShaderDeformationReset);
    mDeformationSchedule = load_pipeline(mDevice, kShaderDeformationSchedule);
    mDeformationApply = load_pipeline(mDevice, kShaderDeformationApply);
    mVertexUpdate = load_pipeline(mDevice, kShaderVertexUpdate);
}

const char* RenderingScene::deformation_refusal() const {
    bool deformable = false;
    for (const GPUEntity& entity : mEntities) deformable = deformable || entity.deformable != 0;
    // A scene without deformable entities never reports a refusal, even when the deformation
    // pipelines are missing.
    if (!deformable) return nullptr;
    return first_refusal(mConnectivityClear, mConnectivityBuild, mArgumentReset, mDeformationSchedule, mDeformationApply, mVertexUpdate);
}

void RenderingScene::build(const SceneInstance& scene) {
    // Entities must be empty here: clear the scene between builds.
    if (!mEntities.empty()) VORN_ASSERT_FAIL("RenderingScene::build: The rendering scene was rebuild with pre-existing data.");
    // Clearing empties the bindless maps, so the default sampler is
    // registered first again in every build: materials and cameras rely on
    // sampler 0 being it.
    if (mTextures.get_sampler_index(mDefaultSampler) != 0)
        VORN_ASSERT_FAIL("RenderingScene: A sampler was already present in the bindless list.");
    mLights.build(scene, mTextures);
    mCameras.build(scene, mTextures);
    mSplats.build(scene);
    mLightField.build(scene);
    // The list is sized to the instance count up front; add_instance then gives each new object
    // the next index in order, so three objects fill entities 0, 1 and 2.
    mEntities.resize(scene.instances.size());
    for (const SceneInstanceObject* object : scene.instances) add_instance(*object);
}

// Counts meshlet instances without building: a deformable adds its own triangle count rounded up
// to whole meshlets, while a mesh asset is measured once and cached in a local map, so ten
// instances of one mesh cost one look-up but add its count ten times.
uint64_t RenderingScene::meshlet_instances_of(const SceneInstance& scene) {
    HashMap<AssetRef, uint64_t> meshlets(scene.allocator());
    uint64_t total = 0;
    for (const SceneInstanceObject* object : scene.instances) {
        if (object->deformable) {
            // Rounding up: were kMeshletTriangles 64, 130 triangles would need 3 meshlets.
            total += (uint64_t(object->numTriangles) + kMeshletTriangles - 1) / kMeshletTriangles;
            continue;
        }
        uint64_t* known = meshlets.find_value(object->mesh);
        if (known == nullptr) {
            uint64_t count = 0;
            // An unset or unloaded mesh is cached with a count of 0.
            if (const MeshAsset* mesh = object->mesh != 0 ? mesh_of(object->mesh) : nullptr)
                for (const Submesh& submesh : mesh->submeshes) count += (uint64_t(submesh.count) + kMeshletTriangles - 1) / kMeshletTriangles;
            known = meshlets.find_or_insert(object->mesh);
            // UINT64_MAX reports that the map could not take a new key.
            if (known == nullptr) return UINT64_MAX;
            *known = count;
        }
        total += *known;
    }
    return total;
}

uint32_t RenderingScene::add_instance(const SceneInstanceObject& object) {
    uint32_t index;
    // Entities are keyed by the object's address: a known object reuses its index and its record
    // is overwritten, while a new one takes the map's current size.
    if (const uint32_t* known = mEntityIndices.find_value(&object)) {
        index = *known;
    } else {
        index = mEntityIndices.size();
        if (uint32_t* slot = mEntityIndices.find_or_insert(&object)) *slot = index;
    }
    // Grows the list when the index is past its end, as for an object added after build.
    if (index >= mEntities.size()) mEntities.resize(index + 1);

    GPUEntity entity = {};
    set_entity_transform(entity, object.position, object.rotation, object.scale);
    entity.deformable = object.deformable ? 1 : 0;
    // Both offsets are read before anything is appended, so they mark where this entity's
    // instances and vertex blocks begin.
    entity.firstInstance = mInstances.size();
    entity.firstBlock = mVertices.size() / kBlock;
    if (object.deformable) {
        add_deformable(object, entity);
        uint32_t flags = 0;
        const int32_t material = add_material(object.materialOverride, 0, flags);
        // add_deformable has just appended meshletCount meshlets, so this subtraction gives the
        // first of them; every meshlet of a deformable uses the override as its material, with no
        // override of its own.
        const uint32_t firstMeshlet = mMeshlets.size() / gpu::kGpuMeshletIndices - entity.meshletCount;
        for (uint32_t k = 0; k < entity.meshletCount; ++k) mInstances.push_back({index, firstMeshlet + k, material, flags, 0});
    } else {
        entity.set_mesh(object.mesh);
        // An instance whose mesh did not load keeps its entity, with nothing to draw.
        if (const MeshEntry* entry = add_mesh(object.mesh)) {
            entity.meshletCount = entry->meshletCount;
            entity.blockCount = entry->blockCount;
            // A mesh shared by several entities keeps its blocks where it was first added, so the
            // entry's firstBlock replaces the value set above.
            entity.firstBlock = entry->firstBlock;
            const MeshAsset* mesh = mesh_of(object.mesh);
            mInstances.reserve(mInstances.size() + entry->meshletCount);
            // Meshlets of one submesh are contiguous: one material look-up each.
            uint32_t current = ~0u;
            int32_t materialIndex = -1;
            uint32_t flags = 0;
            for (uint32_t k = 0; k < entry->meshletCount; ++k) {
                const uint32_t submesh = entry->meshletSubmesh.mData[k];
                if (submesh != current) {
                    current = submesh;
                    // A submesh past the material list gets material 0, which add_material maps to
                    // -1, the default material.
                    const AssetRef material = mesh != nullptr && submesh < mesh->materials.size() ? mesh->materials[submesh] : 0;
                    materialIndex = add_material(material, object.materialOverride, flags);
                }
                mInstances.push_back({index, entry->firstMeshlet + k, materialIndex, flags, 0});
            }
        }
    }
    mEntities[index] = entity;
    return index;
}

// Cached per mesh asset: the first call appends its vertices and meshlet indices, and later calls
// return the same entry without copying again.
const RenderingScene::MeshEntry* RenderingScene::add_mesh(AssetRef ref) {
    if (const MeshEntry* known = mMeshes.find_value(ref)) return known;
    const MeshAsset* mesh = ref != 0 ? mesh_of(ref) : nullptr;
    if (mesh == nullptr) {
        VORN_ASSERT_FAIL("Rendering Scene: Failed to fetch mesh.");
        return nullptr;
    }
    MeshEntry* entry = mMeshes.find_or_insert(ref);
    if (entry == nullptr) return nullptr;
    entry->mesh = ref;
    entry->vertexCount = mesh->vertices.size();
    entry->firstBlock = mVertices.size() / kBlock;
    entry->blockCount = (entry->vertexCount + kBlock - 1) / kBlock;
    const uint32_t firstVertex = entry->firstBlock * kBlock;
    // Vertices are padded to whole blocks: were kBlock 64, 100 vertices would take 2 blocks, 128
    // slots, with the last 28 holding no mesh data.
    mVertices.resize(firstVertex + entry->blockCount * kBlock);
    if (entry->vertexCount > 0) std::memcpy(&mVertices[firstVertex], mesh->vertices.data(), uint64_t(entry->vertexCount) * sizeof(Vertex));

    // Counted in meshlets of kGpuMeshletIndices entries each, so it is in the same units as an
    // instance's meshlet index.
    entry->firstMeshlet = mMeshlets.size() / gpu::kGpuMeshletIndices;
    uint32_t meshletTotal = 0;
    for (const Submesh& submesh : mesh->submeshes) meshletTotal += (submesh.count + kMeshletTriangles - 1) / kMeshletTriangles;
    const uint32_t firstIndex = mMeshlets.size();
    mMeshlets.resize(firstIndex + meshletTotal * gpu::kGpuMeshletIndices);
    entry->meshletSubmesh.reserve(meshletTotal);
    uint32_t* out = mMeshlets.data() + firstIndex;
    // A triangle past the index buffer is padded like the tail of a meshlet, so a submesh that
    // overruns its indices still fills its full meshlet count.
    const uint32_t triangleCount = mesh->indices.size() / 3;
    for (uint32_t s = 0; s < mesh->submeshes.size(); ++s) {
        const Submesh& submesh = mesh->submeshes[s];
        if (submesh.count % kMeshletTriangles != 0) VORN_ASSERT_FAIL("Rendering scene: Meshlet packing expected.");
        // A partial last meshlet is padded with degenerate triangles, so
        // every triangle of the submesh is kept.
        const uint32_t meshlets = (submesh.count + kMeshletTriangles - 1) / kMeshletTriangles;
        for (uint32_t t = 0; t < meshlets * kMeshletTriangles; ++t) {
            const uint32_t triangle = submesh.first + t;
            const bool present = t < submesh.count && triangle < triangleCount;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t local = present ? mesh->indices.mData[3 * triangle + k] : 0;
                // An index past the mesh would reach another mesh's vertices.
                *out++ = firstVertex + (local < entry->vertexCount ? local : 0);
            }
        }
        // One submesh number per meshlet, read by add_instance to choose each meshlet's material.
        for (uint32_t m = 0; m < meshlets; ++m) entry->meshletSubmesh.push_back(s);
        entry->meshletCount += meshlets;
    }
    return entry;
}

void RenderingScene::add_deformable(const SceneInstanceObject& object, GPUEntity& entity) {
    // Only reserves room: the vertex blocks and meshlet slots are appended without content, sized
    // from the object's counts.
    const uint32_t blocks = (object.numVertices + kBlock - 1) / kBlock;
    const uint32_t meshlets = (object.numTriangles + kMeshletTriangles - 1) / kMeshletTriangles;
    entity.firstBlock = mVertices.size() / kBlock;
    entity.blockCount = blocks;
    entity.meshletCount = meshlets;
    entity.geometry[0] = object.numVertices;
    entity.geometry[1] = object.numTriangles;
    // geometry keeps the vertex and triangle counts; all triangles start active, and
    // set_active_triangles clamps later changes to geometry[1].
    entity.activeTriangles = object.numTriangles;
    // The deformation input writes the vertices and indices on the GPU.
    mVertices.resize(mVertices.size() + blocks * kBlock);
    mMeshlets.resize(mMeshlets.size() + meshlets * gpu::kGpuMeshletIndices);
}

MaterialAsset RenderingScene::resolve_material(AssetRef material, AssetRef override, bool report) const {
    // Starts from a default MaterialAsset, so a missing material still yields usable values;
    // report is false on per-frame updates, which keeps missing assets quiet there.
    MaterialAsset resolved;
    if (const MaterialAsset* loaded = material_of(material))
        resolved = *loaded;
    else if (report)
        VORN_ASSERT_FAIL("Rendering Scene: Failed to fetch material.");
    if (override != 0) {
        if (const MaterialAsset* values = material_of(override))
            material_override_merge(resolved, *values);
        else if (report)
            VORN_ASSERT_FAIL("Rendering Scene: Failed to query material override");
    }
    // A sampler of 0 falls back to the default one, which is bindless sampler 0.
    if (resolved.sampler == 0) resolved.sampler = mDefaultSampler;
    return resolved;
}

int32_t RenderingScene::add_material(AssetRef material, AssetRef override, uint32_t& flags) {
    // No material: shaders draw the default material, whose flags are all clear.
    flags = 0;
    if (material == 0) return -1;
    // The key pairs material and override, so one material under two overrides gets two records.
    const uint64_t key = material_key(material, override);
    if (const uint32_t* known = mMaterialIndices.find_value(key)) {
        flags = instance_flags(mMaterials[*known]);
        return int32_t(*known);
    }
    // The key goes in exactly when its record is appended (a material that
    // failed to load appends the default one), so indices never drift.
    const MaterialAsset resolved = resolve_material(material, override, true);
    MaterialBindings bindings;
    bindings.albedoTexture = mTextures.get_texture2d_index(resolved.albedoTexture);
    bindings.armTexture = mTextures.get_texture2d_index(resolved.armTexture);
    bindings.normalTexture = mTextures.get_texture2d_index(resolved.normalTexture);
    bindings.emissionTexture = mTextures.get_texture2d_index(resolved.emissionTexture);
    bindings.sampler = mTextures.get_sampler_index(resolved.sampler);
    const GPUMaterial packed = pack_material(resolved, bindings);
    uint32_t* slot = mMaterialIndices.find_or_insert(key);
    // If the map cannot take the key, nothing is appended, which keeps the map and mMaterials in
    // step.
    if (slot == nullptr) return -1;
    mMaterials.push_back(packed);
    *slot = mMaterials.size() - 1;
    flags = instance_flags(packed);
    return int32_t(*slot);
}

void RenderingScene::update_material(AssetRef material, AssetRef override) {
    // Only records add_material already made are refreshed; an unknown pair is ignored, and the
    // record keeps its index, so instances that point at it stay valid.
    const uint32_t* index = mMaterialIndices.find_value(material_key(material, override));
    if (index == nullptr || *index >= mMaterials.size()) return;
    const MaterialAsset resolved = resolve_material(material, override, false);
    // Repacks the record in place with the sampler's current bindless index.
    repack_material(resolved, mTextures.get_sampler_index(resolved.sampler), mMaterials[*index]);
}

void RenderingScene::update_materials_of(const SceneInstanceObject& object) {
    // Uses the same keys add_instance made: each mesh material with the object's override, or, for
    // deformables and objects without a mesh, the override alone with no override.
    if (!object.deformable && object.mesh != 0) {
        if (const MeshAsset* mesh = mesh_of(object.mesh))
            for (AssetRef material : mesh->materials) update_material(material, object.materialOverride);
    } else if (object.materialOverride != 0) {
        update_material(object.materialOverride, 0);
    }
}

void RenderingScene::update(const SceneInstance& scene, bool entitiesMoved) {
    // Lights and cameras are rebuilt on every call; entity transforms are rewritten only when
    // entitiesMoved is set.
    mLights.build(scene, mTextures);
    mCameras.build(scene, mTextures);
    TLAS* top = tlas();
    for (const SceneInstanceObject* object : scene.instances) {
        if (entitiesMoved) {
            const uint32_t* index = mEntityIndices.find_value(object);
            if (index == nullptr || *index >= mEntities.size()) {
                VORN_ASSERT_FAIL("Rendering scene: Adding new mesh instance entity not supported in update");
                continue;
            }
            GPUEntity& entity = mEntities[*index];
            set_entity_transform(entity, object->position, object->rotation, object->scale);
            // The entity index doubles as the instance index in TLAS 0.
            if (top != nullptr) mAccelerationStructures.set_instance_transform(0, *index, entity.world);
        }
        update_materials_of(*object);
    }
    // A failed upload is remembered in mInstancesPending.
    if (entitiesMoved && top != nullptr) mInstancesPending = !mAccelerationStructures.upload_instances(0);
}

bool RenderingScene::set_active_triangles(uint32_t entity, uint32_t count) {
    if (entity >= mEntities.size() || mEntities[entity].deformable == 0) return false;
    GPUEntity& record = mEntities[entity];
    // Clamped to the entity's triangle count: with geometry[1] 500, a count of 800 gives 500;
    // non-deformable or unknown entities return false.
    record.activeTriangles = count < record.geometry[1] ? count : record.geometry[1];
    return true;
}

TLAS* RenderingScene::tlas() const {
    return mAccelerationStructures.tlas_count() > 0 ? mAccelerationStructures.get_tlas(0) : nullptr;
}

// Empties the CPU-side records and maps; shutdown deallocates their storage separately, and the
// GPU side is left to release_gpu_resources.
void RenderingScene::clear_cpu_data() {
    mMeshes.clear();
    mMaterialIndices.clear();
    mEntityIndices.clear();
    mTextures.clear();
    mLights.clear();
    mCameras.clear();
    mHasDeformables = 0;
    mVertices.resize(0);
    mMeshlets.resize(0);
    mInstances.resize(0);
    mEntities.resize(0);
    mMaterials.resize(0);
}

void RenderingScene::release_scene_buffers() {
    for (GraphicsBuffer** buffer : {&mVertexBuffer, &mMeshletBuffer, &mConnectivityBuffer, &mInstanceBuffer, &mEntityBuffer,
                                    &mMaterialBuffer, &mFaceCounterBuffer, &mUploadBuffer}) {
        // Each pointer is reset to null, so a second release skips it.
        if (*buffer != nullptr) destroy_buffer(*buffer);
        *buffer = nullptr;
    }
    mTextures.release_gpu_resources();
    mAccelerationStructures.clear();
    mInstancesPending = false;
    mHasDeformables = 0;
}

void RenderingScene::release_gpu_resources() {
    release_scene_buffers();
    mLights.release_buffers();
    mCameras.release_buffers();
    mSplats.release_buffers();
    mLightField.release_buffers();
}

void RenderingScene::clear() {
    // CPU data goes first, then GPU resources; afterwards build may run again, since the entities
    // are empty and the default sampler can take index 0 again.
    clear_cpu_data();
    release_gpu_resources();
}

void RenderingScene::shutdown() {
    // clear comes first, then the storage, then the default sampler if the asset database still
    // exists, then the pipelines, and each sub-store last.
    clear();
    mMeshes.deallocate();
    mMaterialIndices.deallocate();
    mEntityIndices.deallocate();
    mVertices.deallocate();
    mMeshlets.deallocate();
    mInstances.deallocate();
    mEntities.deallocate();
    mMaterials.deallocate();
    if (mDefaultSampler != 0 && AssetDB::has_instance()) AssetDB::get_instance()->release(mDefaultSampler, true);
    mDefaultSampler = 0;
    release_pipelines();
    mAccelerationStructures.shutdown();
    mTextures.shutdown();
    mLightField.shutdown();
    mLights.shutdown();
    mCameras.shutdown();
    mSplats.shutdown();
}

}  // namespace vorn
