#pragma once
// The Gaussian splats of every Gaussian-field light field of the scene in one
// world-space array, with one SplatChunk per light field (of any type), for
// the splatting pass ("_SplatDataBuffer", "_ChunkDataBuffer"). Positions are
// moved to world space and colours tinted once, when the scene is built;
// moving a light field needs a new load.

#include <cstdint>

#include "gfx/graphics_types.h"
#include "renderer/gpu_records.h"

namespace vorn {

class SceneInstance;

class GaussianSplatScene : public AllocatorAware {
public:
    explicit GaussianSplatScene(Allocator* allocator) : AllocatorAware(allocator) {}
    ~GaussianSplatScene() = default;
    GaussianSplatScene(const GaussianSplatScene&) = delete;
    GaussianSplatScene& operator=(const GaussianSplatScene&) = delete;

    void set_device(GraphicsDevice* device) { mDevice = device; }
    // The arrays, the three buffers, and the staging buffer written.
    void build(const SceneInstance& scene);
    // Records the copies from the staging buffer.
    void upload(CommandBuffer* commandBuffer);
    // What the build could not make or fill, as messages name it; null when
    // every buffer is there.
    const char* missing_buffer() const {
        return mStaging == nullptr || mSplatBuffer == nullptr || mChunkBuffer == nullptr || !mFilled ? "the Gaussian splat buffers" : nullptr;
    }
    void release_buffers();
    void shutdown() { release_buffers(); }

    uint32_t splat_count() const { return mSplatCount; }
    uint32_t chunk_count() const { return mChunkCount; }
    GraphicsBuffer* splat_buffer() const { return mSplatBuffer; }
    GraphicsBuffer* chunk_buffer() const { return mChunkBuffer; }
    GraphicsBuffer* staging_buffer() const { return mStaging; }

private:
    GraphicsDevice* mDevice = nullptr;
    uint32_t mSplatCount = 0;
    uint32_t mChunkCount = 0;
    GraphicsBuffer* mStaging = nullptr;
    GraphicsBuffer* mSplatBuffer = nullptr;
    GraphicsBuffer* mChunkBuffer = nullptr;
    bool mFilled = false;
};

}  // namespace vorn
