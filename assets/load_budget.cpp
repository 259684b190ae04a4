#include "assets/load_budget.h"

#include <algorithm>

#include "assets/asset_db.h"
#include "assets/gaussian_splat.h"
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
    {"Gaussian splats", "one splat buffer of the device holds"},
    {"bytes of decoded content (images, splats, parsed files)", "one load may hold in host memory"},
    {"environment-map texels (radiance maps of 64 x 64 texels at least)", "the device convolves in one load"},
};

constexpr const char* kDeviceHeapBound = "the device's largest device-local heap holds";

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
    // The splats of a scene are one buffer, one allocation and one binding.
    const uint64_t splatBuffer = std::min({range, limits.maxMemoryAllocationSize, limits.maxBufferSize});
    ceilings[ELoadCount::Splats] = std::min<uint64_t>(splatBuffer / sizeof(GaussianSplat), kMaxBufferSplats);
    // Every device has a device-local heap; a report of none bounds nothing.
    ceilings[ELoadCount::Bytes] = kMaxLoadHostBytes;
    if (limits.maxDeviceLocalHeapSize != 0) ceilings[ELoadCount::Bytes] = std::min(kMaxLoadHostBytes, limits.maxDeviceLocalHeapSize);
    ceilings[ELoadCount::EnvironmentTexels] = limits.cpuDevice ? kMaxLoadEnvironmentTexelsOnCpu : kMaxLoadEnvironmentTexels;
    return ceilings;
}

bool LoadBudget::take_with_peak(ELoadCount what, uint64_t kept, uint64_t peak, const char* file) {
    if (mRefused) return false;
    uint64_t& total = mTotals[uint32_t(what)];
    const uint64_t most = mCeilings[what];
    const uint64_t need = std::max(kept, peak);
    if (need <= most && total <= most - need) {
        total += kept;
        return true;
    }
    mRefused = true;
    const CountText& text = kCountTexts[uint32_t(what)];
    const bool byHeap = what == ELoadCount::Bytes && most < kMaxLoadHostBytes;
    VORN_LOG_ERROR(kTag, "Load of %s refused: it would make more than %llu %s, the most %s.", file != nullptr ? file : "?",
                   (unsigned long long)most, text.noun, byHeap ? kDeviceHeapBound : text.bound);
    return false;
}

void LoadBudget::give_back(ELoadCount what, uint64_t count) {
    uint64_t& total = mTotals[uint32_t(what)];
    total -= std::min(total, count);
}

ScopedLoadBudget::ScopedLoadBudget() : mOwn(tOpen == nullptr ? database_ceilings() : LoadCeilings{}), mOuter(tOpen) {
    mBudget = mOuter != nullptr ? mOuter : &mOwn;
    tOpen = mBudget;
}

ScopedLoadBudget::~ScopedLoadBudget() { tOpen = mOuter; }

}  // namespace vorn
