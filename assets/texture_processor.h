#pragma once
// The process-wide service that computes on textures: the CPU mip chain of
// 8-bit textures, and the four GPU passes that turn an environment image into
// what image-based lighting needs (shaders/shared/envmap_shared.h fixes what
// they compute):
// - build_radiance_map: the square radiance map, 7 RGBA16F levels;
// - build_cdf: the 34960-byte importance table over one of its levels;
// - convolve_radiance: the prefiltered map, one roughness per level;
// - project_sh: nine spherical-harmonics coefficients, 54 bytes.
//
// The CPU half builds without the graphics layer; the GPU half (start-up,
// the passes, upload_texture_to_gpu) is texture_processor_gpu.cpp and
// texture_upload.cpp, in a library of their own.
//
// Created at start-up from the asset database's allocator, then started with
// a device. The passes run one at a time on the thread that loads assets, on
// the processor's one command buffer and queue, each submitted and waited for.

#include "assets/ldbn.h"
#include "assets/texture_asset.h"
#include "core/singleton.h"

namespace vorn {

inline constexpr uint32_t kTextureProcessorPassShaders = 7;
inline constexpr uint32_t kTextureProcessorReasonLength = 160;

class TextureProcessor : public Singleton<TextureProcessor, true>, public AllocatorAware {
public:
    explicit TextureProcessor(Allocator* allocator);
    ~TextureProcessor() override;
    TextureProcessor(const TextureProcessor&) = delete;
    TextureProcessor& operator=(const TextureProcessor&) = delete;

    // Singleton hooks. startup() runs initialize(), which has nothing to do;
    // shutdown() releases the GPU half's resources when it was started.
    bool startup() { return initialize(); }
    bool initialize() { return true; }
    void shutdown();

    // The GPU half. A null device does nothing. Problems are logged and leave
    // what they concern unavailable: a pass whose shader is missing from the
    // library, failed to build or was refused by the device reports failure
    // when asked to run.
    void startup(GraphicsDevice* device, const char* resourcesDirectory);
    // Why environment maps cannot be built here, as a sentence without its
    // full stop (the processor is not started, or the device refused one of
    // the passes' shaders, saying what it lacks, or the driver failed to make
    // one once more); null when they can. A pass shader that is missing is
    // made once more first, as a pass does before it refuses.
    const char* environment_refusal();
    // What start-up could not make on the device (the blue-noise tables the
    // convolution reads, the importance tables' scratch), as messages name
    // it; null when it made everything or has no device.
    const char* missing_object() const;
    // The passes' shaders from the shader library again (start-up makes
    // them); nothing before start-up.
    void reload();

    // The box-filtered chain of a single-level RGBA8 or RGBA8_SRGB 2D texture
    // at least 2 × 2; false, leaving it unchanged, for any other.
    bool generate_mips(TextureAsset* texture);

    // The four passes. Each makes once more a shader of its own that is
    // missing (the driver failed to make it before). Each is false, with a
    // log line and out left as it was, when the processor is not started,
    // its shaders are unavailable, the
    // input is not what it takes, or a GPU resource or the submission fails.
    //
    // A lat-long 2D texture (type 2) or a cube (type 5, 6 faces) at least 64
    // texels wide, of a format the GPU samples, to the square map of its
    // width: type 2, RGBA16_Float, width × width, 7 levels. Built at half
    // the width, or a quarter, ..., where its chain would pass one storage
    // binding of the device or it would be wider than widest (what the load
    // may still convolve), with a warning saying which.
    bool build_radiance_map(const TextureAsset& source, TextureAsset* out, uint32_t widest = UINT32_MAX);
    // The importance table over the level nearest to 128 texels wide, stored
    // in level: min(levels - 1, max(0, int(log2 width) - 7)).
    bool build_cdf(const TextureAsset& radiance, Vector<uint8_t>* table, int32_t* level);
    // The prefiltered map: level 0 the radiance's, levels 1 to 6 convolved.
    bool convolve_radiance(const TextureAsset& radiance, const Vector<uint8_t>& table, TextureAsset* out);
    bool project_sh(const TextureAsset& radiance, const Vector<uint8_t>& table, Vector<uint8_t>* coefficients);

    // Set by the GPU half when it starts; null until then and after shutdown.
    GraphicsDevice* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCommandBuffer = nullptr;
    // 64 floats of scratch between the two importance-table passes.
    GraphicsBuffer* mCellTotals = nullptr;
    LDBN mLdbn;
    bool mTablesUploaded = false;
    // Built-in shaders 2, 1, 3, 6, 7, 4 and 5; null when the library has
    // none or its pipeline could not be built, kept without a pipeline (and
    // with the reason) when the device refused it.
    ComputeShader* mRadianceFromCube = nullptr;
    ComputeShader* mRadianceFrom2D = nullptr;
    ComputeShader* mRadianceMips = nullptr;
    ComputeShader* mCdfCells = nullptr;
    ComputeShader* mCdfTotals = nullptr;
    ComputeShader* mPrefilter = nullptr;
    ComputeShader* mProjectSh = nullptr;
    // Why each of them, in that order, is null (the library lacks it, the
    // driver did not create its pipeline), a sentence without its full stop;
    // empty for one that is not.
    char mUnavailable[kTextureProcessorPassShaders][kTextureProcessorReasonLength] = {};
    // Run by shutdown() while a device is set: gives back what the GPU half
    // created. The GPU half installs it, so this class needs no graphics code.
    void (*mReleaseGpu)(TextureProcessor& processor) = nullptr;
};

// Bytes of count square RGBA16F levels from size wide down, each
// max(1, size >> level) wide.
uint64_t rgba16f_chain_size(uint32_t size, uint32_t count);

// The width of the radiance map built from a source this wide: the source's
// own, halved while its 7-level chain takes more than storageRange bytes
// (the passes bind the whole chain as one storage buffer and index all of
// it), never below 64; 0 when even that does not fit. Halving keeps every
// texel over whole source texels.
uint32_t radiance_map_size(uint32_t sourceWidth, uint64_t storageRange);

// The most an upload of a texture stages at once: a texture larger than this
// goes up a run of rows at a time rather than beside a copy of it whole.
inline constexpr uint64_t kUploadPartBytes = uint64_t(64) << 20;

// A GPU texture of the texture asset's shape holding its bytes (all levels,
// or level 0 only), uploaded through the staging buffer, a run of whole rows
// at a time when the texture is larger than it: null with a log line when
// the staging buffer cannot hold one row of level 0, when the texture cannot
// be created or a submission fails.
Texture* upload_texture_to_gpu(GraphicsDevice* device, CommandQueue* queue, CommandBuffer* commandBuffer,
                               GraphicsBuffer* staging, const TextureAsset* texture, bool allLevels);

// Copies level 0 of every layer of a 2D texture or cube asset into target,
// made of the asset's extents and layers, through the staging buffer a run
// of rows at a time, submitting on the queue as it fills; leaves target in
// GENERAL. False when a submission failed (the caller says what for), or
// with a log line when the bytes or the staging buffer cannot hold the rows.
bool copy_base_levels_to_gpu(CommandQueue* queue, CommandBuffer* commandBuffer, GraphicsBuffer* staging,
                             const TextureAsset& texture, Texture* target);

}  // namespace vorn
