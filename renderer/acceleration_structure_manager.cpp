/*
 * Owns the device's bottom- and top-level ray-tracing structures and hands out their positions in
 * mBlas and mTlas as integer ids. Methods that take an id resolve it through get_blas or get_tlas
 * and do nothing on a null result. A subset of BLAS handles marked dynamic is kept in mDynamic,
 * with mDynamicMap mapping each handle to its position there for constant-time removal. build
 * records batch builds into a command buffer. clear destroys every structure and invalidates all
 * ids; shutdown also releases the dynamic storage and drops the device.
 */
#include "renderer/acceleration_structure_manager.h"

#include "gfx/graphics_api.h"

namespace vorn {

namespace {
// The GPUVertex stride; its position is the first float3.
constexpr uint32_t kVertexStride = 48;
}  // namespace

// The id is the index of the new entry, so the third BLAS created returns 2. On failure nothing is
// stored and -1 is returned. The 0 and kVertexStride arguments describe where each position sits
// within the vertex buffer.
int32_t AccelerationStructureManager::create_blas(GraphicsBuffer* vertices, uint32_t maxVertex, GraphicsBuffer* indices,
                                                  uint32_t triangleCount, uint32_t indexOffset) {
    BLAS* blas = vorn::create_blas(mDevice, vertices, maxVertex, 0, indices, triangleCount, indexOffset, kVertexStride);
    if (!VORN_ASSERT_MSG(blas != nullptr, "AccelerationStructureManager: A bottom-level structure could not be created."))
        return -1;
    mBlas.push_back(blas);
    return int32_t(mBlas.size()) - 1;
}

int32_t AccelerationStructureManager::create_tlas(uint32_t instanceCount) {
    TLAS* tlas = vorn::create_tlas(mDevice, instanceCount);
    if (!VORN_ASSERT_MSG(tlas != nullptr, "AccelerationStructureManager: A top-level structure could not be created.")) return -1;
    mTlas.push_back(tlas);
    return int32_t(mTlas.size()) - 1;
}

void AccelerationStructureManager::bind_instance(uint32_t tlas, uint32_t instance, uint32_t blas) {
    TLAS* top = get_tlas(tlas);
    BLAS* bottom = get_blas(blas);
    if (top != nullptr && bottom != nullptr) set_tlas_instance_blas(top, instance, bottom);
}

void AccelerationStructureManager::set_instance_transform(uint32_t tlas, uint32_t instance, const float4x4& transform) {
    if (TLAS* top = get_tlas(tlas)) set_tlas_instance_transform(top, instance, &transform);
}

// Returns false both for an unknown id and when the upload itself fails.
bool AccelerationStructureManager::upload_instances(uint32_t tlas) {
    TLAS* top = get_tlas(tlas);
    return top != nullptr && upload_tlas_instances(top);
}

void AccelerationStructureManager::set_blas_dynamic(uint32_t blas, bool dynamic) {
    BLAS* handle = get_blas(blas);
    if (handle == nullptr) return;
    // Marking an already-dynamic handle, or unmarking one that is not dynamic, returns without any
    // change, so both directions can be called repeatedly.
    const uint32_t* position = mDynamicMap.find_value(handle);
    if (dynamic) {
        if (position != nullptr) return;
        mDynamic.push_back(handle);
        if (uint32_t* slot = mDynamicMap.find_or_insert(handle)) *slot = mDynamic.size() - 1;
        return;
    }
    if (position == nullptr) return;
    if (!VORN_ASSERT_TEXT(mDynamic.size() > 0, "mSize > 0")) return;
    // The last element fills the hole.
    const uint32_t hole = *position;
    BLAS* last = mDynamic[mDynamic.size() - 1];
    mDynamic[hole] = last;
    if (uint32_t* moved = mDynamicMap.find_value(last)) *moved = hole;
    mDynamic.resize(mDynamic.size() - 1);
    mDynamicMap.erase(handle);
}

void AccelerationStructureManager::build(CommandBuffer* commandBuffer, uint32_t flags) {
    // With both kBuildAllBlas and kBuildDynamicBlas set, only the full batch is built, since it
    // already contains every dynamic BLAS. The TLAS batch is recorded after the BLAS batch, in the
    // same command buffer.
    if ((flags & kBuildAllBlas) != 0 && !mBlas.empty())
        cmdb_build_blas_batch(commandBuffer, mBlas.data(), mBlas.size());
    else if ((flags & kBuildDynamicBlas) != 0 && !mDynamic.empty())
        cmdb_build_blas_batch(commandBuffer, mDynamic.data(), mDynamic.size());
    if ((flags & kBuildTlas) != 0 && !mTlas.empty()) cmdb_build_tlas_batch(commandBuffer, mTlas.data(), mTlas.size());
}

void AccelerationStructureManager::clear() {
    // The dynamic list and map are emptied first, because they hold handles that are destroyed
    // just below. They keep their storage for reuse, while mBlas and mTlas are deallocated.
    mDynamic.clear();
    mDynamicMap.clear();
    for (BLAS* blas : mBlas) destroy_blas(blas);
    for (TLAS* tlas : mTlas) destroy_tlas(tlas);
    mBlas.deallocate();
    mTlas.deallocate();
}

void AccelerationStructureManager::shutdown() {
    clear();
    mDynamic.deallocate();
    mDynamicMap.deallocate();
    mDevice = nullptr;
}

}  // namespace vorn
