#pragma once
// The GPU objects every pass of a frame shares and that do not depend on the
// scene: the constant buffer "_GlobalCB" with the per-camera constants
// (shaders/shared/global_constants.h), the pre-integrated FGD table
// "_FGDTexture" with its sampler "_FGDSampler" and the compute pipeline that
// fills it once at start-up (shaders/shared/fgd_shared.h), and the
// blue-noise sampler's tables.

#include <cstdint>

#include "assets/ldbn.h"
#include "core/allocator.h"
#include "core/string.h"
#include "gfx/graphics_types.h"
#include "shaders/shared/global_constants.h"

namespace vorn {

// Built-in shader id of the FGD pipeline; the texture it fills is bound as
// "_PreIntegratedFGDTextureRW".
inline constexpr uint32_t kShaderFgd = 0;
inline constexpr uint32_t kGlobalConstantsBytes = sizeof(gpu::GlobalConstants);

class GlobalRenderResources : public AllocatorAware {
public:
    explicit GlobalRenderResources(Allocator* allocator);
    // Frees the directory and the blue-noise host tables; the GPU objects
    // go at shutdown.
    ~GlobalRenderResources() = default;
    GlobalRenderResources(const GlobalRenderResources&) = delete;
    GlobalRenderResources& operator=(const GlobalRenderResources&) = delete;

    // Loads the blue-noise tables from the resources directory and creates
    // the constant buffer, the 64 x 64 RG16F FGD texture, its clamping
    // linear sampler and the FGD pipeline. The viewport is not used.
    void startup(GraphicsDevice* device, const char* resourcesDirectory, uint32_t width, uint32_t height);
    // Uploads the blue-noise tables, then fills the FGD table on the GPU;
    // each step is submitted and waited for. False when either could not
    // be done for want of an object the device could not make.
    bool compute_fgd(CommandQueue* queue, CommandBuffer* commandBuffer);
    // Releases the GPU objects; the directory and the host tables stay.
    void shutdown();
    // The FGD pipeline from the shader library again.
    void reload();
    void release_pipeline();
    // Nothing here depends on the viewport.
    void resize() {}

    // What start-up could not make of what every frame binds, named as
    // messages name it; null when everything was made.
    const char* missing_object() const;

    // Writes the constants into "_GlobalCB" and records their upload.
    void upload_global_constants(CommandBuffer* commandBuffer, const gpu::GlobalConstants& constants);

    GraphicsDevice* device() const { return mDevice; }
    const char* resources_directory() const { return mResourcesDirectory.c_str(); }
    ConstantBuffer* global_constants() const { return mGlobalConstants; }
    Texture* fgd_texture() const { return mFgdTexture; }
    Sampler* fgd_sampler() const { return mFgdSampler; }
    ComputeShader* fgd_pipeline() const { return mFgdPipeline; }
    LDBN& ldbn() { return mLdbn; }

private:
    GraphicsDevice* mDevice = nullptr;
    String mResourcesDirectory;
    LDBN mLdbn;
    ConstantBuffer* mGlobalConstants = nullptr;
    Texture* mFgdTexture = nullptr;
    Sampler* mFgdSampler = nullptr;
    ComputeShader* mFgdPipeline = nullptr;
};

}  // namespace vorn
