#include "renderer/voxel_light_field_data.h"

#include <algorithm>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "core/log.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"

namespace vorn {

namespace {
constexpr uint64_t kNodeSize = sizeof(OctreeNode);
constexpr uint64_t kVoxelSize = sizeof(VoxelData);
}  // namespace

void VoxelLightFieldData::build(const SceneInstance& scene) {
    release_buffers();
    const SceneLightFieldObject* chosen = nullptr;
    for (const SceneLightFieldObject* object : scene.lightFields) {
        if (object->lightField.type == ELightFieldType::SparseGrid) {
            chosen = object;
            break;
        }
    }
    if (chosen == nullptr) return;
    const AssetRef ref = chosen->lightField.uri;
    const AssetRecord& record = *AssetDB::get_instance()->get_asset(ref);
    if ((record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) || record.data.mBuff.data == nullptr) {
        VORN_LOG_ERROR("VoxelLightFieldData", "Failed to load uri: %s", parse_asset_key(ref).name);
        return;
    }
    mOctree = reinterpret_cast<const LightFieldOctree*>(record.data.mBuff.data);
    mHasData = 1;

    // An empty grid still gets one zeroed record of each, never a buffer of no bytes.
    const uint64_t nodeBytes = std::max<uint64_t>(mOctree->nodes.size(), 1) * kNodeSize;
    const uint64_t voxelBytes = std::max<uint64_t>(mOctree->voxels.size(), 1) * kVoxelSize;
    mUpload = create_buffer(mDevice, nodeBytes + voxelBytes, 4, EBufferUsage::Upload, EBufferFlags::None, "VLF Octree Upload");
    mNodeBuffer = create_buffer(mDevice, nodeBytes, uint32_t(kNodeSize), EBufferUsage::DeviceLocal, EBufferFlags::None,
                                "VLF Octree Nodes GPU");
    mVoxelBuffer = create_buffer(mDevice, voxelBytes, uint32_t(kVoxelSize), EBufferUsage::DeviceLocal, EBufferFlags::None,
                                 "VLF Voxel Data GPU");
    if (uint8_t* mapped = mUpload != nullptr ? static_cast<uint8_t*>(map_buffer(mUpload)) : nullptr) {
        std::memset(mapped, 0, nodeBytes + voxelBytes);
        if (!mOctree->nodes.empty()) std::memcpy(mapped, mOctree->nodes.data(), mOctree->nodes.size() * kNodeSize);
        if (!mOctree->voxels.empty()) std::memcpy(mapped + nodeBytes, mOctree->voxels.data(), mOctree->voxels.size() * kVoxelSize);
        unmap_buffer(mUpload);
        mFilled = true;
    }
    update_properties(*chosen);
}

void VoxelLightFieldData::update_properties(const SceneLightFieldObject& lightField) {
    if (mOctree != nullptr) mProperties = make_voxel_light_field_properties(lightField.lightField, *mOctree);
}

void VoxelLightFieldData::upload(CommandBuffer* commandBuffer) {
    if (!has_data() || mUpload == nullptr || mNodeBuffer == nullptr || mVoxelBuffer == nullptr) return;
    const uint64_t nodeBytes = std::max<uint64_t>(mOctree->nodes.size(), 1) * kNodeSize;
    cmdb_copy_buffer(commandBuffer, mUpload, 0, mNodeBuffer, 0, nodeBytes);
    cmdb_copy_buffer(commandBuffer, mUpload, nodeBytes, mVoxelBuffer, 0, std::max<uint64_t>(mOctree->voxels.size(), 1) * kVoxelSize);
}

void VoxelLightFieldData::release_buffers() {
    for (GraphicsBuffer** buffer : {&mUpload, &mNodeBuffer, &mVoxelBuffer}) {
        if (*buffer != nullptr) destroy_buffer(*buffer);
        *buffer = nullptr;
    }
    mHasData = 0;
    mFilled = false;
    mOctree = nullptr;
    mProperties = {};
}

}  // namespace vorn
