#pragma once
// The analytic lights and environment maps of the rendering scene as
// GPULight and GPUEnvLight arrays and their buffers "Lights" ("_LightBuffer")
// and "Env Lights" ("_EnvMapDataBuffer"). Buffers only ever grow, with some
// slack, so that a reload of a similar scene reuses them; once uploaded they
// always exist, one zeroed record long when the scene has none.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/gpu_records.h"

namespace vorn {

class SceneInstance;
class TextureManager;

class SceneLights : public AllocatorAware {
public:
    explicit SceneLights(Allocator* allocator) : AllocatorAware(allocator), mLights(allocator), mEnvLights(allocator) {}
    ~SceneLights() = default;
    SceneLights(const SceneLights&) = delete;
    SceneLights& operator=(const SceneLights&) = delete;

    // Keeps the device and loads the sampler "linear_clamp_sampler".
    void init(GraphicsDevice* device);
    // Both arrays from the scene's light and environment-map objects, in
    // scene order, registering the environment maps' textures, CDFs and
    // sampler.
    void build(const SceneInstance& scene, TextureManager& textures);
    // (Re)creates the buffers as needed and records the copies.
    void upload(CommandBuffer* commandBuffer);
    // The buffer the last upload could not make, as messages name it; null
    // when it made every one.
    const char* missing_buffer() const;
    void clear();
    void release_buffers();
    void shutdown();

    const Vector<GPULight>& lights() const { return mLights; }
    const Vector<GPUEnvLight>& env_lights() const { return mEnvLights; }
    GraphicsBuffer* light_buffer() const { return mLightBuffer; }
    GraphicsBuffer* env_light_buffer() const { return mEnvLightBuffer; }
    GraphicsBuffer* update_buffer() const { return mUpdateBuffer; }
    AssetRef linear_clamp_sampler() const { return mLinearClampSampler; }

private:
    GraphicsDevice* mDevice = nullptr;
    Vector<GPULight> mLights;
    Vector<GPUEnvLight> mEnvLights;
    AssetRef mLinearClampSampler = 0;
    GraphicsBuffer* mLightBuffer = nullptr;     // "Lights"
    GraphicsBuffer* mEnvLightBuffer = nullptr;  // "Env Lights"
    GraphicsBuffer* mUpdateBuffer = nullptr;    // "Update Buffer"
    uint32_t mUpdateCapacity = 0;
    uint32_t mLightCapacity = 0;
    uint32_t mEnvLightCapacity = 0;
};

}  // namespace vorn
