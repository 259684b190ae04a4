#include "renderer/scene_lights.h"

#include <algorithm>

#include "assets/asset_db.h"
#include "assets/ibl_kind.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/texture_manager.h"

namespace vorn {

namespace {

constexpr uint32_t kLightSize = sizeof(GPULight);
constexpr uint32_t kEnvLightSize = sizeof(GPUEnvLight);
// Room for small additions before a buffer has to be replaced.
constexpr uint32_t kLightSlack = 512;
constexpr uint32_t kEnvLightSlack = 200;
constexpr uint32_t kUpdateSlack = 712;

// The loaded IBL payload of an environment map, or null.
const IblAsset* ibl_of(AssetRef ref) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return nullptr;
    const AssetRecord& record = *db->get_asset(ref);
    if (record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) {
        db->get_loaded_data(ref);  // reports it
        return nullptr;
    }
    const AssetData* data = db->get_data(ref);
    if (data->mBuff.data == nullptr || data->mBuff.size < sizeof(IblAsset)) return nullptr;
    return reinterpret_cast<const IblAsset*>(data->mBuff.data);
}

// Destroys a buffer smaller than needed and creates one of size bytes.
void grow(GraphicsDevice* device, GraphicsBuffer*& buffer, uint32_t& capacity, uint32_t needed, uint32_t size, uint32_t stride,
          EBufferUsage usage, const char* name) {
    if (buffer != nullptr && capacity >= needed) return;
    if (buffer != nullptr) destroy_buffer(buffer);
    buffer = create_buffer(device, size, stride, usage, EBufferFlags::None, name);
    capacity = buffer != nullptr ? size : 0;
}

}  // namespace

void SceneLights::init(GraphicsDevice* device) {
    mDevice = device;
    if (AssetDB* db = AssetDB::get_instance())
        mLinearClampSampler = db->create("linear_clamp_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
}

void SceneLights::build(const SceneInstance& scene, TextureManager& textures) {
    mLights.resize(scene.lights.size());
    for (uint32_t i = 0; i < mLights.size(); ++i) mLights[i] = convert_light(scene.lights[i]->light);

    mEnvLights.resize(scene.envMaps.size());
    for (uint32_t i = 0; i < mEnvLights.size(); ++i) {
        const EnvironmentMapAsset& envMap = scene.envMaps[i]->envMap;
        EnvLightBindings bindings;
        // An IBL that did not load shows as an environment without texture.
        if (envMap.texture != 0) {
            if (const IblAsset* ibl = ibl_of(envMap.texture)) {
                bindings.radianceTexture = textures.get_texture2d_index(ibl->mRadiance);
                bindings.prefilteredTexture = textures.get_texture2d_index(ibl->mPrefiltered);
                bindings.cdf = textures.get_cdf_index(envMap.texture);
                bindings.sampler = textures.get_sampler_index(mLinearClampSampler);
                bindings.samplingLevel = uint8_t(ibl->mCdfLevel);
                if (ibl->mSh.size() == 54) bindings.sh = ibl->mSh.data();
            }
        }
        mEnvLights[i] = pack_env_light(envMap, bindings);
    }
}

void SceneLights::upload(CommandBuffer* commandBuffer) {
    const uint32_t lights = mLights.size();
    const uint32_t envLights = mEnvLights.size();
    if (lights == 0 && envLights == 0) {
        if (mLightBuffer == nullptr) grow(mDevice, mLightBuffer, mLightCapacity, kLightSize, kLightSize, kLightSize, EBufferUsage::DeviceLocal, "Lights");
        if (mEnvLightBuffer == nullptr)
            grow(mDevice, mEnvLightBuffer, mEnvLightCapacity, kEnvLightSize, kEnvLightSize, kEnvLightSize, EBufferUsage::DeviceLocal,
                 "Env Lights");
        return;
    }
    const uint32_t lightBytes = kLightSize * std::max(lights, 1u);
    const uint32_t envBytes = kEnvLightSize * std::max(envLights, 1u);
    grow(mDevice, mUpdateBuffer, mUpdateCapacity, lightBytes + envBytes, kLightSize * lights + kEnvLightSize * envLights + kUpdateSlack,
         kLightSize, EBufferUsage::Upload, "Update Buffer");
    grow(mDevice, mLightBuffer, mLightCapacity, lightBytes, kLightSize * lights + kLightSlack, kLightSize, EBufferUsage::DeviceLocal,
         "Lights");
    grow(mDevice, mEnvLightBuffer, mEnvLightCapacity, envBytes, kEnvLightSize * envLights + kEnvLightSlack, kEnvLightSize,
         EBufferUsage::DeviceLocal, "Env Lights");
    if (mUpdateBuffer == nullptr) return;
    if (lights > 0 && mLightBuffer != nullptr) {
        if (!set_buffer_data(mUpdateBuffer, mLights.data(), kLightSize * lights, 0)) {
            cmdb_report_missing(commandBuffer, "the lights' upload");
            return;
        }
        cmdb_copy_buffer(commandBuffer, mUpdateBuffer, 0, mLightBuffer, 0, kLightSize * lights);
    }
    if (envLights > 0 && mEnvLightBuffer != nullptr) {
        if (!set_buffer_data(mUpdateBuffer, mEnvLights.data(), kEnvLightSize * envLights, lightBytes)) {
            cmdb_report_missing(commandBuffer, "the environment lights' upload");
            return;
        }
        cmdb_copy_buffer(commandBuffer, mUpdateBuffer, lightBytes, mEnvLightBuffer, 0, kEnvLightSize * envLights);
    }
}

const char* SceneLights::missing_buffer() const {
    if (mLightBuffer == nullptr) return "the light buffer";
    if (mEnvLightBuffer == nullptr) return "the environment-light buffer";
    if ((!mLights.empty() || !mEnvLights.empty()) && mUpdateBuffer == nullptr) return "the lights' upload buffer";
    return nullptr;
}

void SceneLights::clear() {
    mLights.resize(0);
    mEnvLights.resize(0);
}

void SceneLights::release_buffers() {
    for (GraphicsBuffer** buffer : {&mLightBuffer, &mEnvLightBuffer, &mUpdateBuffer}) {
        if (*buffer != nullptr) destroy_buffer(*buffer);
        *buffer = nullptr;
    }
    mUpdateCapacity = mLightCapacity = mEnvLightCapacity = 0;
}

void SceneLights::shutdown() {
    clear();
    mLights.deallocate();
    mEnvLights.deallocate();
    release_buffers();
    if (mLinearClampSampler != 0 && AssetDB::has_instance()) AssetDB::get_instance()->release(mLinearClampSampler, true);
    mLinearClampSampler = 0;
}

}  // namespace vorn
