#include "assets/load_budget.h"

#include <algorithm>

#include "assets/asset_db.h"
#include "assets/mesh_asset.h"
#include "core/log.h"
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Load Budget";

thread_local LoadBudget* tOpen = nullptr;

struct CountText {
    const char* noun;
    const char* bound;  // what the ceiling is
};

constexpr CountText kCountTexts[kLoadCountKinds] = {
    {"instances", "the device's instance tables hold"},
    {"lights and environment maps", "a scene may hold"},
    {"cameras", "a scene may hold"},
    {"vertices", "the device's vertex buffer holds"},
    {"triangles", "the device's index buffer holds"},
    {"scene nodes (sub-scenes flattened, glTF nodes walked, USD prims composed)", "one load may walk"},
    {"animation keyframe transforms", "one load may hold"},
};

LoadCeilings database_ceilings() {
    if (AssetDB::has_instance()) return AssetDB::get_instance()->load_ceilings();
    return load_ceilings_for(DeviceLimits{});
}

}  // namespace

LoadCeilings load_ceilings_for(const DeviceLimits& limits) {
    const uint64_t range = limits.maxStorageBufferRange;
    // Every instance is one entity record and at least one meshlet instance.
    const uint64_t meshletIndexBytes = uint64_t(gpu::kGpuMeshletIndices) * 4 / gpu::kGpuMeshletTriangles;
    LoadCeilings ceilings;
    ceilings[ELoadCount::Instances] = std::min({range / sizeof(gpu::GPUEntity), range / sizeof(gpu::GPUInstance),
                                                uint64_t(limits.maxAccelerationStructureInstances)});
    ceilings[ELoadCount::Lights] = std::min(kMaxLoadLights, range / sizeof(gpu::GPULight));
    // The camera table also holds the main camera.
    ceilings[ELoadCount::Cameras] = std::min(kMaxLoadCameras, range / sizeof(gpu::GPUCamera) - 1);
    ceilings[ELoadCount::Vertices] = range / sizeof(Vertex);
    ceilings[ELoadCount::Triangles] = range / meshletIndexBytes;
    ceilings[ELoadCount::Nodes] = kMaxLoadNodes;
    ceilings[ELoadCount::Keyframes] = kMaxLoadKeyframes;
    return ceilings;
}

bool LoadBudget::take(ELoadCount what, uint64_t count, const char* file) {
    if (mRefused) return false;
    uint64_t& total = mTotals[uint32_t(what)];
    const uint64_t most = mCeilings[what];
    if (count <= most && total <= most - count) {
        total += count;
        return true;
    }
    mRefused = true;
    const CountText& text = kCountTexts[uint32_t(what)];
    VORN_LOG_ERROR(kTag, "Load of %s refused: it would make more than %llu %s, the most %s.", file != nullptr ? file : "?",
                   (unsigned long long)most, text.noun, text.bound);
    return false;
}

ScopedLoadBudget::ScopedLoadBudget() : mOwn(tOpen == nullptr ? database_ceilings() : LoadCeilings{}), mOuter(tOpen) {
    mBudget = mOuter != nullptr ? mOuter : &mOwn;
    tOpen = mBudget;
}

ScopedLoadBudget::~ScopedLoadBudget() { tOpen = mOuter; }

}  // namespace vorn
