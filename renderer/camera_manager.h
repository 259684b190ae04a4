#pragma once
// The cameras of the rendering scene: the main camera (index -1,
// kMainCameraIndex) and the scene cameras, their records and the buffers
// "CamBuff" (bound as "_CameraBuffer") and "CamUpBuff". For n scene cameras
// both buffers hold n + 1 records: slot i is scene camera i, slot n the main
// camera.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/gpu_camera.h"

namespace vorn {

class SceneInstance;
class TextureManager;

inline constexpr int32_t kMainCameraIndex = -1;

class CameraManager : public AllocatorAware {
public:
    explicit CameraManager(Allocator* allocator) : AllocatorAware(allocator), mSceneCameras(allocator) {}
    ~CameraManager() = default;
    CameraManager(const CameraManager&) = delete;
    CameraManager& operator=(const CameraManager&) = delete;

    // Keeps the device, fills the main camera from the start-up defaults and
    // loads the sampler "linear_clamp_sampler".
    void init(GraphicsDevice* device);
    // The main camera from a camera description and its resolved profile
    // reference (the scene load's main camera); its bindless indices are
    // registered at the next build.
    void set_main_camera(const CameraAsset& camera);
    // The scene cameras' records, and the bindless indices of every camera
    // (scene cameras and the main one): lookup table, undistortion table and
    // "linear_clamp_sampler".
    void build(const SceneInstance& scene, TextureManager& textures);
    // Every record, the main camera's included, into "CamBuff".
    void upload_all(CommandBuffer* commandBuffer);
    // The main camera's slot alone.
    void upload_main_camera(CommandBuffer* commandBuffer);
    // A scene camera's samples and frame index alone: the rest of its slot
    // may hold a pose the interop component wrote on the GPU.
    void upload_frame_index(CommandBuffer* commandBuffer, uint32_t index);
    // Both buffers sized for the cameras there are.
    void ensure_buffers();
    // What ensure_buffers could not make, as messages name it; null when both are there.
    const char* missing_buffer() const { return mSlotCount == 0 ? "the camera buffers" : nullptr; }
    // -1 is the main camera; other indices must be below the scene camera
    // count ("i < mSize").
    GPUCamera& edit_camera(int32_t index);
    const GPUCamera& get_camera(int32_t index) const;
    void clear();
    void release_buffers();
    void shutdown();

    uint32_t scene_camera_count() const { return mSceneCameras.size(); }
    GraphicsBuffer* camera_buffer() const { return mCameraBuffer; }
    GraphicsBuffer* upload_buffer() const { return mUploadBuffer; }
    uint32_t slot_count() const { return mSlotCount; }
    AssetRef linear_clamp_sampler() const { return mLinearClampSampler; }

private:
    // The lookup-table, undistortion-table and sampler indices of a camera
    // whose profile is the given asset (0: the default profile).
    void set_bindless_indices(GPUCamera& camera, AssetRef profile, TextureManager& textures) const;

    GraphicsDevice* mDevice = nullptr;
    GPUCamera mMainCamera = {};
    // The profile asset of the main camera, 0 for the default profile.
    AssetRef mMainProfile = 0;
    Vector<GPUCamera> mSceneCameras;
    GraphicsBuffer* mCameraBuffer = nullptr;  // "CamBuff"
    GraphicsBuffer* mUploadBuffer = nullptr;  // "CamUpBuff"
    uint32_t mSlotCount = 0;
    AssetRef mLinearClampSampler = 0;
};

}  // namespace vorn
