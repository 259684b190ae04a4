#pragma once
// The engine object behind the Python class VornRenderer. It owns the
// rendering server and everything shared between the renderer's Vulkan
// memory and the caller's CUDA context: the scene buffers the caller drives
// (rigid poses, deformable meshes, camera poses), exported and imported into
// CUDA; the colour buffer each frame is packed into; and a plain CUDA
// allocation that receives the frame (render_frame), where the caller does
// not give memory of its own for it (render_frame_into).
//
// Every operation checks that the bridge is started and reports failures as
// false or null with a log line under "GPUBridge"; the bridge never throws.
// The caller's data never passes through host memory: its arrays go device
// to device into the shared buffers, and the frame goes device to device
// into the output.

#include <cstdint>

#include "core/math_types.h"
#include "gfx/cuda/cuda_driver_api.h"
#include "python/renderer/bridge_types.h"
#include "renderer/scene_reference.h"

namespace vorn {

class RenderingServer;
struct CudaExternalMemory;

inline constexpr const char* kGPUBridgeTag = "GPUBridge";
// The camera index of the main camera (-1 as a u32).
inline constexpr uint32_t kBridgeMainCamera = 0xFFFFFFFFu;

class GPUBridge {
public:
    GPUBridge() = default;
    // Releases what a start-up left behind (a caller that never shut down).
    ~GPUBridge();
    // Takes over everything `other` holds; `other` is left not started.
    GPUBridge(GPUBridge&& other) noexcept;
    GPUBridge(const GPUBridge&) = delete;
    GPUBridge& operator=(const GPUBridge&) = delete;

    // Needs the memory globals, the calling thread registered and a retained
    // CUDA device in params.cudaContext. False, with everything it made
    // released again, when the resources directory is missing, the server
    // does not start or the colour buffer cannot be shared with CUDA.
    bool startup(const BridgeStartupParams& params, const char* resourcesDirectory);
    // Releases everything and stops the server; the previous started flag.
    bool shutdown();

    bool load_scene_from_file(const char* path);
    bool unload_scene();

    // Replaces every scene buffer with new ones for the descriptor's counts
    // and binds its references to the loaded scene. The current update keeps
    // the counts and forgets the caller's addresses. False, with no scene
    // buffers left, when one of them was not made (past 4 GiB, or not
    // shared with CUDA); deformables without triangles get no index buffer.
    bool allocate_scene_buffers(const BridgeUpdateDesc& desc);
    // Checks the record against the allocation and the caller's arrays,
    // keeps it and copies its arrays (update_scene). A refused record leaves
    // the previous one in place.
    bool update_scene_buffers(const BridgeUpdateData& data);
    // Copies the current record's arrays into the shared buffers and waits
    // for the copies. False when an array is missing or refused or a copy
    // failed.
    bool update_scene();
    bool update();

    // Renders a camera (kBridgeMainCamera for the main one) and returns the
    // CUDA address of its packed RGB8 rows, width x height x 3 bytes, valid
    // until the next frame; 0 when nothing was rendered, or for an index that
    // names no camera (nothing is read then).
    CUdeviceptr render_frame(uint32_t cameraIndex);
    // Renders a scene camera and copies its frame, width x height x 3 bytes,
    // into the caller's memory: CUDA memory, or host memory where
    // hostDestination. The frame is then the caller's alone: nothing the
    // bridge does later touches it. The camera must still be one of that
    // resolution: the caller made the memory for it.
    enum class EFrameCopy { Copied, NotRendered, UnknownCamera, OtherSize };
    EFrameCopy render_frame_into(uint32_t cameraIndex, uint2 resolution, uint64_t destination, bool hostDestination);
    // Whether CUDA allocations are host memory here (a driver that maps them
    // into the process), so that frames go to host memory.
    bool output_is_host_memory() const;

    bool trace_ray(float3 origin, float3 direction, float2 range, float3& outPosition, SceneReference& outReference);
    // An index that names no camera is refused before anything is read.
    bool pick_pixel(uint32_t cameraIndex, uint2 pixel, float3& outPosition, SceneReference& outReference);
    bool set_env_map(uint32_t envMapIndex);
    bool set_deform_entity_active_triangles(uint32_t deformIndex, uint32_t count);

    // The colour buffer, its CUDA import and the CUDA output.
    // False, with the refusal kept for the module, when the device cannot
    // draw the mode's frames or hand a frame of the viewport back.
    bool frames_fit_device(ERenderMode mode);
    bool create_color_buffer();

    bool is_started() const { return mStarted; }
    // Whether the started renderer's device was lost: it renders, loads and
    // traces nothing more, and only shutdown is left to do.
    bool device_lost() const;
    // Why the last pick or trace answered nothing (its query did not run);
    // null after a real hit or miss.
    const char* query_failure() const;
    // Whether an index names the main camera or a camera of the loaded
    // scene; true while not started, when nothing would be read anyway.
    bool is_camera_index_valid(uint32_t cameraIndex) const;
    // Width and height of a valid camera's frame.
    uint2 camera_resolution(uint32_t cameraIndex) const;
    // Cameras of the loaded scene besides the main one (0 while not started).
    uint32_t scene_camera_count() const;
    RenderingServer* server() const { return mServer; }
    const BridgeUpdateData& current_update() const { return mCurrentUpdate; }
    const SceneBufferSet& scene_buffers() const { return mBuffers; }
    CUdeviceptr output() const { return mOutput; }
    CudaExternalMemory* color_import() const { return mColorImport; }

private:
    bool report_not_started(const char* operation) const;
    // Renders a valid camera of at most the maximum viewport into the colour buffer.
    bool render(uint32_t cameraIndex);
    // A shared buffer of `bytes` (refused past 32-bit sizes) and its import.
    GraphicsBuffer* create_shared_buffer(uint64_t bytes, uint32_t stride, const char* name, CudaExternalMemory** outImport);
    CudaExternalMemory* import_buffer_to_cuda(GraphicsBuffer* buffer, uint32_t bytes);
    void release_buffer(GraphicsBuffer*& buffer, CudaExternalMemory*& import);
    void release_scene_buffers();
    void release();
    // Whether every array the record names holds its bytes of CUDA memory
    // and fits the allocation; the first that does not is logged by name.
    bool check_arrays(const char* operation, const BridgeUpdateData& data) const;
    bool copy_array(const char* name, uint64_t source, CudaExternalMemory* import, uint64_t bytes);

    RenderingServer* mServer = nullptr;
    BridgeUpdateData mCurrentUpdate;
    SceneBufferSet mBuffers;
    uint32_t mColorBufferSize = 0;
    CudaExternalMemory* mRigidPositionImport = nullptr;
    CudaExternalMemory* mRigidRotationImport = nullptr;
    CudaExternalMemory* mCameraPositionImport = nullptr;
    CudaExternalMemory* mCameraRotationImport = nullptr;
    CudaExternalMemory* mColorImport = nullptr;
    CudaExternalMemory* mDeformPositionImport = nullptr;
    CudaExternalMemory* mDeformUVImport = nullptr;
    CudaExternalMemory* mDeformIndexImport = nullptr;
    bool mStarted = false;
    uint32_t mMaxViewportWidth = 0;
    uint32_t mMaxViewportHeight = 0;
    CudaDevice* mCuda = nullptr;
    CUdeviceptr mOutput = 0;
};

}  // namespace vorn
