/*
 * Gathers the splats of every Gaussian-field light field into one GPU array, plus one chunk record
 * per light field, staged through an upload buffer. build counts the splats, creates the device
 * and staging buffers, and fills staging with world-space, tinted splats followed by the chunk
 * records. upload must then be recorded to copy both regions across, and release_buffers returns
 * everything to an empty, unfilled state.
 */
#include "renderer/gaussian_splat_scene.h"

#include <algorithm>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "core/log.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"

namespace vorn {

namespace {

constexpr uint64_t kSplatSize = sizeof(GaussianSplat);
constexpr uint64_t kChunkSize = sizeof(SplatChunk);

// The loaded field of a Gaussian-field light field; null for other kinds
// (silently) and for fields that did not load (reported).
const GaussianFieldAsset* field_of(const LightFieldAsset& lightField) {
    AssetDB* db = AssetDB::get_instance();
    const AssetRecord& record = *db->get_asset(lightField.uri);
    if (record.kind != EAssetKind::GaussianField) return nullptr;
    // A field counts as loaded only in the Ready or Complete state, with a non-null buffer exactly
    // one GaussianFieldAsset in size.
    if ((record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) || record.data.mBuff.data == nullptr ||
        record.data.mBuff.size != sizeof(GaussianFieldAsset)) {
        VORN_LOG_ERROR("GaussianSplatScene", "Failed to load uri: %s", parse_asset_key(lightField.uri).name);
        return nullptr;
    }
    return reinterpret_cast<const GaussianFieldAsset*>(record.data.mBuff.data);
}

}  // namespace

void GaussianSplatScene::build(const SceneInstance& scene) {
    release_buffers();
    // One chunk per light field of any kind, so chunk i always belongs to scene.lightFields[i].
    mChunkCount = scene.lightFields.size();
    uint64_t splats = 0;
    for (const SceneLightFieldObject* object : scene.lightFields)
        if (const GaussianFieldAsset* field = field_of(object->lightField)) splats += field->splats.size();
    // Past kMaxBufferSplats the assert fails and no splats are kept, though the chunks are still
    // built.
    if (!VORN_ASSERT_MSG(splats <= kMaxBufferSplats, "GaussianSplatScene: too many splats for one buffer.")) splats = 0;
    mSplatCount = uint32_t(splats);

    // At least one record each keeps every buffer non-empty: a scene with no splats still gets one
    // zeroed padding splat.
    const uint64_t splatBytes = std::max<uint64_t>(mSplatCount, 1) * kSplatSize;
    const uint64_t chunkBytes = std::max<uint64_t>(mChunkCount, 1) * kChunkSize;
    mSplatBuffer = create_buffer(mDevice, splatBytes, uint32_t(kSplatSize), EBufferUsage::DeviceLocal, EBufferFlags::None, nullptr);
    mChunkBuffer = create_buffer(mDevice, chunkBytes, uint32_t(kChunkSize), EBufferUsage::DeviceLocal, EBufferFlags::None, nullptr);
    // Staging holds the splats and then the chunks back to back; with 3 splats and 2 fields, the
    // chunks start at 3 * kSplatSize.
    mStaging = create_buffer(mDevice, splatBytes + chunkBytes, 4, EBufferUsage::Upload, EBufferFlags::None, nullptr);
    uint8_t* mapped = mStaging != nullptr ? static_cast<uint8_t*>(map_buffer(mStaging)) : nullptr;
    // Without a mapped staging buffer mFilled stays false, and missing_buffer reports it.
    if (mapped == nullptr) return;
    mFilled = true;
    // Zero records for what no light field fills: the padding splat and the
    // chunks of fields that are not Gaussian or did not load.
    std::memset(mapped, 0, splatBytes + chunkBytes);
    auto* out = reinterpret_cast<GaussianSplat*>(mapped);
    auto* chunks = reinterpret_cast<SplatChunk*>(mapped + splatBytes);
    uint32_t next = 0;
    for (uint32_t i = 0; i < mChunkCount; ++i) {
        const LightFieldAsset& lightField = scene.lightFields[i]->lightField;
        const GaussianFieldAsset* field = field_of(lightField);
        if (field == nullptr) continue;
        chunks[i] = make_splat_chunk(lightField.rotation, lightField.scale);
        for (const GaussianSplat& source : field->splats) {
            // Stops once the counted total is reached, which in the over-limit case above means no
            // splat is written at all.
            if (next >= mSplatCount) break;
            GaussianSplat splat = source;
            const float3 local = {splat.position[0], splat.position[1], splat.position[2]};
            // Scale, then rotate, then translate, so the local position becomes world space once,
            // here.
            const float3 world = quaternion_rotate(lightField.rotation, lightField.scale * local) + lightField.position;
            splat.position[0] = world.x;
            splat.position[1] = world.y;
            splat.position[2] = world.z;
            // The light field's index is also its chunk's index.
            splat.instanceIndex = i;
            scale_splat_color(splat, lightField.tint);
            out[next++] = splat;
        }
    }
    unmap_buffer(mStaging);
}

void GaussianSplatScene::upload(CommandBuffer* commandBuffer) {
    if (mStaging == nullptr || mSplatBuffer == nullptr || mChunkBuffer == nullptr) return;
    const uint64_t splatBytes = std::max<uint64_t>(mSplatCount, 1) * kSplatSize;
    // Sizes are recomputed exactly as build computed them, so the chunk copy reads from the same
    // splatBytes offset that build wrote to.
    cmdb_copy_buffer(commandBuffer, mStaging, 0, mSplatBuffer, 0, splatBytes);
    cmdb_copy_buffer(commandBuffer, mStaging, splatBytes, mChunkBuffer, 0, std::max<uint64_t>(mChunkCount, 1) * kChunkSize);
}

void GaussianSplatScene::release_buffers() {
    for (GraphicsBuffer** buffer : {&mStaging, &mSplatBuffer, &mChunkBuffer}) {
        if (*buffer != nullptr) destroy_buffer(*buffer);
        *buffer = nullptr;
    }
    mSplatCount = mChunkCount = 0;
    mFilled = false;
}

}  // namespace vorn
