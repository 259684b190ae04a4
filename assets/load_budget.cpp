/*
 * Derives per-load ceilings from the device's limits and the host's memory share, and provides the
 * LoadBudget that refuses a load once any count would pass its ceiling. ScopedLoadBudget nests per
 * thread. The outermost scope on a thread owns a budget built from the asset database's ceilings;
 * inner scopes share it through a thread-local pointer and restore the outer scope when they end.
 * The first refusal makes every later take fail. The budget also holds up to kMostKept opaque
 * states and releases them when destroyed.
 */
#include "assets/load_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/asset_db.h"
#include "assets/gaussian_splat.h"
#include "assets/mesh_asset.h"
#include "core/log.h"
#include "core/machine_memory.h"
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Load Budget";

// This is the innermost open budget of this thread, or null outside any ScopedLoadBudget.
thread_local LoadBudget* tOpen = nullptr;

struct CountText {
    const char* noun;
    const char* bound;  // what the ceiling is
};

// The table is indexed by uint32_t of an ELoadCount, so its order must follow that enum's.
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
    // Without a database instance, default DeviceLimits supply the ceilings.
    if (AssetDB::has_instance()) return AssetDB::get_instance()->load_ceilings();
    return load_ceilings_for(DeviceLimits{});
}

// The variable's text last reported as no size: reported once, not at every
// set of ceilings made from it.
char gReportedSetting[64] = "";

void report_unreadable_setting(const char* text) {
    // The text is compared with the last one stored (up to 63 characters), so the same value warns
    // once and a different value warns again and replaces it.
    if (std::strncmp(gReportedSetting, text, sizeof gReportedSetting - 1) == 0) return;
    std::snprintf(gReportedSetting, sizeof gReportedSetting, "%s", text);
    VORN_LOG_WARNING(kTag, "%s=%.32s is no size (bytes, or a number with K, M or G); a load may hold half of the memory the "
                           "process may use, as without it.",
                     kLoadMemoryLimitVariable, text);
}

// The refusal's words for bytes the host's share bounds, into text.
template <size_t N>
void host_bound_text(const HostLoadShare& host, char (&text)[N]) {
    // There are three wordings: one for an explicit setting, one for a known process room, and a
    // bare one when neither is known.
    if (host.setting[0] != '\0') {
        std::snprintf(text, N, "one load may hold in host memory, as %s=%s sets it (without it, half of the %llu bytes "
                               "the process may use, %s)",
                      kLoadMemoryLimitVariable, host.setting, (unsigned long long)host.room, host.roomBound);
    } else if (host.room != 0) {
        std::snprintf(text, N, "one load may hold in host memory, half of the %llu bytes the process may use (%s); %s "
                               "sets another bound",
                      (unsigned long long)host.room, host.roomBound, kLoadMemoryLimitVariable);
    } else {
        std::snprintf(text, N, "one load may hold in host memory");
    }
}

}  // namespace

bool parse_memory_size(const char* text, uint64_t* bytes) {
    // Only a leading digit starts a size, so signs, spaces and an empty string are refused.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    uint64_t value = 0;
    const char* at = text;
    for (; *at >= '0' && *at <= '9'; ++at) {
        // This checks for overflow before multiplying: the value may be at most (max - digit) /
        // 10.
        if (value > (UINT64_MAX - uint64_t(*at - '0')) / 10) return false;
        value = value * 10 + uint64_t(*at - '0');
    }
    uint32_t shift = 0;
    switch (*at) {
        case 'k': case 'K': shift = 10, ++at; break;
        case 'm': case 'M': shift = 20, ++at; break;
        case 'g': case 'G': shift = 30, ++at; break;
        default: break;
    }
    // Trailing text, zero, and a shift that would lose bits are all refused. For example, "4G"
    // gives 4 << 30 = 4294967296 bytes, but "4GB" is refused.
    if (*at != '\0' || value == 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

HostLoadShare host_load_share() {
    HostLoadShare share;
    const MemoryRoom room = process_memory_room();
    share.room = room.bytes;
    share.roomBound = room.bound;
    // The share is half the room, or the fixed fallback when the room comes back as 0.
    share.bytes = room.bytes != 0 ? room.bytes / 2 : kFallbackLoadHostBytes;
    const char* setting = std::getenv(kLoadMemoryLimitVariable);
    if (setting == nullptr || setting[0] == '\0') return share;
    uint64_t bytes = 0;
    // A setting too long to copy whole is treated as unreadable, so refusal texts never quote a
    // cut-off value.
    if (!parse_memory_size(setting, &bytes) || std::strlen(setting) >= sizeof share.setting) {
        report_unreadable_setting(setting);
        return share;
    }
    share.bytes = bytes;
    std::snprintf(share.setting, sizeof share.setting, "%s", setting);
    return share;
}

LoadCeilings load_ceilings_for(const DeviceLimits& limits, const HostLoadShare& host) {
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
    // The splats of a scene are one buffer, one allocation and one binding.
    const uint64_t splatBuffer = std::min({range, limits.maxMemoryAllocationSize, limits.maxBufferSize});
    ceilings[ELoadCount::Splats] = std::min<uint64_t>(splatBuffer / sizeof(GaussianSplat), kMaxBufferSplats);
    // Every device has a device-local heap; a report of none bounds nothing.
    ceilings.host = host;
    ceilings[ELoadCount::Bytes] = host.bytes;
    // The device-local heap caps the byte ceiling too; at refusal, the smaller bound is the one
    // named.
    if (limits.maxDeviceLocalHeapSize != 0) ceilings[ELoadCount::Bytes] = std::min(host.bytes, limits.maxDeviceLocalHeapSize);
    // Keyframe transforms share the byte ceiling, counted in units of one transform's size.
    ceilings[ELoadCount::Keyframes] = ceilings[ELoadCount::Bytes] / kKeyframeTransformBytes;
    ceilings[ELoadCount::EnvironmentTexels] = limits.cpuDevice ? kMaxLoadEnvironmentTexelsOnCpu : kMaxLoadEnvironmentTexels;
    ceilings.deviceMemoryOnHost = limits.cpuDevice;
    return ceilings;
}

bool LoadBudget::take_with_peak(ELoadCount what, uint64_t kept, uint64_t peak, const char* file) {
    if (!take_counted(what, kept, peak, file)) return false;
    // Only the byte count records the largest single kept amount.
    if (what == ELoadCount::Bytes) mLargestKept = std::max(mLargestKept, kept);
    return true;
}

bool LoadBudget::take_for_a_while(ELoadCount what, uint64_t kept, uint64_t peak, const char* file) {
    return take_counted(what, kept, peak, file);
}

bool LoadBudget::take_counted(ELoadCount what, uint64_t kept, uint64_t peak, const char* file) {
    if (mRefused) return false;
    uint64_t& total = mTotals[uint32_t(what)];
    const uint64_t most = mCeilings[what];
    // need is the larger of what stays and what is held briefly, so a peak above the ceiling is
    // refused even when kept is small.
    const uint64_t need = std::max(kept, peak);
    // The test is written as a subtraction so it cannot overflow. With most 100, total 70, kept 20
    // and peak 40, 60 < 70 refuses, even though 90 would be kept.
    if (need <= most && total <= most - need) {
        // Only kept is added; the peak is checked but never held.
        total += kept;
        return true;
    }
    // After this, every later take on this budget fails without logging.
    mRefused = true;
    const CountText& text = kCountTexts[uint32_t(what)];
    char bound[320];
    // A bytes refusal names the device heap when that heap set a ceiling below the host share;
    // otherwise it names the host share.
    if (what != ELoadCount::Bytes)
        std::snprintf(bound, sizeof bound, "%s", text.bound);
    else if (most < mCeilings.host.bytes)
        std::snprintf(bound, sizeof bound, "%s", kDeviceHeapBound);
    else
        host_bound_text(mCeilings.host, bound);
    VORN_LOG_ERROR(kTag, "Load of %s refused: it would make more than %llu %s, the most %s.", file != nullptr ? file : "?",
                   (unsigned long long)most, text.noun, bound);
    return false;
}

LoadBudget::~LoadBudget() {
    // States are released in the reverse order of keep.
    for (uint32_t i = mKeptCount; i > 0; --i) mKept[i - 1].release(mKept[i - 1].state);
}

bool LoadBudget::keep(const void* kind, void* state, void (*release)(void*)) {
    // When the table is full, the state is released at once, so the caller gives up ownership
    // either way.
    if (mKeptCount == kMostKept) {
        release(state);
        return false;
    }
    mKept[mKeptCount++] = {kind, state, release};
    return true;
}

void* LoadBudget::kept(const void* kind) const {
    for (uint32_t i = 0; i < mKeptCount; ++i)
        if (mKept[i].kind == kind) return mKept[i].state;
    return nullptr;
}

void LoadBudget::give_back(ELoadCount what, uint64_t count) {
    uint64_t& total = mTotals[uint32_t(what)];
    // Giving back more than was taken leaves 0 instead of wrapping.
    total -= std::min(total, count);
}

// Only the outermost scope reads the database's ceilings; an inner scope builds an unused default
// and points at the outer budget.
ScopedLoadBudget::ScopedLoadBudget() : mOwn(tOpen == nullptr ? database_ceilings() : LoadCeilings{}), mOuter(tOpen) {
    mBudget = mOuter != nullptr ? mOuter : &mOwn;
    tOpen = mBudget;
}

// Scopes must end in the reverse order of their construction for the thread's pointer to come back
// right.
ScopedLoadBudget::~ScopedLoadBudget() { tOpen = mOuter; }

}  // namespace vorn
