/*
 * Times each frame: CPU stages read the clock in microseconds, and each GPU scope wraps a
 * timestamp query, when one exists, in a coloured debug marker. init sizes the lists and makes the
 * queries, new_frame zeroes the entries, the scope calls fill start and end, and end_frame derives
 * the CPU durations and reads the queries back. Indexed access goes through in_range, so a bad
 * scope index is asserted and then skipped.
 */
#include "renderer/rendering_profiler.h"

#include <functional>
#include <string_view>

#include "core/log.h"
#include "gfx/graphics_api.h"

namespace vorn {

RenderingProfiler::RenderingProfiler(Allocator* allocator, ClockSource clock)
    : AllocatorAware(allocator),
      mClock(clock),
      mCpuTimings(allocator),
      mQueries(allocator),
      mGpuTimings(allocator),
      mMarkerColors(allocator) {}

template <class T>
bool RenderingProfiler::in_range(const Vector<T>& list, uint32_t index) {
    return VORN_ASSERT_TEXT(index < list.size(), "i < mSize");
}

uint64_t RenderingProfiler::now_microseconds() const {
    const int64_t nanoseconds = mClock.now_nanoseconds();
    // A reading of zero or below gives 0, which is_valid treats as unset, rather than a negative
    // value wrapping to a huge unsigned one.
    return nanoseconds > 0 ? uint64_t(nanoseconds) / 1000 : 0;
}

void RenderingProfiler::init(GraphicsDevice* device) {
    mCpuTimings.resize(kCPUScopeCount);
    mGpuTimings.resize(kGPUScopeCount);
    // new_frame only touches the two timing lists, which are already sized here, so it can run
    // before the queries exist.
    new_frame();
    mQueries.resize(kGPUScopeCount);
    mMarkerColors.resize(kGPUScopeCount);
    // A queue that writes no timestamps may not be asked to: the scopes then
    // only name their regions, and read zeros.
    const bool timed = get_device_limits(device).timestampValidBits != 0;
    if (!timed)
        VORN_LOG_WARNING("RenderingProfiler", "The device's graphics queue writes no timestamps (timestampValidBits 0); GPU scopes "
                                              "are not timed.");
    // Every slot is filled, with null when untimed, so the scope calls and end_frame only need a
    // null test.
    for (uint32_t i = 0; i < mQueries.size(); ++i) mQueries[i] = timed ? create_timestamp_query(device) : nullptr;
    for (uint32_t i = 0; i < mMarkerColors.size(); ++i) mMarkerColors[i] = marker_color(gpu_scope_name(EGPUScope(i)));
}

void RenderingProfiler::shutdown() {
    for (TimestampQuery* query : mQueries)
        if (query != nullptr) destroy_timestamp_query(query);
    mQueries.clear();
    mCpuTimings.clear();
    mGpuTimings.clear();
    mMarkerColors.clear();
}

void RenderingProfiler::new_frame() {
    // Zeroed start and end keep a scope that is not opened this frame invalid, so no stale bar is
    // drawn for it.
    for (ProfilerTiming& timing : mCpuTimings) timing = {};
    for (ProfilerTiming& timing : mGpuTimings) timing = {};
}

void RenderingProfiler::begin_cpu_scope(ECPUScope scope) {
    if (in_range(mCpuTimings, uint32_t(scope))) mCpuTimings[uint32_t(scope)].start = now_microseconds();
}

void RenderingProfiler::end_cpu_scope(ECPUScope scope) {
    if (in_range(mCpuTimings, uint32_t(scope))) mCpuTimings[uint32_t(scope)].end = now_microseconds();
}

void RenderingProfiler::begin_gpu_scope(CommandBuffer* commandBuffer, EGPUScope scope) {
    const uint32_t i = uint32_t(scope);
    if (!in_range(mQueries, i)) return;
    cmdb_begin_marker(commandBuffer, gpu_scope_name(scope), &mMarkerColors[i]);
    if (mQueries[i] != nullptr) cmdb_begin_timestamp_query(commandBuffer, mQueries[i]);
}

void RenderingProfiler::end_gpu_scope(CommandBuffer* commandBuffer, EGPUScope scope) {
    const uint32_t i = uint32_t(scope);
    if (!in_range(mQueries, i)) return;
    if (mQueries[i] != nullptr) cmdb_end_timestamp_query(commandBuffer, mQueries[i]);
    cmdb_end_marker(commandBuffer);
}

void RenderingProfiler::end_frame() {
    // The system clock may step back between a stage's two reads: such a
    // stage has no duration rather than an enormous one.
    for (ProfilerTiming& timing : mCpuTimings) timing.duration = timing.end > timing.start ? timing.end - timing.start : 0;
    // Each entry is zeroed before the read, so a scope without a query reports 0 for start, end
    // and duration.
    for (uint32_t i = 0; i < mQueries.size() && i < mGpuTimings.size(); ++i) {
        ProfilerTiming& timing = mGpuTimings[i];
        timing = {};
        if (mQueries[i] != nullptr) get_timestamp_query_results(mQueries[i], &timing.start, &timing.end, &timing.duration);
    }
}

ProfilerTiming RenderingProfiler::get_cpu_timing(uint32_t index) const {
    return in_range(mCpuTimings, index) ? mCpuTimings[index] : ProfilerTiming{};
}

ProfilerTiming RenderingProfiler::get_gpu_timing(uint32_t index) const {
    return in_range(mGpuTimings, index) ? mGpuTimings[index] : ProfilerTiming{};
}

float4 RenderingProfiler::get_marker_color(uint32_t index) const {
    return in_range(mMarkerColors, index) ? mMarkerColors[index] : float4{};
}

ProfilerFrameSpan RenderingProfiler::get_frame_span(const Vector<ProfilerTiming>& timings) {
    ProfilerFrameSpan span;
    for (const ProfilerTiming& timing : timings) {
        if (!timing.is_valid()) continue;
        if (timing.start < span.start) span.start = timing.start;
        if (timing.end > span.end) span.end = timing.end;
    }
    // Example: starts 100 and 300 with ends 250 and 500 give start 100, end 500 and scale 1/400,
    // so (t - start) * scale runs from 0 to 1.
    if (span.end > span.start) span.scale = 1.0f / float(span.end - span.start);
    return span;
}

uint32_t RenderingProfiler::bar_color(uint32_t index) {
    // A fixed integer mix, so bar i gets the same colour every frame; the OR sets the top byte to
    // 0xFF.
    uint32_t x = index + 666;
    x *= 1025;
    x ^= x >> 6;
    x *= 9;
    const uint32_t h = (x ^ (x >> 11)) * 32769;
    return h | 0xFF000000u;
}

float4 RenderingProfiler::marker_color(const char* name) {
    const uint64_t h = std::hash<std::string_view>{}(name);
    // The lowest byte feeds the first channel and the next two bytes the second and third, each
    // divided by 255 into the range 0 to 1.
    return {float(h & 0xFF) / 255.0f, float(h >> 8 & 0xFF) / 255.0f, float(h >> 16 & 0xFF) / 255.0f, 1.0f};
}

}  // namespace vorn
