// What the upload of a built scene makes on the device, judged before it
// makes any of it against the memory the device has left: its heaps (the
// budget VK_EXT_memory_budget gives, where offered) and its memory
// allocations. A scene past either is refused whole, rather than loading
// with buffers the driver refused and drawing black.

#include <cinttypes>
#include <cstdio>

#include "gfx/graphics_api.h"
#include "renderer/rendering_scene.h"
#include "shaders/shared/deformation_shared.h"

namespace vorn {

namespace {

constexpr uint64_t kVertexStride = sizeof(Vertex);

// The bytes a buffer of count records takes (an empty list keeps one).
uint64_t records(uint64_t count, uint64_t stride) { return (count > 0 ? count : 1) * stride; }

// Memory of one kind and the heap it comes from.
struct HeapNeed {
    DeviceMemoryRoom room;
    uint64_t bytes = 0;
};

}  // namespace

RenderingScene::DeviceNeed RenderingScene::device_need() const {
    DeviceNeed need;
    const uint64_t v = mVertices.size(), m = mMeshlets.size(), i = mInstances.size(), e = mEntities.size(), t = mMaterials.size();
    if (e != 0) {
        const uint64_t vertexBytes = v * kVertexStride, meshletBytes = m * 4, instanceBytes = i * sizeof(GPUInstance);
        const uint64_t entityBytes = e * sizeof(GPUEntity), materialBytes = t * sizeof(GPUMaterial);
        const uint64_t connectivity = uint64_t(gpu::kConnectivitySlots) * 4;
        need.uploadBytes += vertexBytes + meshletBytes + instanceBytes + entityBytes + materialBytes + v * connectivity;
        need.deviceBytes += records(v, kVertexStride) + records(m, 4) + records(v, connectivity) + records(i, sizeof(GPUInstance)) +
                            records(e, sizeof(GPUEntity)) + records(t, sizeof(GPUMaterial)) + records(v, 4);
        need.allocations += 8;
        // Bottom levels share blocks of memory; the top level has buffers
        // of its own, its upload buffer among them.
        uint64_t structures = 0;
        for (const auto& pair : mMeshes) {
            const MeshEntry& entry = pair.value;
            if (entry.meshletCount == 0 || entry.vertexCount == 0) continue;
            structures += get_blas_memory_bytes(mDevice, entry.firstBlock * gpu::kGpuVertexBlock + entry.vertexCount,
                                                entry.meshletCount * gpu::kGpuMeshletTriangles, uint32_t(kVertexStride));
        }
        for (const GPUEntity& entity : mEntities)
            if (entity.deformable != 0 && entity.meshletCount > 0)
                structures += get_blas_memory_bytes(mDevice, entity.firstBlock * gpu::kGpuVertexBlock + entity.geometry[0],
                                                    entity.meshletCount * gpu::kGpuMeshletTriangles, uint32_t(kVertexStride));
        if (structures != 0) {
            const uint64_t blocks = (structures + kStructureBlockBytes - 1) / kStructureBlockBytes;
            need.deviceBytes += blocks * kStructureBlockBytes;
            need.allocations += uint32_t(blocks);
        }
        need.deviceBytes += get_tlas_memory_bytes(mDevice, uint32_t(e));
        need.uploadBytes += records(e, 64);
        need.allocations += 4;
    }
    // Lights and cameras: a buffer each, and their upload buffers of the same size.
    const uint64_t lightsAndCameras = records(mLights.lights().size(), sizeof(GPULight)) +
                                      records(mLights.env_lights().size(), sizeof(GPUEnvLight)) +
                                      records(mCameras.scene_camera_count() + 1, sizeof(GPUCamera));
    need.deviceBytes += lightsAndCameras;
    need.uploadBytes += lightsAndCameras;
    need.allocations += 5;
    const TextureManager::DeviceNeed textures = mTextures.device_need();
    need.deviceBytes += textures.deviceBytes;
    need.uploadBytes += textures.uploadBytes;
    need.allocations += textures.allocations;
    return need;
}

bool RenderingScene::fits_device_memory(char* message, uint32_t size, uint32_t frameAllocations) const {
    DeviceNeed need = device_need();
    need.allocations += frameAllocations;
    HeapNeed heaps[2] = {{get_device_memory_room(mDevice, EBufferUsage::DeviceLocal), need.deviceBytes},
                         {get_device_memory_room(mDevice, EBufferUsage::Upload), need.uploadBytes}};
    // Host-visible memory of the device-local heap (one heap for both, on
    // devices whose memory is the host's) counts against it once.
    if (heaps[1].room.heap == heaps[0].room.heap) {
        heaps[0].bytes += heaps[1].bytes;
        heaps[1].bytes = 0;
    }
    for (const HeapNeed& heap : heaps) {
        if (heap.bytes == 0 || heap.room.bound == 0 || heap.bytes <= heap.room.available) continue;
        std::snprintf(message, size,
                      "The scene needs %" PRIu64 " bytes of the device's memory heap %u, more than the %" PRIu64
                      " bytes left of its %s of %" PRIu64 " bytes (%" PRIu64 " in use)",
                      heap.bytes, heap.room.heap, heap.room.available, heap.room.budget ? "budget" : "size", heap.room.bound,
                      heap.room.used);
        return false;
    }
    const DeviceMemoryRoom& room = heaps[0].room;
    if (room.maxAllocations != 0 && need.allocations > room.allocations) {
        std::snprintf(message, size,
                      "The scene needs %u memory allocations, more than the %u the device has left of its maxMemoryAllocationCount of %u",
                      need.allocations, room.allocations, room.maxAllocations);
        return false;
    }
    return true;
}

}  // namespace vorn
