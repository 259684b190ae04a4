#include "renderer/camera_manager.h"

#include <cstddef>

#include "assets/asset_db.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/texture_manager.h"

namespace vorn {

namespace {

constexpr uint32_t kCameraSize = sizeof(GPUCamera);

// The loaded profile payload of a camera, or null.
const CameraProfileAsset* loaded_profile(AssetRef profile) {
    if (profile == 0 || !AssetDB::has_instance()) return nullptr;
    const AssetData* data = AssetDB::get_instance()->get_data(profile);
    if (data->mBuff.data == nullptr || data->mBuff.size != sizeof(CameraProfileAsset)) return nullptr;
    return reinterpret_cast<const CameraProfileAsset*>(data->mBuff.data);
}

}  // namespace

void CameraManager::init(GraphicsDevice* device) {
    mDevice = device;
    set_main_camera(CameraAsset{});
    if (AssetDB* db = AssetDB::get_instance())
        mLinearClampSampler = db->create("linear_clamp_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
}

void CameraManager::set_main_camera(const CameraAsset& camera) {
    GPUCamera::fill_from_entry(camera, mMainCamera);
    mMainProfile = loaded_profile(camera.cameraProfileURI) != nullptr ? camera.cameraProfileURI : 0;
}

void CameraManager::set_bindless_indices(GPUCamera& camera, AssetRef profile, TextureManager& textures) const {
    const CameraProfileAsset* payload = loaded_profile(profile);
    camera.set_lut_index(payload != nullptr ? textures.get_lut_index(payload->colorManagement.lutURI) : -1);
    camera.set_distortion_index(payload != nullptr ? textures.get_texture2d_index(payload->lens.distortion.distortionLUT) : -1);
    camera.set_sampler_index(textures.get_sampler_index(mLinearClampSampler));
}

void CameraManager::build(const SceneInstance& scene, TextureManager& textures) {
    mSceneCameras.resize(scene.cameras.size());
    for (uint32_t i = 0; i < mSceneCameras.size(); ++i) {
        const CameraAsset& camera = scene.cameras[i]->camera;
        const CameraProfileAsset* profile = loaded_profile(camera.cameraProfileURI);
        if (camera.cameraProfileURI != 0 && profile == nullptr) AssetDB::get_instance()->get_loaded_data(camera.cameraProfileURI);
        GPUCamera::fill(camera, profile != nullptr ? *profile : default_camera_profile(), mSceneCameras[i]);
        set_bindless_indices(mSceneCameras[i], camera.cameraProfileURI, textures);
    }
    // 0 is a valid table and sampler index: the main camera registers its
    // own like any camera.
    set_bindless_indices(mMainCamera, mMainProfile, textures);
}

void CameraManager::ensure_buffers() {
    const uint32_t slots = mSceneCameras.size() + 1;
    if (mSlotCount == slots && mCameraBuffer != nullptr && mUploadBuffer != nullptr) return;
    release_buffers();
    mUploadBuffer = create_buffer(mDevice, uint64_t(slots) * kCameraSize, kCameraSize, EBufferUsage::Upload, EBufferFlags::None, "CamUpBuff");
    mCameraBuffer =
        create_buffer(mDevice, uint64_t(slots) * kCameraSize, kCameraSize, EBufferUsage::DeviceLocal, EBufferFlags::None, "CamBuff");
    mSlotCount = mUploadBuffer != nullptr && mCameraBuffer != nullptr ? slots : 0;
}

void CameraManager::upload_all(CommandBuffer* commandBuffer) {
    ensure_buffers();
    const uint32_t n = mSceneCameras.size();
    if (mSlotCount == 0 || n == 0) return;
    // The whole upload buffer is copied, so the main camera's slot is
    // written with the rest rather than left as whatever the buffer held.
    if (!set_buffer_data(mUploadBuffer, mSceneCameras.data(), uint64_t(n) * kCameraSize, 0) ||
        !set_buffer_data(mUploadBuffer, &mMainCamera, kCameraSize, uint64_t(n) * kCameraSize)) {
        cmdb_report_missing(commandBuffer, "the cameras' upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mUploadBuffer, 0, mCameraBuffer, 0, uint64_t(n + 1) * kCameraSize);
}

void CameraManager::upload_main_camera(CommandBuffer* commandBuffer) {
    ensure_buffers();
    if (mSlotCount == 0) return;
    const uint64_t offset = uint64_t(mSceneCameras.size()) * kCameraSize;
    if (!set_buffer_data(mUploadBuffer, &mMainCamera, kCameraSize, offset)) {
        cmdb_report_missing(commandBuffer, "the main camera's upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mUploadBuffer, offset, mCameraBuffer, offset, kCameraSize);
}

void CameraManager::upload_frame_index(CommandBuffer* commandBuffer, uint32_t index) {
    ensure_buffers();
    if (mSlotCount == 0 || !VORN_ASSERT_TEXT(index < mSceneCameras.size(), "i < mSize")) return;
    // The word holding the samples per pixel and the frame index.
    constexpr uint64_t kWord = offsetof(GPUCamera, spp);
    static_assert(offsetof(GPUCamera, frameIndex) == kWord + 2);
    const uint64_t offset = uint64_t(index) * kCameraSize + kWord;
    if (!set_buffer_data(mUploadBuffer, reinterpret_cast<const uint8_t*>(&mSceneCameras[index]) + kWord, 4, offset)) {
        cmdb_report_missing(commandBuffer, "the camera's frame index upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mUploadBuffer, offset, mCameraBuffer, offset, 4);
}

// An index past the scene cameras is reported and answered with the main
// camera rather than memory past the list.
GPUCamera& CameraManager::edit_camera(int32_t index) {
    if (index == kMainCameraIndex || !VORN_ASSERT_TEXT(uint32_t(index) < mSceneCameras.size(), "i < mSize")) return mMainCamera;
    return mSceneCameras[uint32_t(index)];
}

const GPUCamera& CameraManager::get_camera(int32_t index) const {
    if (index == kMainCameraIndex || !VORN_ASSERT_TEXT(uint32_t(index) < mSceneCameras.size(), "i < mSize")) return mMainCamera;
    return mSceneCameras[uint32_t(index)];
}

void CameraManager::clear() { mSceneCameras.resize(0); }

void CameraManager::release_buffers() {
    if (mUploadBuffer != nullptr) destroy_buffer(mUploadBuffer);
    if (mCameraBuffer != nullptr) destroy_buffer(mCameraBuffer);
    mUploadBuffer = mCameraBuffer = nullptr;
    mSlotCount = 0;
}

void CameraManager::shutdown() {
    clear();
    mSceneCameras.deallocate();
    release_buffers();
    if (mLinearClampSampler != 0 && AssetDB::has_instance()) AssetDB::get_instance()->release(mLinearClampSampler, true);
    mLinearClampSampler = 0;
    mDevice = nullptr;
}

}  // namespace vorn
