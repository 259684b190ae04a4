// The rendering scene on the GPU: its buffers, their first upload and the
// per-frame ones, the acceleration structures and the vertex connectivity.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "assets/asset_key.h"
#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/rendering_scene.h"
#include "shaders/shared/deformation_shared.h"

namespace vorn {

namespace {

// Byte sizes of one record of each scene buffer, shared by the upload, the range check and the
// structure builds.
constexpr uint64_t kVertexSize = sizeof(Vertex);
constexpr uint64_t kIndexSize = 4;
constexpr uint64_t kInstanceSize = sizeof(GPUInstance);
constexpr uint64_t kEntitySize = sizeof(GPUEntity);
constexpr uint64_t kMaterialSize = sizeof(GPUMaterial);
// A vertex's gpu::kConnectivitySlots slots of 4 bytes each, where its triangles are listed.
constexpr uint64_t kConnectivitySize = gpu::kConnectivitySlots * 4;
// The bytes of one meshlet's indices; a meshlet index times this is its byte offset in the meshlet
// buffer.
constexpr uint64_t kMeshletBytes = gpu::kGpuMeshletIndices * kIndexSize;

// A device-local buffer of count records, never of no bytes: an empty list
// gets one zeroed record.
GraphicsBuffer* record_buffer(GraphicsDevice* device, uint32_t count, uint64_t stride, EBufferFlags flags, const char* name) {
    // With count 0 and a stride of 16 the buffer still takes 16 bytes.
    return create_buffer(device, std::max<uint64_t>(count, 1) * stride, uint32_t(stride), EBufferUsage::DeviceLocal, flags, name);
}

// The highest vertex a structure over a run of blocks may use: its indices
// are global, so the run's start counts.
uint32_t max_vertex(uint32_t firstBlock, uint32_t vertexCount) {
    // With 128-vertex blocks, firstBlock 3 and 100 vertices give 3 * 128 + 99 = 483; a vertex
    // count of 0 counts as 1, so the result never drops below the run's first vertex.
    return firstBlock * gpu::kGpuVertexBlock + std::max(vertexCount, 1u) - 1;
}

}  // namespace

// Only the first failure of an upload is kept, so later messages never overwrite the cause;
// returning false lets callers write return missing(...).
bool RenderingScene::missing(const char* format, ...) {
    if (mMissing[0] != '\0') return false;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the message to the 192-byte field, terminator included.
    std::vsnprintf(mMissing, sizeof mMissing, format, args);
    va_end(args);
    return false;
}

namespace {

// Closes, submits and waits for the recording: false when any of it did not
// run (a command skipped for what could not be made, a recording or
// submission that failed).
bool run_recording(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // Read before closing, since it reflects what was recorded so far.
    const bool recorded = !cmdb_skipped_commands(commandBuffer);
    cmdb_close(commandBuffer);
    // The submission is made even when commands were skipped, so whatever was recorded still runs
    // and the wait still happens before the result is returned.
    return submit_and_wait(queue, commandBuffer) && recorded;
}

}  // namespace

// The steps run in order, each submitted and waited for: lights, cameras, splats and light field;
// the eight scene buffers and their copies; the acceleration structures; connectivity; textures.
// The first failure ends the upload with missing() naming it.
bool RenderingScene::upload(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // Cleared so missing() records this upload's first failure, not a previous one's.
    mMissing[0] = '\0';
    if (mVertexBuffer != nullptr) {
        VORN_ASSERT_FAIL("RenderingScene::build: The rendering scene was rebuild with pre-existing data.");
        // What this upload makes again would otherwise be left behind.
        release_scene_buffers();
    }
    cmdb_reset(commandBuffer);
    mLights.upload(commandBuffer);
    mCameras.upload_all(commandBuffer);
    mSplats.upload(commandBuffer);
    mLightField.upload(commandBuffer);
    const bool uploaded = run_recording(queue, commandBuffer);
    // A component's own missing buffer names the cause more precisely than the submission failure,
    // so it is reported first.
    for (const char* what : {mLights.missing_buffer(), mCameras.missing_buffer(), mSplats.missing_buffer(), mLightField.missing_buffer()})
        if (what != nullptr) return missing("%s", what);
    if (!uploaded) return missing("the upload of the scene's lights, cameras, splats and light field");

    // Without entities no scene buffers or structures are made; mVertexBuffer stays null, so
    // deforms() is false and build_connectivity records nothing.
    if (!mEntities.empty()) {
        const uint32_t v = mVertices.size(), m = mMeshlets.size(), i = mInstances.size(), e = mEntities.size(), t = mMaterials.size();
        const uint64_t vertexBytes = v * kVertexSize, meshletBytes = m * kIndexSize, instanceBytes = i * kInstanceSize;
        const uint64_t entityBytes = e * kEntitySize, materialBytes = t * kMaterialSize;
        struct Made {
            GraphicsBuffer*& buffer;
            const char* what;
        };
        // Each entry both stores the new buffer in its member and binds a reference to it, so all
        // eight are created before any is checked and those made stay in their members for
        // release_scene_buffers. The upload buffer's size is the sum of the region bytes plus the
        // connectivity bytes; the per-frame material and entity uploads reuse its start.
        const Made made[] = {
            {mUploadBuffer = create_buffer(mDevice, vertexBytes + meshletBytes + instanceBytes + entityBytes + materialBytes + v * kConnectivitySize,
                                           4, EBufferUsage::Upload, EBufferFlags::None, "Upload Buffer"),
             "the scene's upload buffer"},
            {mVertexBuffer = record_buffer(mDevice, v, kVertexSize, EBufferFlags::VertexBuffer | EBufferFlags::AccelerationStructureInput,
                                           "Vertices"),
             "the vertex buffer"},
            {mMeshletBuffer = record_buffer(mDevice, m, kIndexSize, EBufferFlags::IndexBuffer | EBufferFlags::AccelerationStructureInput,
                                            "Meshlets"),
             "the meshlet buffer"},
            {mConnectivityBuffer = record_buffer(mDevice, v, kConnectivitySize, EBufferFlags::None, "Connectivity"),
             "the vertex connectivity buffer"},
            {mInstanceBuffer = record_buffer(mDevice, i, kInstanceSize, EBufferFlags::None, "Instances"), "the meshlet instance buffer"},
            {mEntityBuffer = record_buffer(mDevice, e, kEntitySize, EBufferFlags::None, "Entities"), "the entity buffer"},
            {mMaterialBuffer = record_buffer(mDevice, t, kMaterialSize, EBufferFlags::None, "Materials"), "the material buffer"},
            {mFaceCounterBuffer = record_buffer(mDevice, v, kIndexSize, EBufferFlags::None, "Face Counters"), "the face counter buffer"},
        };
        // The first null buffer in this list's order is the one named.
        for (const Made& buffer : made)
            if (buffer.buffer == nullptr) return missing("%s", buffer.what);

        struct Region {
            const void* data;
            uint64_t bytes;
            GraphicsBuffer* destination;
        };
        // The regions lie back to back in the upload buffer in this order: vertices at 0, meshlets
        // at vertexBytes, instances at vertexBytes + meshletBytes, and so on; 384 meshlet indices,
        // for example, take 1536 bytes.
        const Region regions[] = {{mVertices.data(), vertexBytes, mVertexBuffer},
                                  {mMeshlets.data(), meshletBytes, mMeshletBuffer},
                                  {mInstances.data(), instanceBytes, mInstanceBuffer},
                                  {mEntities.data(), entityBytes, mEntityBuffer},
                                  {mMaterials.data(), materialBytes, mMaterialBuffer}};
        uint8_t* mapped = static_cast<uint8_t*>(map_buffer(mUploadBuffer));
        if (mapped == nullptr) return missing("the scene's upload buffer");
        uint64_t offset = 0;
        for (const Region& region : regions) {
            // An empty region copies nothing and advances the offset by zero, so the offsets here
            // match those of the copy loop below.
            if (region.bytes > 0) std::memcpy(mapped + offset, region.data, region.bytes);
            offset += region.bytes;
        }
        unmap_buffer(mUploadBuffer);
        cmdb_reset(commandBuffer);
        offset = 0;
        for (const Region& region : regions) {
            // Each region lands at the start of its own buffer.
            if (region.bytes > 0) cmdb_copy_buffer(commandBuffer, mUploadBuffer, offset, region.destination, 0, region.bytes);
            offset += region.bytes;
        }
        // The wait here means the vertex and meshlet buffers hold their data before the structures
        // are built from them.
        if (!run_recording(queue, commandBuffer)) return missing("the upload of the scene's vertices, meshlets and records");
        if (!build_acceleration_structures(queue, commandBuffer)) return false;
    }

    // The connectivity pass binds the scene's buffers whole: a scene one of
    // whose buffers no binding covers is refused by its caller before any
    // pass reads it.
    uint64_t bytes = 0;
    // When a buffer exceeds one binding the connectivity pass is skipped rather than recorded, and
    // the caller refuses the scene through the same check.
    if (buffer_past_storage_range(bytes) == nullptr) {
        cmdb_reset(commandBuffer);
        build_connectivity(commandBuffer);
        if (!run_recording(queue, commandBuffer)) return missing("the scene's vertex connectivity");
    }
    // Textures come last; a texture the device could not make shows its placeholder, and only
    // missing_object() ends the upload.
    mTextures.upload(queue, commandBuffer);
    if (const char* what = mTextures.missing_object()) return missing("%s", what);
    return true;
}

// With 64 triangle slots per meshlet and eight words per slot, each meshlet instance takes 64 * 8
// * 4 = 2048 bytes; 1000 instances take 2,048,000 bytes.
uint64_t RenderingScene::deformation_bytes() const {
    return uint64_t(gpu::kGpuMeshletTriangles) * gpu::kDeformationWords * 4 * mInstances.size();
}

const char* RenderingScene::buffer_past_storage_range(uint64_t& outBytes) const {
    const uint64_t range = get_device_limits(mDevice).maxStorageBufferRange;
    bool deformables = false;
    // The deformation data counts only when some deformable entity has meshlets; this is read from
    // the built entities, since mHasDeformables is set only when the structures are built.
    for (const GPUEntity& entity : mEntities) deformables = deformables || (entity.deformable != 0 && entity.meshletCount > 0);
    // As the upload makes them: an empty list keeps one record.
    const auto records = [](uint64_t count, uint64_t stride) { return std::max<uint64_t>(count, 1) * stride; };
    const struct {
        const char* what;
        uint64_t bytes;
    } buffers[] = {
        {"vertices", records(mVertices.size(), kVertexSize)},
        {"meshlet indices", records(mMeshlets.size(), kIndexSize)},
        {"vertex connectivity", records(mVertices.size(), kConnectivitySize)},
        {"meshlet instances", records(mInstances.size(), kInstanceSize)},
        {"entities", records(mEntities.size(), kEntitySize)},
        {"materials", records(mMaterials.size(), kMaterialSize)},
        {"deformation data", deformables ? deformation_bytes() : 0},
        {"lights", get_buffer_size(mLights.light_buffer())},
        {"environment lights", get_buffer_size(mLights.env_light_buffer())},
        {"Gaussian splats", get_buffer_size(mSplats.splat_buffer())},
        {"splat chunks", get_buffer_size(mSplats.chunk_buffer())},
        {"light-field nodes", get_buffer_size(mLightField.node_buffer())},
        {"light-field voxels", get_buffer_size(mLightField.voxel_buffer())},
        {"environment importance tables", get_buffer_size(mTextures.cdf_buffer())},
    };
    // The first entry over the range is returned, so the list's order decides which buffer is
    // named when several are too large.
    for (const auto& buffer : buffers) {
        if (buffer.bytes <= range) continue;
        outBytes = buffer.bytes;
        return buffer.what;
    }
    return nullptr;
}

bool RenderingScene::structures_fit_device(char* message, uint32_t size) const {
    // A device without ray tracing builds no structures, so it has no limit to check.
    if (!has_device_capabilities(mDevice, EDeviceCapability::RayTracing)) return true;
    const uint64_t most = get_device_limits(mDevice).maxAccelerationStructurePrimitives;
    // Fills the message and returns false, so each refusal below is a single return.
    const auto refuse = [&](const char* what, uint64_t slots) {
        std::snprintf(message, size,
                      "The scene's %s takes %llu triangle slots, more than one bottom-level acceleration structure of the device "
                      "holds (maxPrimitiveCount %llu)",
                      what, (unsigned long long)slots, (unsigned long long)most);
        return false;
    };
    char what[256];
    for (const auto& pair : mMeshes) {
        const MeshEntry& entry = pair.value;
        // A mesh of 100 meshlets takes 100 * 64 = 6400 triangle slots, the count its bottom level
        // is created with.
        const uint64_t slots = uint64_t(entry.meshletCount) * gpu::kGpuMeshletTriangles;
        // Meshes without vertices are skipped, as build_acceleration_structures skips them and
        // gives them no structure.
        if (entry.vertexCount == 0 || slots <= most) continue;
        std::snprintf(what, sizeof what, "mesh %s", parse_asset_key(entry.mesh).name);
        return refuse(what, slots);
    }
    for (uint32_t i = 0; i < mEntities.size(); ++i) {
        const GPUEntity& entity = mEntities[i];
        const uint64_t slots = uint64_t(entity.meshletCount) * gpu::kGpuMeshletTriangles;
        if (entity.deformable == 0 || slots <= most) continue;
        std::snprintf(what, sizeof what, "deformable mesh %u", i);
        return refuse(what, slots);
    }
    return true;
}

bool RenderingScene::build_acceleration_structures(CommandQueue* queue, CommandBuffer* commandBuffer) {
    if (mVertexBuffer == nullptr || mMeshletBuffer == nullptr) return missing("the vertex buffer");
    for (auto& pair : mMeshes) {
        MeshEntry& entry = pair.value;
        if (entry.meshletCount == 0 || entry.vertexCount == 0) continue;
        // One static structure per distinct mesh, shared by every entity that uses it; its indices
        // start at firstMeshlet * kMeshletBytes in the meshlet buffer, so meshlet 10 starts 10
        // meshlets' worth of indices in.
        entry.blas = mAccelerationStructures.create_blas(mVertexBuffer, max_vertex(entry.firstBlock, entry.vertexCount), mMeshletBuffer,
                                                         entry.meshletCount * gpu::kGpuMeshletTriangles,
                                                         uint32_t(entry.firstMeshlet * kMeshletBytes));
        // A mesh without its structure would be left out of every shadow and path.
        if (entry.blas < 0) return missing("the bottom-level acceleration structure of the mesh %s", parse_asset_key(entry.mesh).name);
    }
    // One instance slot per entity, so top-level instance i is entity i.
    const int32_t top = mAccelerationStructures.create_tlas(mEntities.size());
    if (top < 0) return missing("the top-level acceleration structure");
    // The refit always writes top level 0, so any other index would leave the refit writing the
    // wrong structure.
    if (top != 0) {
        VORN_ASSERT_FAIL("RenderingScene: Already allocated TLAS, shouldn't happen.");
        return missing("the top-level acceleration structure");
    }
    for (uint32_t i = 0; i < mEntities.size(); ++i) {
        const GPUEntity& entity = mEntities[i];
        int32_t blas = -1;
        // Each deformable entity gets a structure of its own over its reserved vertices, marked
        // dynamic so every refit rebuilds it; its meshlets start where its first meshlet
        // instance's meshlet does.
        if (entity.deformable != 0) {
            if (entity.meshletCount > 0 && entity.firstInstance < mInstances.size()) {
                blas = mAccelerationStructures.create_blas(mVertexBuffer, max_vertex(entity.firstBlock, entity.geometry[0]), mMeshletBuffer,
                                                           entity.meshletCount * gpu::kGpuMeshletTriangles,
                                                           uint32_t(mInstances[entity.firstInstance].meshlet * kMeshletBytes));
                if (blas < 0) return missing("the bottom-level acceleration structure of deformable mesh %u", i);
                mAccelerationStructures.set_blas_dynamic(uint32_t(blas), true);
                // Set only here, once a deformable entity's structure exists; deforms() depends on
                // it.
                mHasDeformables = 1;
            }
        } else if (const MeshEntry* entry = mMeshes.find_value(entity.get_mesh())) {
            blas = entry->blas;
        }
        // Without a structure the instance stays zero: inactive, hit by no ray.
        if (blas >= 0) mAccelerationStructures.bind_instance(uint32_t(top), i, uint32_t(blas));
        // Set for unbound instances too, keeping every slot's transform in step with its entity.
        mAccelerationStructures.set_instance_transform(uint32_t(top), i, entity.world);
    }
    // A build over instances that never landed would read whatever the
    // upload buffer held: addresses of no structure.
    if (!mAccelerationStructures.upload_instances(uint32_t(top)))
        return missing("the instances of the top-level acceleration structure");
    // Every instance has just been written, so nothing is left for the refit to retry.
    mInstancesPending = false;
    cmdb_reset(commandBuffer);
    // The first build makes every bottom level, static ones included, and then the top level over
    // them.
    mAccelerationStructures.build(commandBuffer, kBuildAllBlas | kBuildTlas);
    if (!run_recording(queue, commandBuffer)) return missing("the scene's acceleration structures");
    return true;
}

void RenderingScene::build_connectivity(CommandBuffer* commandBuffer) {
    // Nothing is recorded for a scene without vertices, before the upload made the buffers, or
    // when either connectivity shader is unusable.
    if (mVertices.empty() || mConnectivityBuffer == nullptr || mFaceCounterBuffer == nullptr) return;
    if (!is_compute_shader_usable(mConnectivityClear) || !is_compute_shader_usable(mConnectivityBuild)) return;
    const float4 colour = {0.2f, 0.6f, 0.2f, 1.0f};
    cmdb_begin_marker(commandBuffer, "Build Connectivity", &colour);
    cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityClear, "_ConnectivityBufferRW", mConnectivityBuffer);
    cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityClear, "_FaceCounterBufferRW", mFaceCounterBuffer);
    // One thread per vertex, in groups of kConnectivityClearGroup.
    cmdb_dispatch(commandBuffer, mConnectivityClear, dispatch_groups(mConnectivityClear, mVertices.size(), gpu::kConnectivityClearGroup), 1,
                  1, true);
    // The build reads back what the clear wrote, in both buffers.
    cmdb_buffer_barrier(commandBuffer, mFaceCounterBuffer);
    cmdb_buffer_barrier(commandBuffer, mConnectivityBuffer);
    // Only deformable entities with meshlets list their triangles; the barriers after each
    // dispatch order it before the next entity's dispatch writes the same two buffers.
    for (const GPUEntity& entity : mEntities) {
        if (entity.deformable == 0 || entity.meshletCount == 0) continue;
        const gpu::ConnectivityBuildConstants constants = {entity.firstInstance, entity.meshletCount};
        cmdb_set_compute_shader_push_constants(commandBuffer, mConnectivityBuild, &constants, sizeof constants);
        cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityBuild, "_FaceCounterBufferRW", mFaceCounterBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityBuild, "_MeshletBuffer", mMeshletBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityBuild, "_InstanceBuffer", mInstanceBuffer);
        cmdb_set_compute_shader_buffer(commandBuffer, mConnectivityBuild, "_ConnectivityBufferRW", mConnectivityBuffer);
        // One group per meshlet of the entity, starting at its first meshlet instance.
        cmdb_dispatch(commandBuffer, mConnectivityBuild, dispatch_groups(mConnectivityBuild, entity.meshletCount, 1), 1, 1, true);
        cmdb_buffer_barrier(commandBuffer, mConnectivityBuffer);
        cmdb_buffer_barrier(commandBuffer, mFaceCounterBuffer);
    }
    cmdb_end_marker(commandBuffer);
}

void RenderingScene::refit_acceleration_structures(CommandBuffer* commandBuffer) {
    // Poses whose instances could not be written by the update are tried
    // again here; still unwritten, the frame would trace the last poses.
    if (mInstancesPending && mAccelerationStructures.tlas_count() > 0) {
        // Top level 0, the only one the upload makes; the flag stays set until an upload succeeds.
        mInstancesPending = !mAccelerationStructures.upload_instances(0);
        if (mInstancesPending) cmdb_report_missing(commandBuffer, "the moved instances of the top-level acceleration structure");
    }
    // Built every call, also when the retry failed, so the dynamic bottom levels follow the new
    // vertices.
    mAccelerationStructures.build(commandBuffer, kBuildDynamicBlas | kBuildTlas);
}

void RenderingScene::upload_lights_and_materials(CommandBuffer* commandBuffer) {
    mLights.upload(commandBuffer);
    // The materials are written at offset 0 of the upload buffer, over the first load's data,
    // which was already copied and waited for.
    if (mMaterials.empty() || mUploadBuffer == nullptr || mMaterialBuffer == nullptr) return;
    const uint64_t bytes = mMaterials.size() * kMaterialSize;
    if (!set_buffer_data(mUploadBuffer, mMaterials.data(), bytes, 0)) {
        cmdb_report_missing(commandBuffer, "the materials' upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mUploadBuffer, 0, mMaterialBuffer, 0, bytes);
}

void RenderingScene::upload_entities(CommandBuffer* commandBuffer) {
    // With no upload buffer or entity buffer (before the upload, or for an empty scene) nothing is
    // recorded.
    if (mEntities.empty() || mUploadBuffer == nullptr || mEntityBuffer == nullptr) return;
    // After the materials, which share the upload buffer in the same frame.
    const uint64_t offset = mMaterials.size() * kMaterialSize;
    const uint64_t bytes = mEntities.size() * kEntitySize;
    // On failure the frame reports the upload as missing on the command buffer and records no
    // copy, so the entity buffer keeps its previous contents.
    if (!set_buffer_data(mUploadBuffer, mEntities.data(), bytes, offset)) {
        cmdb_report_missing(commandBuffer, "the instances' upload");
        return;
    }
    cmdb_copy_buffer(commandBuffer, mUploadBuffer, offset, mEntityBuffer, 0, bytes);
}

}  // namespace vorn
