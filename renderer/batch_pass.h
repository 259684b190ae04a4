#pragma once
// Sorts the rendering scene's meshlet instances into the four draw batches on
// the GPU (shaders/shared/batch_shared.h): per-group counts, an exclusive
// scan with one indirect draw record per batch, and a scatter into the
// indirection list the raster passes read as "_BatchIndirectionBuffer".

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;
class TransientPool;

inline constexpr uint32_t kShaderBatchClear = 26;
inline constexpr uint32_t kShaderBatchCount = 27;
inline constexpr uint32_t kShaderBatchArguments = 28;
inline constexpr uint32_t kShaderBatchScatter = 29;

// The draw-record buffer the caller hands in: four 16-byte records.
inline constexpr uint32_t kBatchDrawRecordBufferBytes = 64;

class BatchPass : public AllocatorAware {
public:
    explicit BatchPass(Allocator* allocator) : AllocatorAware(allocator) {}
    BatchPass(const BatchPass&) = delete;
    BatchPass& operator=(const BatchPass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Records the four steps; nothing for a scene without instances (the
    // draw records keep what they held). The classification buffer comes
    // from the pool and goes back before the call ends; false, with an
    // error and nothing recorded, when it could not be made.
    bool execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool, CommandBuffer* commandBuffer,
                 GraphicsBuffer* drawRecords, GraphicsBuffer* indirection);
    // The same over any instance buffer: count records, whose count the
    // constants' instanceCount also holds.
    bool classify(uint32_t count, GraphicsBuffer* instances, ConstantBuffer* constants, TransientPool& pool,
                  CommandBuffer* commandBuffer, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection);
    void shutdown() { release_pipelines(); }

    GraphicsDevice* device() const { return mDevice; }
    ComputeShader* clear_pipeline() const { return mClear; }
    ComputeShader* count_pipeline() const { return mCount; }
    ComputeShader* arguments_pipeline() const { return mArguments; }
    ComputeShader* scatter_pipeline() const { return mScatter; }

private:
    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mClear = nullptr;
    ComputeShader* mCount = nullptr;
    ComputeShader* mArguments = nullptr;
    ComputeShader* mScatter = nullptr;
};

}  // namespace vorn
