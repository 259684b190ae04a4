#include "renderer/interop_transform_component.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"
#include "renderer/interop_bindings.h"
#include "renderer/pass_pipelines.h"
#include "renderer/renderer.h"
#include "shaders/shared/interop_shared.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Transform Component";
constexpr uint32_t kFloat3Bytes = 12;
constexpr uint32_t kFloat4Bytes = 16;
constexpr uint32_t kFloat2Bytes = 8;
constexpr uint32_t kTriangleBytes = 12;

// How many elements of a size a shared buffer holds.
uint32_t elements(const GraphicsBuffer* buffer, uint32_t elementBytes) {
    return uint32_t(std::min<uint64_t>(get_buffer_size(buffer) / elementBytes, 0xFFFFFFFFu));
}

bool usable(std::initializer_list<const ComputeShader*> shaders) {
    for (const ComputeShader* shader : shaders)
        if (!is_compute_shader_usable(shader)) return false;
    return true;
}

// A status buffer for count slots (its count word and a bit each), made
// anew, zeroed, when the one there is too small; null when none can be made.
GraphicsBuffer* status_buffer(GraphicsDevice* device, GraphicsBuffer*& buffer, uint32_t count) {
    const uint64_t bytes = (uint64_t(gpu::kPoseStatusFirstFlagWord) + (uint64_t(count) + 31) / 32) * 4;
    if (buffer != nullptr && get_buffer_size(buffer) >= bytes) return buffer;
    if (buffer != nullptr) destroy_buffer(buffer);
    // Host-visible, so that the frame's refusals are read without a copy.
    buffer = create_buffer(device, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "Pose Status");
    void* words = buffer != nullptr ? map_buffer(buffer) : nullptr;
    if (words == nullptr) {
        if (buffer != nullptr) destroy_buffer(buffer);
        buffer = nullptr;
        return nullptr;
    }
    std::memset(words, 0, bytes);
    unmap_buffer(buffer);
    return buffer;
}

// Calls refused(i) for each slot i marked in the status buffer that warned
// does not hold yet, adds it there, and zeroes the buffer.
template <class Refused>
void read_refusals(GraphicsBuffer* status, Vector<uint32_t>& warned, Refused&& refused) {
    uint32_t* words = status != nullptr ? static_cast<uint32_t*>(map_buffer(status)) : nullptr;
    if (words == nullptr) return;
    if (words[gpu::kPoseStatusCountWord] != 0) {
        const uint32_t flagWords = uint32_t(get_buffer_size(status) / 4) - gpu::kPoseStatusFirstFlagWord;
        if (warned.size() < flagWords) warned.resize(flagWords);
        for (uint32_t w = 0; w < flagWords && warned.size() >= flagWords; ++w) {
            const uint32_t fresh = words[gpu::kPoseStatusFirstFlagWord + w] & ~warned[w];
            warned[w] |= fresh;
            for (uint32_t bit = 0; bit < 32; ++bit)
                if ((fresh >> bit) & 1u) refused(w * 32 + bit);
        }
        std::memset(words, 0, size_t(get_buffer_size(status)));
    }
    unmap_buffer(status);
}

}  // namespace

InteropTransformComponent::InteropTransformComponent(Allocator* allocator)
    : AllocatorAware(allocator),
      mReferences(allocator),
      mSlotToEntity(allocator),
      mEntityToSlot(allocator),
      mWarnedRigid(allocator),
      mWarnedCameras(allocator) {}

InteropTransformComponent::~InteropTransformComponent() {
    mReferences.deallocate();
    mSlotToEntity.deallocate();
    mEntityToSlot.deallocate();
    mWarnedRigid.deallocate();
    mWarnedCameras.deallocate();
}

void InteropTransformComponent::register_callbacks(Renderer& renderer, uint8_t priority) {
    renderer.add_callback(uint8_t(EInjectionPoint::Startup), on_startup, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::Shutdown), on_shutdown, priority, this);
    renderer.add_callback(uint8_t(EInjectionPoint::PreRender), on_pre_render, priority, this);
    // The indirection table and its upload buffer, made again by the first
    // frame after a scene is bound: in place of those held from the scene
    // before, which the device already counts.
    renderer.reserve_frame_allocations(
        2,
        [](const void* component) {
            const InteropTransformComponent& self = *static_cast<const InteropTransformComponent*>(component);
            return uint32_t(self.mHostIndirectionBuffer != nullptr) + uint32_t(self.mDeviceIndirectionBuffer != nullptr);
        },
        this);
}

bool InteropTransformComponent::on_startup(Renderer* renderer, void*, void* component) {
    InteropTransformComponent& self = *static_cast<InteropTransformComponent*>(component);
    self.release_pipelines();
    GraphicsDevice* device = renderer->device();
    const ShaderLibrary* library = pass_shader_library();
    self.mRigidPipeline = create_pass_compute_shader(device, library, kShaderInteropRigid);
    self.mDeformableVertexPipeline = create_pass_compute_shader(device, library, kShaderInteropDeformableVertices);
    self.mDeformableMeshletPipeline = create_pass_compute_shader(device, library, kShaderInteropDeformableMeshlets);
    self.mCameraPipeline = create_pass_compute_shader(device, library, kShaderInteropCamera);
    self.mIndirectionUploadPending = true;
    return true;
}

bool InteropTransformComponent::on_shutdown(Renderer*, void*, void* component) {
    InteropTransformComponent& self = *static_cast<InteropTransformComponent*>(component);
    self.report_refused_poses();
    self.release_pipelines();
    self.release_indirection_buffers();
    self.release_status_buffers();
    self.mIndirectionUploadPending = true;
    return true;
}

void InteropTransformComponent::release_status_buffers() {
    if (mRigidStatus != nullptr) destroy_buffer(mRigidStatus);
    if (mCameraStatus != nullptr) destroy_buffer(mCameraStatus);
    mRigidStatus = mCameraStatus = nullptr;
}

void InteropTransformComponent::forget_warnings() {
    mWarnedRigid.deallocate();
    mWarnedCameras.deallocate();
}

void InteropTransformComponent::report_refused_poses() {
    read_refusals(mRigidStatus, mWarnedRigid, [&](uint32_t slot) {
        const SceneReference reference = slot < mReferences.size() ? mReferences[slot] : SceneReference{};
        const char* name = reference.nodeName != 0 && StringCache::has_instance() ? StringCache::get_instance()->get(reference.nodeName) : nullptr;
        VORN_LOG_WARNING(kTag,
                         "Interop Transform: the pose of rigid slot %u ('%s', UUID: %llu) is not finite (NaN or infinity); "
                         "the body keeps its last finite pose.",
                         slot, name != nullptr ? name : "", (unsigned long long)reference.targetUUID);
    });
    read_refusals(mCameraStatus, mWarnedCameras, [&](uint32_t camera) {
        VORN_LOG_WARNING(kTag,
                         "Interop Transform: the pose of camera %u is not finite (NaN or infinity); the camera keeps its "
                         "last finite pose.",
                         camera);
    });
}

void InteropTransformComponent::release_pipelines() {
    release_compute_shader(&mRigidPipeline);
    release_compute_shader(&mDeformableVertexPipeline);
    release_compute_shader(&mDeformableMeshletPipeline);
    release_compute_shader(&mCameraPipeline);
}

void InteropTransformComponent::release_indirection_buffers() {
    if (mHostIndirectionBuffer != nullptr) destroy_buffer(mHostIndirectionBuffer);
    if (mDeviceIndirectionBuffer != nullptr) destroy_buffer(mDeviceIndirectionBuffer);
    mHostIndirectionBuffer = mDeviceIndirectionBuffer = nullptr;
}

void InteropTransformComponent::set_references(const Vector<SceneReference>& references) {
    mReferences.resize(references.size());
    for (uint32_t i = 0; i < references.size(); ++i) mReferences[i] = references[i];
}

void InteropTransformComponent::bind_scene_references(AssetRef scene, uint32_t entityCount) {
    // The slots may name other bodies now.
    forget_warnings();
    mDynamicConnectivity = scene_has_deformables(scene);
    vorn::bind_scene_references(mReferences, scene, entityCount, mSlotToEntity, mEntityToSlot);
    mIndirectionUploadPending = true;
    // The triangles the new slots drive arrive with the next frame's
    // update; the connectivity built before it would list none of them.
    mConnectivityRebuildPending = true;
}

void InteropTransformComponent::set_buffers(const SceneBufferSet& buffers) {
    mRigidPositionBuffer = buffers.rigidPositionBuffer;
    mRigidRotationBuffer = buffers.rigidRotationBuffer;
    mRigidCount = buffers.rigidCount;
    mDeformablePositionBuffer = buffers.deformablePositionBuffer;
    mDeformableUVBuffer = buffers.deformableUVBuffer;
    mDeformableIndexBuffer = buffers.deformableIndexBuffer;
    mRigidSlotCount = buffers.rigidSlotCount;
    mDeformableObjectCount = buffers.deformableObjectCount;
    mDeformableVertexCount = buffers.deformableVertexCount;
    mDeformableTriangleCount = buffers.deformableTriangleCount;
    mCameraPositionBuffer = buffers.cameraPositionBuffer;
    mCameraRotationBuffer = buffers.cameraRotationBuffer;
    mIndirectionUploadPending = true;
}

const char* InteropTransformComponent::refusal(bool rigid, bool deformables, bool cameras) const {
    const char* refusal = rigid ? get_pipeline_refusal(mRigidPipeline) : nullptr;
    if (deformables) refusal = first_refusal(refusal, mDeformableVertexPipeline, mDeformableMeshletPipeline);
    if (cameras) refusal = first_refusal(refusal, mCameraPipeline);
    return refusal;
}

void InteropTransformComponent::upload_indirection_table(GraphicsDevice* device, CommandBuffer* commandBuffer) {
    release_indirection_buffers();
    const uint64_t bytes = std::max<uint64_t>(uint64_t(mSlotToEntity.size()) * 4, 4);
    mHostIndirectionBuffer = create_buffer(device, bytes, 4, EBufferUsage::Upload, EBufferFlags::None, "Indirection Upload");
    mDeviceIndirectionBuffer = create_buffer(device, bytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "Indirection");
    if (mHostIndirectionBuffer == nullptr || mDeviceIndirectionBuffer == nullptr) {
        // The driven bodies would keep their poses: the frame is not drawn.
        cmdb_report_missing(commandBuffer, "the interop indirection table");
        release_indirection_buffers();
        return;
    }
    const uint32_t unbound = kUnboundEntity;
    const bool written = mSlotToEntity.empty() ? set_buffer_data(mHostIndirectionBuffer, &unbound, 4, 0)
                                               : set_buffer_data(mHostIndirectionBuffer, mSlotToEntity.data(), bytes, 0);
    if (!written) {
        // Tried again next frame.
        cmdb_report_missing(commandBuffer, "the interop indirection table's upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mHostIndirectionBuffer, 0, mDeviceIndirectionBuffer, 0, bytes);
    cmdb_buffer_barrier(commandBuffer, mDeviceIndirectionBuffer);
    mIndirectionUploadPending = false;
}

bool InteropTransformComponent::on_pre_render(Renderer* renderer, void* frameEvent, void* component) {
    InteropTransformComponent& self = *static_cast<InteropTransformComponent*>(component);
    CommandBuffer* commandBuffer = static_cast<const FrameEvent*>(frameEvent)->commandBuffer;
    if (renderer->scene() == nullptr) return true;
    RenderingScene& scene = renderer->rendering_scene();
    if (self.mIndirectionUploadPending) self.upload_indirection_table(renderer->device(), commandBuffer);
    self.update_rigid_bodies(renderer->device(), commandBuffer, scene);
    if (self.mDeformablePositionBuffer != nullptr && self.mDeformableUVBuffer != nullptr && self.mDeformableIndexBuffer != nullptr &&
        self.mDeformableVertexCount != 0)
        self.update_deformables(commandBuffer, scene);
    if (self.mConnectivityRebuildPending || self.mDynamicConnectivity) {
        scene.build_connectivity(commandBuffer);
        if (!self.mDynamicConnectivity) self.mConnectivityRebuildPending = false;
    }
    self.update_cameras(renderer->device(), commandBuffer, scene);
    return true;
}

void InteropTransformComponent::update_rigid_bodies(GraphicsDevice* device, CommandBuffer* commandBuffer, RenderingScene& scene) {
    if (mRigidPositionBuffer == nullptr || mRigidRotationBuffer == nullptr || mRigidCount == 0) return;
    // Slots past the references drive nothing, and the shared buffers may
    // hold fewer poses than the count claims.
    const uint32_t count = std::min({mRigidCount, mSlotToEntity.size(), elements(mRigidPositionBuffer, kFloat3Bytes),
                                     elements(mRigidRotationBuffer, kFloat4Bytes)});
    TLAS* tlas = scene.tlas();
    if (!VORN_ASSERT_TEXT(tlas != nullptr, "i < mSize")) return;
    if (count == 0 || mDeviceIndirectionBuffer == nullptr || scene.entity_buffer() == nullptr || !usable({mRigidPipeline})) return;
    // Without a place to mark refusals no pose is taken unchecked.
    if (status_buffer(device, mRigidStatus, count) == nullptr) {
        cmdb_report_missing(commandBuffer, "the rigid bodies' pose status buffer");
        return;
    }
    GraphicsBuffer* instances = get_tlas_instance_buffer(tlas);
    // What CUDA wrote is this device's from here to the release after the dispatch.
    cmdb_acquire_external_buffer(commandBuffer, mRigidPositionBuffer);
    cmdb_acquire_external_buffer(commandBuffer, mRigidRotationBuffer);
    const PushBlock push = push_block(gpu::RigidUpdateConstants{count});
    cmdb_set_compute_shader_push_constants(commandBuffer, mRigidPipeline, push.words, sizeof push.words);
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_IndirectionBuffer", mDeviceIndirectionBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_RigidPositionBuffer", mRigidPositionBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_RigidRotationBuffer", mRigidRotationBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_RTInstanceDataRW", instances);
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_EntityBufferRW", scene.entity_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mRigidPipeline, "_PoseStatusRW", mRigidStatus);
    cmdb_dispatch(commandBuffer, mRigidPipeline, dispatch_groups(mRigidPipeline, count, gpu::kInteropGroupSize), 1, 1, true);
    cmdb_release_external_buffer(commandBuffer, mRigidPositionBuffer);
    cmdb_release_external_buffer(commandBuffer, mRigidRotationBuffer);
    cmdb_buffer_barrier(commandBuffer, scene.entity_buffer());
    cmdb_buffer_barrier(commandBuffer, instances);
}

void InteropTransformComponent::update_deformables(CommandBuffer* commandBuffer, RenderingScene& scene) {
    if (!usable({mDeformableVertexPipeline, mDeformableMeshletPipeline}) || scene.vertex_buffer() == nullptr ||
        scene.meshlet_buffer() == nullptr)
        return;
    const uint32_t vertexTotal = std::min({mDeformableVertexCount, elements(mDeformablePositionBuffer, kFloat3Bytes),
                                           elements(mDeformableUVBuffer, kFloat2Bytes)});
    const uint32_t triangleTotal = std::min(mDeformableTriangleCount, elements(mDeformableIndexBuffer, kTriangleBytes));
    const Vector<GPUEntity>& entities = scene.entities();
    uint32_t firstVertex = 0;
    uint32_t firstTriangle = 0;
    GraphicsBuffer* const shared[3] = {mDeformablePositionBuffer, mDeformableUVBuffer, mDeformableIndexBuffer};
    bool acquired = false;
    for (uint32_t k = 0; k < mDeformableObjectCount; ++k) {
        // Objects lie back to back, so one that cannot be placed leaves
        // every later one's data unknown as well.
        const uint32_t slot = mRigidSlotCount + k;
        const uint32_t entity = slot < mSlotToEntity.size() ? mSlotToEntity[slot] : kUnboundEntity;
        if (entity >= entities.size() || entities[entity].deformable == 0) {
            VORN_ASSERT_FAIL("Interop Transform: Invalid entity index in indirection table.");
            break;
        }
        const GPUEntity& record = entities[entity];
        const uint32_t vertexCount = record.geometry[0];
        const uint32_t triangleCount = record.geometry[1];
        if (uint64_t(firstVertex) + vertexCount > vertexTotal || uint64_t(firstTriangle) + triangleCount > triangleTotal) {
            VORN_ASSERT_FAIL("Interop Transform: Deformable object %u runs past the shared buffers (%u vertices, %u triangles).", k,
                             vertexTotal, triangleTotal);
            break;
        }
        // What CUDA wrote is this device's from the first object read to the
        // release after the last.
        if (!acquired)
            for (GraphicsBuffer* buffer : shared) cmdb_acquire_external_buffer(commandBuffer, buffer);
        acquired = true;
        const gpu::DeformableUpdateConstants constants = {mDeformableObjectCount, vertexTotal,   triangleTotal,
                                                          entity,                 firstVertex,   vertexCount,
                                                          firstTriangle,          triangleCount, record.activeTriangles};
        const PushBlock push = push_block(constants);
        cmdb_set_compute_shader_push_constants(commandBuffer, mDeformableVertexPipeline, push.words, sizeof push.words);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableVertexPipeline, "_DeformablePositionBuffer", mDeformablePositionBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableVertexPipeline, "_DeformableUVBuffer", mDeformableUVBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableVertexPipeline, "_EntityBuffer", scene.entity_buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableVertexPipeline, "_VertexBufferRW", scene.vertex_buffer());
        const uint32_t vertexGroups = dispatch_groups(mDeformableVertexPipeline, vertexCount, gpu::kInteropGroupSize);
        cmdb_dispatch(commandBuffer, mDeformableVertexPipeline, vertexGroups, 1, 1, true);
        cmdb_buffer_barrier(commandBuffer, scene.vertex_buffer());

        cmdb_set_compute_shader_push_constants(commandBuffer, mDeformableMeshletPipeline, push.words, sizeof push.words);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableMeshletPipeline, "_EntityBuffer", scene.entity_buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableMeshletPipeline, "_InstanceBuffer", scene.instance_buffer());
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableMeshletPipeline, "_DeformableIndexBuffer", mDeformableIndexBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mDeformableMeshletPipeline, "_MeshletBufferRW", scene.meshlet_buffer());
        const uint32_t triangleGroups = dispatch_groups(mDeformableMeshletPipeline, triangleCount, gpu::kInteropTriangleGroupSize);
        cmdb_dispatch(commandBuffer, mDeformableMeshletPipeline, triangleGroups, 1, 1, true);
        cmdb_buffer_barrier(commandBuffer, scene.meshlet_buffer());

        firstVertex += vertexCount;
        firstTriangle += triangleCount;
    }
    if (acquired)
        for (GraphicsBuffer* buffer : shared) cmdb_release_external_buffer(commandBuffer, buffer);
}

void InteropTransformComponent::update_cameras(GraphicsDevice* device, CommandBuffer* commandBuffer, RenderingScene& scene) {
    if (mCameraPositionBuffer == nullptr || mCameraRotationBuffer == nullptr) return;
    CameraManager& cameras = scene.cameras();
    // The main camera's record follows the scene cameras and is not driven.
    const uint32_t count = std::min({cameras.scene_camera_count(), elements(mCameraPositionBuffer, kFloat3Bytes),
                                     elements(mCameraRotationBuffer, kFloat4Bytes)});
    if (count == 0 || cameras.camera_buffer() == nullptr || !usable({mCameraPipeline})) return;
    if (status_buffer(device, mCameraStatus, count) == nullptr) {
        cmdb_report_missing(commandBuffer, "the cameras' pose status buffer");
        return;
    }
    cmdb_acquire_external_buffer(commandBuffer, mCameraPositionBuffer);
    cmdb_acquire_external_buffer(commandBuffer, mCameraRotationBuffer);
    const PushBlock push = push_block(gpu::CameraUpdateConstants{count});
    cmdb_set_compute_shader_push_constants(commandBuffer, mCameraPipeline, push.words, sizeof push.words);
    cmdb_set_compute_shader_buffer(commandBuffer, mCameraPipeline, "_CameraPositionBuffer", mCameraPositionBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mCameraPipeline, "_CameraRotationBuffer", mCameraRotationBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mCameraPipeline, "_CameraBufferRW", cameras.camera_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mCameraPipeline, "_PoseStatusRW", mCameraStatus);
    cmdb_dispatch(commandBuffer, mCameraPipeline, dispatch_groups(mCameraPipeline, count, gpu::kInteropGroupSize), 1, 1, true);
    cmdb_release_external_buffer(commandBuffer, mCameraPositionBuffer);
    cmdb_release_external_buffer(commandBuffer, mCameraRotationBuffer);
    cmdb_buffer_barrier(commandBuffer, cameras.camera_buffer());
}

}  // namespace vorn
