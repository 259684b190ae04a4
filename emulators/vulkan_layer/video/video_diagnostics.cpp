#include "emulators/vulkan_layer/video/video_diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace vorn::vulkan_layer {

namespace {

// Old entries go first; a long-running process keeps the newest.
constexpr size_t kLogLimit = 4096;

std::atomic<uint32_t> gControls{0};
std::atomic<int32_t> gCounters[uint32_t(EVideoCounter::Count)];
std::atomic<uint32_t> gUsageErrors{0};
std::mutex gLogMutex;
std::vector<VideoEmulationControl> gControlLog;
std::vector<VideoEmulationEncode> gEncodeLog;
std::vector<VideoEmulationSharedResource> gSharedLog;

template <class T>
void append(std::vector<T>& log, const T& record) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
    log.push_back(record);
}

template <class T>
uint32_t copy_log(const std::vector<T>& log, T* records, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (records == nullptr) return uint32_t(log.size());
    const uint32_t count = std::min<uint32_t>(capacity, uint32_t(log.size()));
    std::copy_n(log.begin(), count, records);
    return count;
}

uint32_t counter(EVideoCounter c) { return uint32_t(std::max(gCounters[uint32_t(c)].load(), 0)); }

// The shape VORN_VIDEO_EMULATION_SHAPE names, read once.
uint32_t environment_shape() {
    static const uint32_t shape = [] {
        const char* name = std::getenv("VORN_VIDEO_EMULATION_SHAPE");
        if (name == nullptr || name[0] == '\0') return 0u;
        if (std::strcmp(name, "intel") == 0) return kVideoEmulationIntelShape;
        if (std::strcmp(name, "amd") == 0) return kVideoEmulationAmdShape;
        std::fprintf(stderr, "[vorn video emulation] VORN_VIDEO_EMULATION_SHAPE=%s is no shape (intel, amd); the default shape is used.\n",
                     name);
        return 0u;
    }();
    return shape;
}

}  // namespace

uint32_t video_controls() { return gControls.load() | environment_shape(); }

void report_usage_error(const char* rule, const char* format, ...) {
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    gUsageErrors.fetch_add(1);
    std::fprintf(stderr, "[vorn video emulation] %s: %s\n", rule, message);
}

void count_video_object(EVideoCounter counter, int32_t delta) { gCounters[uint32_t(counter)].fetch_add(delta); }

void log_video_control(const VideoEmulationControl& record) { append(gControlLog, record); }

void log_video_encode(const VideoEmulationEncode& record) { append(gEncodeLog, record); }

void log_shared_resource(uint64_t handle, VkSharingMode mode, uint32_t familyCount, const uint32_t* families) {
    if (mode != VK_SHARING_MODE_CONCURRENT) return;
    VideoEmulationSharedResource record = {handle, familyCount, {}};
    std::copy_n(families, std::min<uint32_t>(familyCount, std::size(record.families)), record.families);
    append(gSharedLog, record);
}

}  // namespace vorn::vulkan_layer

namespace vorn {

using vulkan_layer::EVideoCounter;

void vorn_video_emulation_set_controls(uint32_t controls) { vulkan_layer::gControls.store(controls); }

void vorn_video_emulation_get_stats(VideoEmulationStats* stats) {
    stats->liveSessions = vulkan_layer::counter(EVideoCounter::Sessions);
    stats->liveSessionParameters = vulkan_layer::counter(EVideoCounter::SessionParameters);
    stats->liveQueryPools = vulkan_layer::counter(EVideoCounter::QueryPools);
    stats->livePictureViews = vulkan_layer::counter(EVideoCounter::PictureViews);
    stats->liveEncodeCommands = vulkan_layer::counter(EVideoCounter::EncodeCommands);
    stats->usageErrors = vulkan_layer::gUsageErrors.load();
}

uint32_t vorn_video_emulation_controls(VideoEmulationControl* records, uint32_t capacity) {
    return vulkan_layer::copy_log(vulkan_layer::gControlLog, records, capacity);
}

uint32_t vorn_video_emulation_encodes(VideoEmulationEncode* records, uint32_t capacity) {
    return vulkan_layer::copy_log(vulkan_layer::gEncodeLog, records, capacity);
}

uint32_t vorn_video_emulation_shared_resources(VideoEmulationSharedResource* records, uint32_t capacity) {
    return vulkan_layer::copy_log(vulkan_layer::gSharedLog, records, capacity);
}

void vorn_video_emulation_clear_logs() {
    std::lock_guard<std::mutex> lock(vulkan_layer::gLogMutex);
    vulkan_layer::gControlLog.clear();
    vulkan_layer::gEncodeLog.clear();
    vulkan_layer::gSharedLog.clear();
    vulkan_layer::gUsageErrors.store(0);
}

}  // namespace vorn
