#pragma once
// One sparse-grid light field of the scene on the GPU: its octree nodes
// ("_LightFieldOctree"), its voxel records ("_VoxelLightFieldData") and its
// constants ("_VoxelLightFieldPropertiesCB"). Only the scene's first
// sparse-grid light field is shown; the trace pass runs while this holds data.

#include <cstdint>

#include "gfx/graphics_types.h"
#include "renderer/gpu_records.h"

namespace vorn {

class SceneInstance;
struct SceneLightFieldObject;

class VoxelLightFieldData : public AllocatorAware {
public:
    explicit VoxelLightFieldData(Allocator* allocator) : AllocatorAware(allocator) {}
    ~VoxelLightFieldData() = default;
    VoxelLightFieldData(const VoxelLightFieldData&) = delete;
    VoxelLightFieldData& operator=(const VoxelLightFieldData&) = delete;

    void set_device(GraphicsDevice* device) { mDevice = device; }
    // Chooses the light field, creates and fills the buffers and computes the
    // constants. A light field whose octree did not load is reported and
    // leaves the component without data.
    void build(const SceneInstance& scene);
    void update_properties(const SceneLightFieldObject& lightField);
    void upload(CommandBuffer* commandBuffer);
    // What the build could not make or fill for the chosen light field, as
    // messages name it; null when it made everything or there is none.
    const char* missing_buffer() const {
        return has_data() && (mUpload == nullptr || mNodeBuffer == nullptr || mVoxelBuffer == nullptr || !mFilled)
                   ? "the voxel light field's buffers"
                   : nullptr;
    }
    void release_buffers();
    void shutdown() {}

    bool has_data() const { return mHasData != 0; }
    const LightFieldOctree* octree() const { return mOctree; }
    const VoxelLightFieldProperties& properties() const { return mProperties; }
    GraphicsBuffer* node_buffer() const { return mNodeBuffer; }
    GraphicsBuffer* voxel_buffer() const { return mVoxelBuffer; }

private:
    GraphicsDevice* mDevice = nullptr;
    // Owned by the asset database.
    const LightFieldOctree* mOctree = nullptr;
    VoxelLightFieldProperties mProperties = {};
    uint32_t mHasData = 0;
    GraphicsBuffer* mUpload = nullptr;       // "VLF Octree Upload"
    GraphicsBuffer* mNodeBuffer = nullptr;   // "VLF Octree Nodes GPU"
    GraphicsBuffer* mVoxelBuffer = nullptr;  // "VLF Voxel Data GPU"
    bool mFilled = false;
};

}  // namespace vorn
