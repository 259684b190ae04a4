#pragma once
// The last pass of the Forward and path-tracing modes: the frame's linear
// colour anti-aliased with the camera's FXAA or SMAA (three steps over two
// lookup textures, shaders/shared/smaa_shared.h), then the camera's sensor
// and colour management (shaders/shared/sensor_shared.h and
// tone_mapping_shared.h) into a finished image, copied by a full-screen
// draw into the output target, whose sRGB format encodes it.
//
// SMAA's lookup textures are loaded from the resources directory at init.
// When either cannot be loaded, SMAA cameras are finished without
// anti-aliasing, as the other modes are.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;
class TransientPool;
namespace gpu {
struct GPUCamera;
}

inline constexpr uint32_t kShaderFxaaVertex = 85;
inline constexpr uint32_t kShaderFxaaFragment = 86;
inline constexpr uint32_t kShaderSmaaEdgesVertex = 87;
inline constexpr uint32_t kShaderSmaaEdgesFragment = 88;
inline constexpr uint32_t kShaderSmaaWeightsVertex = 89;
inline constexpr uint32_t kShaderSmaaWeightsFragment = 90;
inline constexpr uint32_t kShaderSmaaBlendVertex = 91;
inline constexpr uint32_t kShaderSmaaBlendFragment = 92;
inline constexpr uint32_t kShaderPostFinal = 93;
inline constexpr uint32_t kShaderCopyVertex = 110;
inline constexpr uint32_t kShaderCopyFragment = 111;

// The camera's anti-aliasing values that the pass handles itself.
inline constexpr uint32_t kAntiAliasingFxaa = 1;
inline constexpr uint32_t kAntiAliasingSmaa = 2;

inline constexpr const char* kSmaaAreaTexturePath = "/textures/smaa/area_tex.tga";
inline constexpr const char* kSmaaSearchTexturePath = "/textures/smaa/search_tex.tga";

class PostProcessPass : public AllocatorAware {
public:
    // What one execution works on.
    struct Inputs {
        TransientPool* pool;
        GlobalRenderResources* globals;
        RenderingScene* scene;
        const gpu::GPUCamera* camera;
        CommandBuffer* commandBuffer;
        RenderTexture* output;
        GraphicsBuffer* cameraBuffer;
    };

    explicit PostProcessPass(Allocator* allocator) : AllocatorAware(allocator) {}
    PostProcessPass(const PostProcessPass&) = delete;
    PostProcessPass& operator=(const PostProcessPass&) = delete;

    // The pipelines and samplers, then SMAA's lookup textures from the
    // resources directory, each decoded and given a GPU texture; a texture
    // that does not load is reported and gets none.
    bool init(GraphicsDevice* device, const char* resourcesDirectory, EFormat outputFormat);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Copies the decoded lookup textures to their GPU textures through one
    // upload buffer, submitted and waited for; missing ones are skipped.
    // False when the textures could not go up for want of the upload buffer.
    bool upload_smaa_textures(CommandQueue* queue, CommandBuffer* commandBuffer);
    // What init could not make of what frames bind (its samplers, the SMAA
    // textures of images that were read), as messages name it; null when it
    // made everything.
    const char* missing_object() const;
    void execute(TransientPool& pool, GlobalRenderResources& globals, RenderingScene& scene, const gpu::GPUCamera& camera,
                 CommandBuffer* commandBuffer, RenderTexture* color, RenderTexture* output, GraphicsBuffer* cameraBuffer);
    // The sensor, colour management and copy into the output, from source.
    void final_pass(const Inputs& inputs, RenderTexture* source);
    // Releases the pipelines, samplers, lookup textures and their assets;
    // the device stays.
    void shutdown();

    GraphicsDevice* device() const { return mDevice; }
    EFormat output_format() const { return mOutputFormat; }
    Sampler* linear_sampler() const { return mLinearSampler; }
    Sampler* point_sampler() const { return mPointSampler; }
    GraphicsPipeline* fxaa_pipeline() const { return mFxaa; }
    ComputeShader* final_pipeline() const { return mFinal; }
    GraphicsPipeline* copy_pipeline() const { return mCopy; }
    GraphicsPipeline* smaa_edge_pipeline() const { return mSmaaEdges; }
    GraphicsPipeline* smaa_weight_pipeline() const { return mSmaaWeights; }
    GraphicsPipeline* smaa_blend_pipeline() const { return mSmaaBlend; }
    AssetRef area_texture_asset() const { return mAreaAsset; }
    AssetRef search_texture_asset() const { return mSearchAsset; }
    Texture* area_texture() const { return mAreaTexture; }
    Texture* search_texture() const { return mSearchTexture; }
    // Whether SMAA cameras get SMAA: both lookup textures exist.
    bool smaa_ready() const { return mAreaTexture != nullptr && mSearchTexture != nullptr; }

private:
    void fxaa(const Inputs& inputs, RenderTexture* color, RenderTexture* target);
    void smaa(const Inputs& inputs, RenderTexture* color, RenderTexture* target);

    GraphicsDevice* mDevice = nullptr;
    EFormat mOutputFormat = EFormat::Undefined;
    Sampler* mLinearSampler = nullptr;
    Sampler* mPointSampler = nullptr;
    GraphicsPipeline* mFxaa = nullptr;
    ComputeShader* mFinal = nullptr;
    GraphicsPipeline* mCopy = nullptr;
    AssetRef mAreaAsset = 0;
    AssetRef mSearchAsset = 0;
    Texture* mAreaTexture = nullptr;
    Texture* mSearchTexture = nullptr;
    GraphicsPipeline* mSmaaEdges = nullptr;
    GraphicsPipeline* mSmaaWeights = nullptr;
    GraphicsPipeline* mSmaaBlend = nullptr;
};

}  // namespace vorn
