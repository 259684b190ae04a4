/*
 * Connects a rendering server to the caller's CUDA context. startup creates the server, checks
 * that the device can draw the chosen mode and hand frames back, and makes the colour buffer
 * (exported to CUDA) and a plain CUDA output allocation. allocate_scene_buffers makes one exported
 * buffer and CUDA import per kind of data. update_scene_buffers checks a record and keeps it in
 * mCurrentUpdate, and update_scene copies the caller's arrays into those imports. render_frame and
 * render_frame_into render a camera into the colour buffer through the readback component, then
 * copy the rows out. Every public call except the queries refuses until startup has succeeded, and
 * shutdown unbinds the interop components before releasing what they point at.
 */
#include "python/renderer/gpu_bridge.h"

#include <cinttypes>
#include <utility>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/startup_refusal.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "gfx/graphics_api.h"
#include "renderer/rendering_server.h"

namespace vorn {

namespace {

constexpr const char* kTag = kGPUBridgeTag;

// The copies and buffers take 32-bit byte counts.
constexpr uint64_t kMaxArrayBytes = 0xFFFFFFFFull;

}  // namespace

// Each member is exchanged with its empty value, so `other` ends with mStarted false and its
// destructor releases nothing the new bridge now owns.
GPUBridge::GPUBridge(GPUBridge&& other) noexcept
    : mServer(std::exchange(other.mServer, nullptr)),
      mCurrentUpdate(std::exchange(other.mCurrentUpdate, BridgeUpdateData{})),
      mBuffers(std::exchange(other.mBuffers, SceneBufferSet{})),
      mColorBufferSize(std::exchange(other.mColorBufferSize, 0u)),
      mRigidPositionImport(std::exchange(other.mRigidPositionImport, nullptr)),
      mRigidRotationImport(std::exchange(other.mRigidRotationImport, nullptr)),
      mCameraPositionImport(std::exchange(other.mCameraPositionImport, nullptr)),
      mCameraRotationImport(std::exchange(other.mCameraRotationImport, nullptr)),
      mColorImport(std::exchange(other.mColorImport, nullptr)),
      mDeformPositionImport(std::exchange(other.mDeformPositionImport, nullptr)),
      mDeformUVImport(std::exchange(other.mDeformUVImport, nullptr)),
      mDeformIndexImport(std::exchange(other.mDeformIndexImport, nullptr)),
      mStarted(std::exchange(other.mStarted, false)),
      mMaxViewportWidth(std::exchange(other.mMaxViewportWidth, 0u)),
      mMaxViewportHeight(std::exchange(other.mMaxViewportHeight, 0u)),
      mCuda(std::exchange(other.mCuda, nullptr)),
      mOutput(std::exchange(other.mOutput, CUdeviceptr(0))) {}

// Only a started bridge is shut down, because shutdown logs an error when called on one that is
// not started.
GPUBridge::~GPUBridge() {
    if (mStarted) shutdown();
}

// Returns true, meaning "refuse", after logging. Callers therefore write `if
// (report_not_started(op)) return`.
bool GPUBridge::report_not_started(const char* operation) const {
    if (mStarted) return false;
    VORN_LOG_ERROR(kTag, "%s: Bridge not started.", operation);
    return true;
}

bool GPUBridge::startup(const BridgeStartupParams& params, const char* resourcesDirectory) {
    if (mStarted) {
        VORN_LOG_ERROR(kTag, "startup: Bridge already started.");
        return false;
    }
    if (!is_usable_resources_directory(kTag, resourcesDirectory)) return false;
    // The flag is set before anything is made so that each failure path below can call shutdown,
    // which would otherwise refuse. shutdown clears the flag again.
    mStarted = true;
    mCuda = params.cudaContext;
    mMaxViewportWidth = params.maxViewportWidth;
    mMaxViewportHeight = params.maxViewportHeight;

    Allocator* allocator = memory_globals::get_system_allocator();
    // The system allocator serves both make_new and the server itself; shutdown deletes the server
    // through mServer->allocator().
    mServer = make_new<RenderingServer>(allocator, allocator);
    RenderingServerStartupDesc desc;
    desc.maxViewportWidth = params.maxViewportWidth;
    desc.maxViewportHeight = params.maxViewportHeight;
    desc.resourcesDirectory = resourcesDirectory;
    // Interop is always requested, because frames and scene buffers pass through it. A window is
    // added only when asked for.
    desc.featureFlags = (params.openWindow ? kFeatureWindow : 0u) | kFeatureInterop;
    desc.deviceSelection = params.deviceSelection;
    desc.deviceSelectionValue = params.deviceSelectionValue;
    // Frames reach CUDA through memory the device exports.
    desc.requiredCapabilities = EDeviceCapability::ExternalMemory;
    // The null test covers a failed make_new; shutdown copes with a null mServer.
    if (mServer == nullptr || !mServer->startup(desc)) {
        VORN_LOG_ERROR(kTag, "startup: Failed to startup rendering server.");
        shutdown();
        return false;
    }
    // The renderer exists only once the server has started, so mode and debug view are written
    // here rather than into desc.
    RenderSettings& settings = mServer->renderer().settings();
    settings.renderMode = params.renderMode;
    settings.debugView = params.debugView;
    if (!frames_fit_device(ERenderMode(params.renderMode))) {
        shutdown();
        return false;
    }
    if (!create_color_buffer()) {
        shutdown();
        return false;
    }
    return true;
}

bool GPUBridge::frames_fit_device(ERenderMode mode) {
    // A mode the device cannot draw would hand back no frame, or a wrong
    // one, at every call: it is refused here, saying what the device lacks.
    if (const char* refusal = mServer->renderer().pipeline().mode_refusal(mode)) {
        startup_refusal::refuse(kTag, "startup: The render mode %s cannot run on this device. %s.", render_mode_name(mode), refusal);
        return false;
    }
    // Every frame reaches CUDA through the colour pack, whose output one
    // storage binding covers whole.
    if (const char* refusal = get_pipeline_refusal(mServer->interop_readback_component().pipeline())) {
        startup_refusal::refuse(kTag, "startup: Frames cannot be handed back on this device. %s.", refusal);
        return false;
    }
    // Computed in 64 bits. The default 1024x1024 gives 3,145,728 bytes, while 65536x65536x3 would
    // wrap in 32 bits but here exceeds any u32 range and is refused.
    const uint64_t bytes = uint64_t(mMaxViewportWidth) * mMaxViewportHeight * 3;
    const uint32_t range = get_device_limits(mServer->device()).maxStorageBufferRange;
    if (bytes > range) {
        startup_refusal::refuse(kTag,
                                "startup: A %ux%u frame takes %llu bytes, more than one storage binding of the device covers (%u); the "
                                "viewport is too large for this device.",
                                mMaxViewportWidth, mMaxViewportHeight, (unsigned long long)bytes, range);
        return false;
    }
    return true;
}

bool GPUBridge::create_color_buffer() {
    const uint64_t bytes = uint64_t(mMaxViewportWidth) * mMaxViewportHeight * 3;
    // Stride 3 matches the packed RGB8 rows. The byte count already fits a u32, so
    // create_shared_buffer's size limit cannot trip here.
    mBuffers.colorBuffer = create_shared_buffer(bytes, 3, "Camera Color Buffer", &mColorImport);
    if (mBuffers.colorBuffer == nullptr) {
        startup_refusal::refuse(kTag, "startup: Could not make the %ux%u colour buffer frames reach CUDA through.", mMaxViewportWidth,
                                mMaxViewportHeight);
        return false;
    }
    // The buffer was made but not imported. It stays in mBuffers, and the shutdown that startup
    // runs on failure releases it.
    if (mColorImport == nullptr) {
        startup_refusal::refuse(kTag, "startup: Failed to share a %ux%u colour buffer with CUDA.", mMaxViewportWidth,
                                mMaxViewportHeight);
        return false;
    }
    // The narrowing keeps the value, because frames_fit_device held bytes under the device's u32
    // storage range.
    mColorBufferSize = uint32_t(bytes);
    mBuffers.colorBufferSize = mColorBufferSize;
    // Frames reach the colour buffer whether or not the caller drives
    // anything through scene buffers.
    mServer->interop_readback_component().set_target(mBuffers.colorBuffer, mColorBufferSize);
    // mOutput is sized for the largest frame; render_frame copies only the current camera's rows
    // into it.
    mOutput = cuda_alloc(mCuda, mColorBufferSize);
    if (mOutput == 0) {
        startup_refusal::refuse(kTag, "startup: Failed to allocate the %u bytes of CUDA memory frames are returned in.",
                                mColorBufferSize);
        return false;
    }
    return true;
}

// A non-positive handle returns null and leaves the buffer without an import; create_shared_buffer
// still returns that buffer so the caller can release it.
CudaExternalMemory* GPUBridge::import_buffer_to_cuda(GraphicsBuffer* buffer, uint32_t bytes) {
    const int64_t handle = get_buffer_native_pointer(buffer);
    if (!VORN_ASSERT_MSG(handle > 0, "GPUBridge: Invalid buffer native pointer.")) return nullptr;
    // The import owns the descriptor from here, whether it succeeds or not.
    CudaExternalMemory* import = import_cuda_external_memory(mCuda, handle, get_buffer_allocation_size(buffer), bytes);
    VORN_ASSERT_MSG(import != nullptr, "GPUBridge: Failed to import external memory into cuda.");
    return import;
}

// *outImport is cleared first, so a refused or failed buffer never leaves an earlier import in the
// caller's field. A buffer may come back with a null import, so callers test both.
GraphicsBuffer* GPUBridge::create_shared_buffer(uint64_t bytes, uint32_t stride, const char* name,
                                                CudaExternalMemory** outImport) {
    *outImport = nullptr;
    if (bytes > kMaxArrayBytes) {
        VORN_LOG_ERROR(kTag, "%s: %" PRIu64 " bytes are more than one shared buffer holds.", name, bytes);
        return nullptr;
    }
    GraphicsBuffer* buffer = create_buffer(mServer->device(), bytes, stride, EBufferUsage::DeviceLocal,
                                           EBufferFlags::Exportable, name);
    if (buffer != nullptr) *outImport = import_buffer_to_cuda(buffer, uint32_t(bytes));
    return buffer;
}

// The CUDA import of the buffer's memory is destroyed before the buffer itself. Both references
// end null, so a second call skips destroy_buffer.
void GPUBridge::release_buffer(GraphicsBuffer*& buffer, CudaExternalMemory*& import) {
    destroy_cuda_external_memory(import);
    if (buffer != nullptr) destroy_buffer(buffer);
    import = nullptr;
    buffer = nullptr;
}

// Leaves the colour buffer and every count in mBuffers untouched; only the scene buffers and their
// imports go.
void GPUBridge::release_scene_buffers() {
    release_buffer(mBuffers.rigidPositionBuffer, mRigidPositionImport);
    release_buffer(mBuffers.rigidRotationBuffer, mRigidRotationImport);
    release_buffer(mBuffers.deformablePositionBuffer, mDeformPositionImport);
    release_buffer(mBuffers.deformableUVBuffer, mDeformUVImport);
    release_buffer(mBuffers.deformableIndexBuffer, mDeformIndexImport);
    release_buffer(mBuffers.cameraPositionBuffer, mCameraPositionImport);
    release_buffer(mBuffers.cameraRotationBuffer, mCameraRotationImport);
}

bool GPUBridge::shutdown() {
    if (report_not_started("shutdown")) return false;
    mStarted = false;
    // The server may be missing or may not have made a device when startup failed part way;
    // otherwise its interop components are emptied first.
    if (mServer != nullptr && mServer->device() != nullptr) {
        // The interop components must not keep the buffers going away.
        SceneBufferSet none;
        mServer->interop_transform_component().set_buffers(none);
        mServer->interop_readback_component().set_target(nullptr, 0);
    }
    release_scene_buffers();
    release_buffer(mBuffers.colorBuffer, mColorImport);
    cuda_free(mCuda, mOutput);
    mOutput = 0;
    // Reset only after the releases above, which needed the buffer fields; this also zeroes the
    // counts.
    mBuffers = SceneBufferSet{};
    mColorBufferSize = 0;
    mCurrentUpdate = BridgeUpdateData{};
    // The server is shut down last, after every buffer made on its device has been released.
    if (mServer != nullptr) {
        mServer->shutdown();
        make_delete(mServer->allocator(), mServer);
        mServer = nullptr;
    }
    mCuda = nullptr;
    return true;
}

// A second load is refused while a scene is loaded; unload_scene must come first.
bool GPUBridge::load_scene_from_file(const char* path) {
    if (report_not_started("load_scene_from_file")) return false;
    if (mServer->scene() != nullptr) return false;
    return mServer->load_scene(path);
}

bool GPUBridge::unload_scene() {
    if (report_not_started("unload_scene")) return false;
    if (mServer->scene() == nullptr) return false;
    return mServer->unload_scene();
}

bool GPUBridge::allocate_scene_buffers(const BridgeUpdateDesc& desc) {
    if (report_not_started("allocate_scene_buffers")) return false;
    // Buffers whose contents the device could not move into the scene would
    // leave their bodies and cameras where they are: nothing changes.
    if (const char* refusal = mServer->interop_transform_component().refusal(desc.numRigidGeom != 0, desc.numDeformVertices != 0,
                                                                             desc.numCameras != 0)) {
        VORN_LOG_ERROR(kTag, "allocate_scene_buffers: the device cannot drive these buffers; nothing was allocated. %s.", refusal);
        return false;
    }
    release_scene_buffers();
    // The renderer lets go of them too: the new ones reach it only with a
    // scene loaded and every buffer made.
    mServer->interop_transform_component().set_buffers(mBuffers);
    // The caller's addresses belong to the previous allocation: copying from
    // them into buffers of new sizes would read past their arrays.
    mCurrentUpdate = BridgeUpdateData{};
    mCurrentUpdate.numRigidGeom = desc.numRigidGeom;
    mCurrentUpdate.numCameras = desc.numCameras;
    mCurrentUpdate.numDeformVertices = desc.numDeformVertices;
    mCurrentUpdate.numDeformTriangles = desc.numDeformTriangles;
    mCurrentUpdate.numDeformObjects = desc.numDeformObjects;

    // Counts are widened so count * stride cannot wrap. For example, 400,000,000 vertices x 12
    // bytes is 4.8e9, which create_shared_buffer refuses instead of making a small buffer.
    const uint64_t rigid = desc.numRigidGeom, vertices = desc.numDeformVertices;
    const uint64_t triangles = desc.numDeformTriangles, cameras = desc.numCameras;
    bool made = true;
    // A buffer counts as made once CUDA can write into it.
    const auto share = [&](uint64_t count, uint32_t stride, const char* name, GraphicsBuffer*& buffer,
                           CudaExternalMemory*& import) {
        buffer = create_shared_buffer(count * stride, stride, name, &import);
        made = made && buffer != nullptr && import != nullptr;
    };
    if (rigid != 0) {
        share(rigid, kPositionBytes, "Mesh Position Buffer", mBuffers.rigidPositionBuffer, mRigidPositionImport);
        share(rigid, kRotationBytes, "Mesh Rotation Buffer", mBuffers.rigidRotationBuffer, mRigidRotationImport);
        mBuffers.rigidCount = desc.numRigidGeom;
    }
    if (vertices != 0) {
        share(vertices, kPositionBytes, "Deform Vertex Position Buffer", mBuffers.deformablePositionBuffer,
              mDeformPositionImport);
        share(vertices, kUVBytes, "Deform Vertex UVs Buffer", mBuffers.deformableUVBuffer, mDeformUVImport);
        // Objects whose triangles are still to come need no index buffer yet.
        if (triangles != 0)
            share(triangles, kTriangleBytes, "Deform Triangle Indices Buffer", mBuffers.deformableIndexBuffer,
                  mDeformIndexImport);
        // rigidSlotCount is the offset of the first deformable slot in the references (slot
        // numRigidGeom + k). set_deform_entity_active_triangles reads it back through the interop
        // component.
        mBuffers.deformableObjectCount = desc.numDeformObjects;
        mBuffers.rigidSlotCount = desc.numRigidGeom;
        mBuffers.deformableVertexCount = desc.numDeformVertices;
        mBuffers.deformableTriangleCount = desc.numDeformTriangles;
    }
    if (cameras != 0) {
        share(cameras, kPositionBytes, "Camera Position Buffer", mBuffers.cameraPositionBuffer, mCameraPositionImport);
        share(cameras, kRotationBytes, "Camera Rotation Buffer", mBuffers.cameraRotationBuffer, mCameraRotationImport);
    }
    if (!made) {
        // Half an allocation would drive some bodies and silently drop the
        // rest: nothing is bound, and the caller learns it must allocate again.
        VORN_LOG_ERROR(kTag, "allocate_scene_buffers: Failed to create the scene buffers; none are bound.");
        release_scene_buffers();
        SceneBufferSet none;
        // The colour buffer belongs to startup, not to the scene, so it survives the reset of
        // mBuffers.
        none.colorBuffer = mBuffers.colorBuffer;
        none.colorBufferSize = mBuffers.colorBufferSize;
        mBuffers = none;
        mCurrentUpdate = BridgeUpdateData{};
        return false;
    }
    // The new buffers and the descriptor's references are handed to the server here, only after
    // every buffer was made.
    mServer->set_scene_buffers(mBuffers, desc.references);
    return true;
}

bool GPUBridge::check_arrays(const char* operation, const BridgeUpdateData& data) const {
    struct Array {
        const char* name;
        uint64_t pointer;
        uint64_t bytes;
    };
    const uint64_t rigid = data.numRigidGeom, cameras = data.numCameras;
    // With no deformable objects, the vertex and triangle arrays count as empty even when their
    // counts are set, matching update_scene.
    const bool deformables = data.numDeformObjects != 0;
    const uint64_t vertices = deformables ? data.numDeformVertices : 0;
    const uint64_t triangles = deformables ? data.numDeformTriangles : 0;
    // Fewer triangles than allocated are allowed; more are refused. For example, 120 against 100
    // allocated would copy past the index buffer.
    if (triangles > mBuffers.deformableTriangleCount) {
        VORN_LOG_ERROR(kTag, "%s: numDeformTriangles %u exceeds the %u triangles allocated.", operation,
                       data.numDeformTriangles, mBuffers.deformableTriangleCount);
        return false;
    }
    const Array arrays[] = {
        {"rigidGeomPosPtr", data.rigidGeomPosPtr, rigid * kPositionBytes},
        {"rigidGeomRotPtr", data.rigidGeomRotPtr, rigid * kRotationBytes},
        {"camPosPtr", data.camPosPtr, cameras * kPositionBytes},
        {"camRotPtr", data.camRotPtr, cameras * kRotationBytes},
        {"deformVertexPosPtr", data.deformVertexPosPtr, vertices * kPositionBytes},
        {"deformVertexUVsPtr", data.deformVertexUVsPtr, vertices * kUVBytes},
        {"deformTriangleIndicesPtr", data.deformTriangleIndicesPtr, triangles * kTriangleBytes},
    };
    for (const Array& array : arrays) {
        // An empty array is skipped, so a zero pointer with a zero count passes.
        if (array.bytes == 0) continue;
        CUdeviceptr start = 0;
        uint64_t size = 0;
        if (!get_cuda_allocation_range(array.pointer, &start, &size)) {
            VORN_LOG_ERROR(kTag, "%s: %s 0x%" PRIx64 " is not CUDA device memory.", operation, array.name, array.pointer);
            return false;
        }
        // For example, an allocation at 0x1000 of 0x400 bytes with a pointer at 0x1100 leaves
        // 0x300 = 768 bytes. That holds 50 positions (600 bytes) but refuses 70 (840 bytes).
        const uint64_t available = size - (array.pointer - start);
        if (available < array.bytes) {
            VORN_LOG_ERROR(kTag, "%s: %s 0x%" PRIx64 " holds %" PRIu64 " bytes to the end of its allocation, fewer than the %" PRIu64 " it must.",
                           operation, array.name, array.pointer, available, array.bytes);
            return false;
        }
    }
    return true;
}

bool GPUBridge::update_scene_buffers(const BridgeUpdateData& data) {
    if (report_not_started("update_scene_buffers")) return false;
    // Only these three counts must match the allocation. Triangle and object counts may change per
    // update, with triangles bounded in check_arrays.
    if (data.numCameras != mCurrentUpdate.numCameras || data.numRigidGeom != mCurrentUpdate.numRigidGeom ||
        data.numDeformVertices != mCurrentUpdate.numDeformVertices) {
        VORN_ASSERT_MSG(false, "GPUBridge: Scene structure has changed, re-allocation required.");
        return false;
    }
    if (data.numRigidGeom != 0 && (data.rigidGeomPosPtr == 0 || data.rigidGeomRotPtr == 0)) {
        VORN_ASSERT_MSG(false, "Inconsistency detected in rigid geometries.");
        return false;
    }
    if (data.numDeformObjects != 0 &&
        (data.deformVertexPosPtr == 0 || data.deformTriangleIndicesPtr == 0 || data.deformVertexUVsPtr == 0)) {
        VORN_ASSERT_MSG(false, "Inconsistency detected in deformable geometries.");
        return false;
    }
    if (data.numCameras != 0 && (data.camPosPtr == 0 || data.camRotPtr == 0)) {
        VORN_ASSERT_MSG(false, "Inconsistency detected in cameras.");
        return false;
    }
    if (!check_arrays("update_scene_buffers", data)) return false;
    // The record replaces the kept one only after every check has passed.
    mCurrentUpdate = data;
    return update_scene();
}

bool GPUBridge::copy_array(const char* name, uint64_t source, CudaExternalMemory* import, uint64_t bytes) {
    if (bytes == 0) return true;
    // A buffer whose import failed has nowhere to copy to.
    if (import == nullptr) {
        VORN_LOG_ERROR(kTag, "update_scene: %s has no shared buffer to copy into.", name);
        return false;
    }
    // The byte count is at most the matching shared buffer's size, since its count equals or is
    // bounded by the allocation, and creation held that buffer under 32 bits.
    return copy_device_to_external_memory(source, import, uint32_t(bytes), 0);
}

// Public on its own, so it re-checks the kept record. The record left by allocate_scene_buffers
// has counts but zero addresses and is refused here.
bool GPUBridge::update_scene() {
    if (report_not_started("update_scene")) return false;
    const BridgeUpdateData& data = mCurrentUpdate;
    const uint64_t rigid = data.numRigidGeom, cameras = data.numCameras;
    if (rigid != 0 && (data.rigidGeomPosPtr == 0 || data.rigidGeomRotPtr == 0)) {
        VORN_ASSERT_MSG(false, "GPUBridge: Invalid rigid geometry pointers.");
        return false;
    }
    if (cameras != 0 && (data.camPosPtr == 0 || data.camRotPtr == 0)) {
        VORN_ASSERT_MSG(false, "GPUBridge: Invalid camera pointers.");
        return false;
    }
    const bool deformables = data.numDeformObjects != 0;
    if (deformables && (data.deformVertexPosPtr == 0 || data.deformVertexUVsPtr == 0 || data.deformTriangleIndicesPtr == 0)) {
        VORN_ASSERT_MSG(false, "GPUBridge: Invalid deformable geometry pointers.");
        return false;
    }
    // The caller may have freed or reused its arrays since they were handed over.
    if (!check_arrays("update_scene", data)) return false;
    const uint64_t vertices = deformables ? data.numDeformVertices : 0;
    const uint64_t triangles = deformables ? data.numDeformTriangles : 0;
    // The && chain stops at the first failing copy; later arrays keep their previous contents, and
    // the synchronize below still runs.
    bool copied = copy_array("rigidGeomPosPtr", data.rigidGeomPosPtr, mRigidPositionImport, rigid * kPositionBytes) &&
                  copy_array("rigidGeomRotPtr", data.rigidGeomRotPtr, mRigidRotationImport, rigid * kRotationBytes) &&
                  copy_array("camPosPtr", data.camPosPtr, mCameraPositionImport, cameras * kPositionBytes) &&
                  copy_array("camRotPtr", data.camRotPtr, mCameraRotationImport, cameras * kRotationBytes) &&
                  copy_array("deformVertexPosPtr", data.deformVertexPosPtr, mDeformPositionImport, vertices * kPositionBytes) &&
                  copy_array("deformVertexUVsPtr", data.deformVertexUVsPtr, mDeformUVImport, vertices * kUVBytes) &&
                  copy_array("deformTriangleIndicesPtr", data.deformTriangleIndicesPtr, mDeformIndexImport,
                             triangles * kTriangleBytes);
    // The copies are asynchronous: they must have landed before the next
    // frame reads the buffers and before the caller reuses its arrays.
    if (mCuda != nullptr) synchronize_cuda_device(mCuda);
    return copied;
}

// Advances the server by one tick without rendering any camera.
bool GPUBridge::update() {
    if (report_not_started("update")) return false;
    mServer->update();
    return true;
}

const char* GPUBridge::query_failure() const { return mServer != nullptr ? mServer->query_failure() : nullptr; }

bool GPUBridge::device_lost() const { return mStarted && mServer != nullptr && is_device_lost(mServer->device()); }

bool GPUBridge::is_camera_index_valid(uint32_t cameraIndex) const {
    return !mStarted || mServer->renderer().is_camera_index_valid(cameraIndex);
}

// No started or index check here; callers validate first. The index is passed as signed, so
// kBridgeMainCamera arrives as -1.
uint2 GPUBridge::camera_resolution(uint32_t cameraIndex) const {
    return mServer->renderer().rendering_scene().cameras().get_camera(int32_t(cameraIndex)).get_resolution();
}

uint32_t GPUBridge::scene_camera_count() const {
    return mStarted ? mServer->renderer().rendering_scene().cameras().scene_camera_count() : 0;
}

// Called only after the started check. The camera's frame must fit the colour buffer sized at
// startup.
bool GPUBridge::render(uint32_t cameraIndex) {
    if (!mServer->renderer().is_camera_index_valid(cameraIndex)) {
        VORN_ASSERT_FAIL("GPUBridge: render_frame: Invalid camera index %d, only %d cameras in the scene.",
                         int32_t(cameraIndex), int32_t(scene_camera_count()));
        return false;
    }
    const uint2 resolution = camera_resolution(cameraIndex);
    // Each side is checked, not just the total. With a 1024x1024 maximum, a 1280x720 camera is
    // refused even though its 2,764,800 bytes are fewer than 3,145,728.
    if (resolution.x > mMaxViewportWidth || resolution.y > mMaxViewportHeight) {
        VORN_LOG_ERROR(kTag, "render_frame: Camera resolution (%d x %d) exceeds maximum viewport size (%d x %d).",
                       int32_t(resolution.x), int32_t(resolution.y), int32_t(mMaxViewportWidth), int32_t(mMaxViewportHeight));
        return false;
    }
    // Enables packing of this frame into the colour buffer that CUDA reads.
    mServer->interop_readback_component().set_enabled(true);
    return mServer->render_frame(cameraIndex);
}

CUdeviceptr GPUBridge::render_frame(uint32_t cameraIndex) {
    if (report_not_started("render_frame")) return 0;
    if (!render(cameraIndex)) return 0;
    // Only the frame's own rows: the rest of the colour buffer is never read.
    const uint2 resolution = camera_resolution(cameraIndex);
    // For example, a 640x480 camera copies 921,600 bytes of mOutput.
    if (!copy_external_memory_to_device(mColorImport, mOutput, resolution.x * resolution.y * 3)) {
        VORN_ASSERT_MSG(false, "GPUBridge: Failed to copy camera color buffer to CUDA.");
        return 0;
    }
    // The caller reads the frame as soon as this returns.
    synchronize_cuda_device(mCuda);
    return mOutput;
}

GPUBridge::EFrameCopy GPUBridge::render_frame_into(uint32_t cameraIndex, uint2 resolution, uint64_t destination,
                                                   bool hostDestination) {
    if (report_not_started("render_frame")) return EFrameCopy::NotRendered;
    if (!mServer->renderer().is_camera_index_valid(cameraIndex)) return EFrameCopy::UnknownCamera;
    // Any other size is refused, smaller included, because the caller sized its destination for
    // this resolution.
    if (camera_resolution(cameraIndex) != resolution) return EFrameCopy::OtherSize;
    if (!render(cameraIndex)) return EFrameCopy::NotRendered;
    // The destination is the caller's fresh memory, which work still queued
    // in the context may have used last.
    synchronize_cuda_device(mCuda);
    // Fits in 32 bits, since render held the resolution to the maximum viewport, whose bytes
    // frames_fit_device kept under a u32 range.
    const uint32_t bytes = resolution.x * resolution.y * 3;
    const bool copied = hostDestination
                            ? copy_external_memory_to_host(mColorImport, reinterpret_cast<void*>(uintptr_t(destination)), bytes)
                            : copy_external_memory_to_device(mColorImport, CUdeviceptr(destination), bytes);
    if (!copied) {
        VORN_ASSERT_MSG(false, "GPUBridge: Failed to copy camera color buffer to CUDA.");
        return EFrameCopy::NotRendered;
    }
    synchronize_cuda_device(mCuda);
    return EFrameCopy::Copied;
}

// False while there is no output, and also when the memory-type query fails.
bool GPUBridge::output_is_host_memory() const {
    CUmemorytype type = CU_MEMORYTYPE_DEVICE;
    return mOutput != 0 && get_cuda_memory_type(mOutput, &type) && type == CU_MEMORYTYPE_HOST;
}

// Traces need a loaded scene; without one the call answers false without asking the server.
bool GPUBridge::trace_ray(float3 origin, float3 direction, float2 range, float3& outPosition, SceneReference& outReference) {
    if (report_not_started("trace_ray")) return false;
    if (mServer->scene() == nullptr) return false;
    return mServer->trace_ray(origin, direction, range, outPosition, outReference);
}

bool GPUBridge::pick_pixel(uint32_t cameraIndex, uint2 pixel, float3& outPosition, SceneReference& outReference) {
    if (report_not_started("pick_pixel")) return false;
    if (mServer->scene() == nullptr) return false;
    return mServer->pick_pixel(cameraIndex, pixel, outPosition, outReference);
}

// The index is bounded by the loaded environment lights, then stored as the signed setting.
bool GPUBridge::set_env_map(uint32_t envMapIndex) {
    if (report_not_started("set_env_map")) return false;
    Renderer& renderer = mServer->renderer();
    if (envMapIndex >= renderer.rendering_scene().lights().env_lights().size()) return false;
    renderer.settings().envMapIndex = int32_t(envMapIndex);
    return true;
}

bool GPUBridge::set_deform_entity_active_triangles(uint32_t deformIndex, uint32_t count) {
    if (report_not_started("set_deform_entity_active_triangles")) return false;
    const InteropTransformComponent& interop = mServer->interop_transform_component();
    if (deformIndex >= interop.deformable_object_count()) {
        VORN_LOG_ERROR(kTag, "set_deform_entity_active_triangles: deformIdx %u out of range (numDeformGeom = %u).",
                       deformIndex, interop.deformable_object_count());
        return false;
    }
    // For example, with 3 rigid slots, deformIndex 1 is slot 4 of the references.
    const uint64_t slot = uint64_t(interop.rigid_slot_count()) + deformIndex;
    const Vector<uint32_t>& slotToEntity = interop.slot_to_entity();
    // The assert macro yields its condition, so an out-of-range slot returns false instead of
    // indexing.
    if (!VORN_ASSERT_TEXT(slot < slotToEntity.size(), "i < mSize")) return false;
    const uint32_t entity = slotToEntity[uint32_t(slot)];
    // This value marks a slot that no scene instance was bound to.
    if (entity == 0xFFFFFFFFu) {
        VORN_LOG_ERROR(kTag, "set_deform_entity_active_triangles: deform entity %u not mapped to a scene instance.", deformIndex);
        return false;
    }
    return mServer->renderer().rendering_scene().set_active_triangles(entity, count);
}

}  // namespace vorn
