#pragma once
// The GPU image of one runtime scene: every instance object becomes an entity,
// its mesh's vertices in 128-vertex blocks and 64-triangle meshlets, one
// instance per meshlet and the materials of every (material, override) pair,
// uploaded once per scene load into fixed buffers; beside them the lights,
// cameras, splats, the light field, the bindless lists and the acceleration
// structures. Every frame the deformable meshes get their normals and tangents
// recomputed on the GPU and the dynamic structures are rebuilt.
//
// A scene load is clear, build, upload. Indices stay aligned with the
// runtime scene: entity i is instance object i, also when its mesh failed to
// load (it then has no meshlet instances and an inactive top-level instance).

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/mesh_asset.h"
#include "core/hash_map.h"
#include "core/vector.h"
#include "renderer/acceleration_structure_manager.h"
#include "renderer/camera_manager.h"
#include "renderer/gaussian_splat_scene.h"
#include "renderer/gpu_records.h"
#include "renderer/scene_lights.h"
#include "renderer/texture_manager.h"
#include "renderer/voxel_light_field_data.h"

namespace vorn {

class SceneInstance;
class TransientPool;
struct SceneInstanceObject;

// Built-in shader ids of the scene's compute pipelines.
inline constexpr uint32_t kShaderConnectivityClear = 14;
inline constexpr uint32_t kShaderConnectivityBuild = 15;
inline constexpr uint32_t kShaderDeformationReset = 16;
inline constexpr uint32_t kShaderDeformationSchedule = 17;
inline constexpr uint32_t kShaderDeformationApply = 18;
inline constexpr uint32_t kShaderVertexUpdate = 19;

// The key of a (material, override) pair.
inline uint64_t material_key(AssetRef material, AssetRef override) {
    return hash_combine(hash_combine(0, material), override);
}

class RenderingScene : public AllocatorAware {
public:
    // One distinct mesh asset.
    struct MeshEntry {
        using AllocatorAwareTag = void;
        explicit MeshEntry(Allocator* allocator) : meshletSubmesh(allocator) {}

        AssetRef mesh = 0;
        uint32_t meshletCount = 0;
        uint32_t blockCount = 0;
        uint32_t vertexCount = 0;
        uint32_t firstMeshlet = 0;
        uint32_t firstBlock = 0;
        Vector<uint32_t> meshletSubmesh;  // the submesh each meshlet came from
        int32_t blas = -1;
    };

    explicit RenderingScene(Allocator* allocator);
    ~RenderingScene();
    RenderingScene(const RenderingScene&) = delete;
    RenderingScene& operator=(const RenderingScene&) = delete;

    // The sub-components, "default_sampler" as sampler 0, the pipelines.
    void init(GraphicsDevice* device);
    // (Re)creates the six compute pipelines from the shader library.
    void load_pipelines();
    void build(const SceneInstance& scene);
    // Every buffer and structure, then the bindless lists; each step
    // submitted on the queue and waited for. False, with missing_object()
    // naming it, at the first object the device could not make (a texture
    // it could not make shows its placeholder instead, with an error).
    bool upload(CommandQueue* queue, CommandBuffer* commandBuffer);
    // What the last upload could not make, as messages name it ("the
    // vertex buffer"); null when it made everything.
    const char* missing_object() const { return mMissing[0] != '\0' ? mMissing : nullptr; }
    // What the upload of the built scene makes on the device, counted before
    // anything of it is made: bytes of device-local memory, bytes of
    // host-visible memory (its upload buffers) and memory allocations.
    struct DeviceNeed {
        uint64_t deviceBytes = 0;
        uint64_t uploadBytes = 0;
        uint32_t allocations = 0;
    };
    DeviceNeed device_need() const;
    // False, with a sentence naming the bound (without its full stop) in
    // message, when the device has not the memory or the allocations left
    // that the upload would make, with frameAllocations more that the
    // first frame makes beside what the load keeps.
    bool fits_device_memory(char* message, uint32_t size, uint32_t frameAllocations = 0) const;
    // Lists each deformable vertex's triangles again (after its topology
    // changed). Recorded, not submitted.
    void build_connectivity(CommandBuffer* commandBuffer);
    // The per-frame deformation chain; nothing without deformables. False,
    // with an error and nothing recorded, when its buffers could not be made.
    bool apply_deformation(CommandBuffer* commandBuffer, TransientPool& pool);
    // Makes the pool's buffers of that chain ahead of the first frame (the
    // load counts them with its frames' images); false when one could not
    // be made.
    bool prepare_deformation(TransientPool& pool);
    // Whether frames run the chain: deformables, their pipelines, and
    // deformation data one binding covers.
    bool deforms() const;
    // Bytes of the per-frame deformation data: eight words per triangle slot
    // of every meshlet instance.
    uint64_t deformation_bytes() const;
    // The meshlet instances the scene's objects make, one per meshlet of each
    // object's mesh, counted without building them: they multiply with the
    // objects, so the check comes before the build.
    static uint64_t meshlet_instances_of(const SceneInstance& scene);
    // The first of the scene's buffers the shaders bind whole that is larger
    // than one storage binding of the device covers, with its size; null when
    // every one fits. Such a scene would draw only the part of it the binding
    // reaches. The scene's own buffers (vertices, meshlets, instances, ...)
    // are judged from the built lists, before the upload makes them; the
    // lights', splats', light field's and environment maps' once made.
    const char* buffer_past_storage_range(uint64_t& outBytes) const;
    // False, with the message, when a mesh's bottom-level structure would
    // hold more triangle slots than the device allows one to hold
    // (maxPrimitiveCount), where the device traces rays: judged before any
    // structure is sized or built.
    bool structures_fit_device(char* message, uint32_t size) const;
    // The dynamic bottom levels and the top level.
    void refit_acceleration_structures(CommandBuffer* commandBuffer);
    // Lights and cameras again, and with entitiesMoved every entity's
    // transform and top-level instance; materials re-packed in place.
    void update(const SceneInstance& scene, bool entitiesMoved);
    void upload_lights_and_materials(CommandBuffer* commandBuffer);
    void upload_entities(CommandBuffer* commandBuffer);
    // How many of a deformable entity's triangles the interop update
    // draws, at most its own count; false for any other entity.
    bool set_active_triangles(uint32_t entity, uint32_t count);
    void clear();
    void clear_cpu_data();
    void release_gpu_resources();
    void shutdown();

    const Vector<Vertex>& vertices() const { return mVertices; }
    const Vector<uint32_t>& meshlets() const { return mMeshlets; }
    const Vector<GPUInstance>& instances() const { return mInstances; }
    const Vector<GPUEntity>& entities() const { return mEntities; }
    const Vector<GPUMaterial>& materials() const { return mMaterials; }
    const MeshEntry* find_mesh(AssetRef mesh) const { return mMeshes.find_value(mesh); }
    bool has_deformables() const { return mHasDeformables != 0; }
    // Why the device cannot run the deformation chain the scene's deformable
    // meshes need each frame, as a sentence without its full stop; null
    // when it can or the scene has none.
    const char* deformation_refusal() const;
    AssetRef default_sampler() const { return mDefaultSampler; }

    GraphicsBuffer* vertex_buffer() const { return mVertexBuffer; }
    GraphicsBuffer* meshlet_buffer() const { return mMeshletBuffer; }
    GraphicsBuffer* connectivity_buffer() const { return mConnectivityBuffer; }
    GraphicsBuffer* instance_buffer() const { return mInstanceBuffer; }
    GraphicsBuffer* entity_buffer() const { return mEntityBuffer; }
    GraphicsBuffer* material_buffer() const { return mMaterialBuffer; }
    GraphicsBuffer* face_counter_buffer() const { return mFaceCounterBuffer; }
    GraphicsBuffer* upload_buffer() const { return mUploadBuffer; }

    SceneLights& lights() { return mLights; }
    GaussianSplatScene& splats() { return mSplats; }
    const GaussianSplatScene& splats() const { return mSplats; }
    CameraManager& cameras() { return mCameras; }
    const CameraManager& cameras() const { return mCameras; }
    TextureManager& textures() { return mTextures; }
    AccelerationStructureManager& acceleration_structures() { return mAccelerationStructures; }
    VoxelLightFieldData& light_field() { return mLightField; }
    const VoxelLightFieldData& light_field() const { return mLightField; }
    // The scene's top level; null before the upload and for a scene without
    // instances.
    TLAS* tlas() const;

private:
    uint32_t add_instance(const SceneInstanceObject& object);
    const MeshEntry* add_mesh(AssetRef mesh);
    // Reserves a deformable's vertices and meshlets; fills the entity's
    // geometry fields.
    void add_deformable(const SceneInstanceObject& object, GPUEntity& entity);
    // The index of the pair's record, appended on first use; -1 for no
    // material. flags receives the instance flags.
    int32_t add_material(AssetRef material, AssetRef override, uint32_t& flags);
    void update_material(AssetRef material, AssetRef override);
    // The material merged with its override, with the scene's default
    // sampler for none.
    MaterialAsset resolve_material(AssetRef material, AssetRef override, bool report) const;
    void update_materials_of(const SceneInstanceObject& object);
    // False, with the missing structure named, when one could not be made.
    bool build_acceleration_structures(CommandQueue* queue, CommandBuffer* commandBuffer);
    // Keeps what could not be made (the first of an upload); false.
    bool missing(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // What an upload creates: the eight scene buffers, the bindless lists and
    // the acceleration structures.
    void release_scene_buffers();
    void release_pipelines();

    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mArgumentReset = nullptr;
    ComputeShader* mDeformationSchedule = nullptr;
    ComputeShader* mDeformationApply = nullptr;
    ComputeShader* mVertexUpdate = nullptr;
    ComputeShader* mConnectivityClear = nullptr;
    ComputeShader* mConnectivityBuild = nullptr;

    SceneLights mLights;
    GaussianSplatScene mSplats;
    CameraManager mCameras;
    TextureManager mTextures;
    AccelerationStructureManager mAccelerationStructures;
    VoxelLightFieldData mLightField;

    HashMap<AssetRef, MeshEntry> mMeshes;
    HashMap<uint64_t, uint32_t> mMaterialIndices;
    HashMap<const SceneInstanceObject*, uint32_t> mEntityIndices;
    uint32_t mHasDeformables = 0;
    // The update moved entities whose top-level instances could not be written.
    bool mInstancesPending = false;
    AssetRef mDefaultSampler = 0;

    Vector<Vertex> mVertices;
    Vector<uint32_t> mMeshlets;
    Vector<GPUInstance> mInstances;
    Vector<GPUEntity> mEntities;
    Vector<GPUMaterial> mMaterials;

    GraphicsBuffer* mVertexBuffer = nullptr;        // "Vertices"
    GraphicsBuffer* mMeshletBuffer = nullptr;       // "Meshlets"
    GraphicsBuffer* mConnectivityBuffer = nullptr;  // "Connectivity"
    GraphicsBuffer* mInstanceBuffer = nullptr;      // "Instances"
    GraphicsBuffer* mEntityBuffer = nullptr;        // "Entities"
    GraphicsBuffer* mMaterialBuffer = nullptr;      // "Materials"
    GraphicsBuffer* mUploadBuffer = nullptr;        // "Upload Buffer"
    GraphicsBuffer* mFaceCounterBuffer = nullptr;
    char mMissing[192] = {};
};

}  // namespace vorn
