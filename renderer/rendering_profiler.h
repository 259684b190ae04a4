#pragma once
// Timings of one rendered frame: five CPU stages from the system clock and
// seventeen GPU scopes from timestamp queries, each scope also a named,
// coloured debug region of the command buffer. The frame loop clears the
// entries at the start of a frame (new_frame), opens and closes scopes, and
// reads the queries back once the frame's work has finished (end_frame);
// draw_window shows the entries as a timeline in the overlay.

#include <cstdint>

#include "core/clock.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/profiler_scopes.h"

namespace vorn {

struct ProfilerTiming {
    // CPU: microseconds of the system clock since its epoch; GPU: raw ticks.
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t duration = 0;  // microseconds

    bool is_valid() const { return start != 0 && end != 0 && start != end && duration > 1; }
};

// The extent of the valid entries of one list: the earliest start, the
// latest end and 1 / (end - start). Without a valid entry the start stays at
// the largest u64, the end at 0 and the scale at 0.
struct ProfilerFrameSpan {
    uint64_t start = ~0ull;
    uint64_t end = 0;
    float scale = 0.0f;
};

class RenderingProfiler : public AllocatorAware {
public:
    explicit RenderingProfiler(Allocator* allocator, ClockSource clock = {});
    ~RenderingProfiler() = default;
    RenderingProfiler(const RenderingProfiler&) = delete;
    RenderingProfiler& operator=(const RenderingProfiler&) = delete;

    // Zeroed entries, one timestamp query per GPU scope, the marker colours.
    // A device whose graphics queue writes no timestamps gets no queries (said
    // once): its GPU scopes read zeros.
    void init(GraphicsDevice* device);
    // Destroys the queries and empties every list.
    void shutdown();

    void new_frame();
    void begin_cpu_scope(ECPUScope scope);
    void end_cpu_scope(ECPUScope scope);
    // Opens the scope's debug region, then records its start timestamp.
    void begin_gpu_scope(CommandBuffer* commandBuffer, EGPUScope scope);
    // Records the end timestamp, then closes the debug region.
    void end_gpu_scope(CommandBuffer* commandBuffer, EGPUScope scope);
    // The CPU durations and the GPU queries read back: call it once the
    // frame's command buffer has completed.
    void end_frame();

    // Copies; an index outside the list gives zeros after the assertion.
    ProfilerTiming get_cpu_timing(uint32_t index) const;
    ProfilerTiming get_gpu_timing(uint32_t index) const;
    float4 get_marker_color(uint32_t index) const;
    const Vector<ProfilerTiming>& cpu_timings() const { return mCpuTimings; }
    const Vector<ProfilerTiming>& gpu_timings() const { return mGpuTimings; }

    static ProfilerFrameSpan get_frame_span(const Vector<ProfilerTiming>& timings);
    // The colour of bar i of the timeline: an integer mix of i + 666, opaque.
    static uint32_t bar_color(uint32_t index);
    // The marker colour of a long name: the low three bytes of its std::hash.
    static float4 marker_color(const char* name);

    // The "Rendering Profiler" window; an overlay frame must be open.
    void draw_window() const;

private:
    // True when the index is inside the list, else the container's assertion.
    template <class T>
    static bool in_range(const Vector<T>& list, uint32_t index);
    uint64_t now_microseconds() const;

    ClockSource mClock;
    Vector<ProfilerTiming> mCpuTimings;
    Vector<TimestampQuery*> mQueries;
    Vector<ProfilerTiming> mGpuTimings;
    Vector<float4> mMarkerColors;
};

}  // namespace vorn
