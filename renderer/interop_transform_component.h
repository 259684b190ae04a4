#pragma once
// Drives the scene from the buffers the caller shares with CUDA: each slot
// of the reference list is bound to an entity of the loaded scene, and
// before every frame's passes compute shaders write the caller's rigid
// poses, deformable vertices and triangles, and camera poses into the
// rendering scene's GPU buffers. All of it is recorded into the PreRender
// point's command buffer; the refit that follows in pre-render picks the
// new transforms and triangles up.
//
// A rigid or camera pose that is not finite never reaches the scene: the
// shaders leave the body or camera at its last finite pose and mark it in a
// host-visible status word per frame, which report_refused_poses reads
// once the frame has run, warning once per body or camera.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/allocator.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/scene_reference.h"

namespace vorn {

class Renderer;
class RenderingScene;

inline constexpr uint32_t kShaderInteropRigid = 20;
inline constexpr uint32_t kShaderInteropDeformableVertices = 21;
inline constexpr uint32_t kShaderInteropDeformableMeshlets = 22;
inline constexpr uint32_t kShaderInteropCamera = 23;

class InteropTransformComponent : public AllocatorAware {
public:
    explicit InteropTransformComponent(Allocator* allocator);
    ~InteropTransformComponent();
    InteropTransformComponent(const InteropTransformComponent&) = delete;
    InteropTransformComponent& operator=(const InteropTransformComponent&) = delete;

    // Startup, Shutdown, PreRender.
    void register_callbacks(Renderer& renderer, uint8_t priority);
    static bool on_startup(Renderer* renderer, void* startupEvent, void* component);
    static bool on_shutdown(Renderer* renderer, void* argument, void* component);
    static bool on_pre_render(Renderer* renderer, void* frameEvent, void* component);

    // The caller's references, one per slot.
    void set_references(const Vector<SceneReference>& references);
    // Both tables again from the references, against the scene asset and
    // the runtime scene's entity count; the GPU table and the connectivity
    // follow at the next PreRender.
    void bind_scene_references(AssetRef scene, uint32_t entityCount);
    // The shared buffers' handles and counts (the colour buffer is the
    // readback component's).
    void set_buffers(const SceneBufferSet& buffers);
    // Why the device cannot run what moves the given kinds of buffers into
    // the scene each frame (rigid poses, deformable vertices, camera poses),
    // as a sentence without its full stop; null when it can.
    const char* refusal(bool rigid, bool deformables, bool cameras) const;

    void upload_indirection_table(GraphicsDevice* device, CommandBuffer* commandBuffer);
    void release_indirection_buffers();
    // Warns, at WARNING under "Transform Component", about each body and
    // camera whose pose the frames since the last report refused, the first
    // time it happens after its buffers were bound.
    void report_refused_poses();

    const Vector<SceneReference>& references() const { return mReferences; }
    const Vector<uint32_t>& slot_to_entity() const { return mSlotToEntity; }
    const Vector<uint32_t>& entity_to_slot() const { return mEntityToSlot; }
    bool indirection_upload_pending() const { return mIndirectionUploadPending; }
    bool connectivity_rebuild_pending() const { return mConnectivityRebuildPending; }
    bool dynamic_connectivity() const { return mDynamicConnectivity; }
    uint32_t rigid_slot_count() const { return mRigidSlotCount; }
    uint32_t deformable_object_count() const { return mDeformableObjectCount; }

private:
    void update_rigid_bodies(GraphicsDevice* device, CommandBuffer* commandBuffer, RenderingScene& scene);
    void update_deformables(CommandBuffer* commandBuffer, RenderingScene& scene);
    void update_cameras(GraphicsDevice* device, CommandBuffer* commandBuffer, RenderingScene& scene);
    void release_pipelines();
    void release_status_buffers();
    void forget_warnings();

    ComputeShader* mRigidPipeline = nullptr;
    ComputeShader* mDeformableVertexPipeline = nullptr;
    ComputeShader* mDeformableMeshletPipeline = nullptr;
    ComputeShader* mCameraPipeline = nullptr;
    Vector<SceneReference> mReferences;
    Vector<uint32_t> mSlotToEntity;
    Vector<uint32_t> mEntityToSlot;
    bool mIndirectionUploadPending = true;
    bool mConnectivityRebuildPending = true;
    bool mDynamicConnectivity = false;
    GraphicsBuffer* mHostIndirectionBuffer = nullptr;
    GraphicsBuffer* mDeviceIndirectionBuffer = nullptr;
    GraphicsBuffer* mCameraPositionBuffer = nullptr;
    GraphicsBuffer* mCameraRotationBuffer = nullptr;
    GraphicsBuffer* mRigidPositionBuffer = nullptr;
    GraphicsBuffer* mRigidRotationBuffer = nullptr;
    uint32_t mRigidCount = 0;
    GraphicsBuffer* mDeformablePositionBuffer = nullptr;
    GraphicsBuffer* mDeformableUVBuffer = nullptr;
    GraphicsBuffer* mDeformableIndexBuffer = nullptr;
    uint32_t mRigidSlotCount = 0;
    uint32_t mDeformableVertexCount = 0;
    uint32_t mDeformableTriangleCount = 0;
    uint32_t mDeformableObjectCount = 0;
    // Refused poses (kPoseStatus* words) and the slots and cameras already warned about, one bit each.
    GraphicsBuffer* mRigidStatus = nullptr;
    GraphicsBuffer* mCameraStatus = nullptr;
    Vector<uint32_t> mWarnedRigid;
    Vector<uint32_t> mWarnedCameras;
};

}  // namespace vorn
