#pragma once
// The process-wide service that computes on textures: the CPU mip chain of
// 8-bit textures here, and the GPU passes of image-based lighting, which are
// built with the graphics layer so that everything CPU side builds and runs
// without it.
//
// Created at start-up from the asset database's allocator; the GPU half is
// started with a device afterwards and releases what it made when the
// singleton is destroyed.

#include "assets/texture_asset.h"
#include "core/singleton.h"

namespace vorn {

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

    // The box-filtered chain of a single-level RGBA8 or RGBA8_SRGB 2D texture
    // at least 2 × 2; false, leaving it unchanged, for any other.
    bool generate_mips(TextureAsset* texture);

    // Set by the GPU half when it starts; null until then and after shutdown.
    GraphicsDevice* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCommandBuffer = nullptr;
    // Run by shutdown() while a device is set: gives back what the GPU half
    // created. The GPU half installs it, so this class needs no graphics code.
    void (*mReleaseGpu)(TextureProcessor& processor) = nullptr;
};

}  // namespace vorn
