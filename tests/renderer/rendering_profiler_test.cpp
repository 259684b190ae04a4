// The rendering profiler: its scope tables, CPU stages on a scripted clock,
// GPU scopes timed on the device with their debug regions, misuse, and the
// timeline window drawn on a bare overlay context.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "assets/shader_library.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/global_render_resources.h"
#include "renderer/rendering_profiler.h"
#include "tests/renderer/scene_gpu_fixture.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/test_clock.h"

namespace vorn {
namespace {

// Each GPU scope value maps to a name, a short name and a timeline row; 17 and 0xFFFFFFFF lie past
// the table and get the fallback name and row 0.
TEST(ProfilerScopes, NamesAndRows) {
    struct Gpu {
        uint32_t value;
        const char* name;
        const char* shortName;
        uint32_t row;
    };
    // Row 0 holds the frame-level scopes, row 2 holds only Post Process, and every other scope is
    // on row 1.
    const Gpu gpu[] = {
        {0, "Pre Render", "PreR", 0},        {1, "Post Render", "PstT", 0},       {2, "Render", "Rdr", 0},
        {3, "UpdateGeometry", "UpGeo", 1},   {4, "UpdateRTAS", "UpRTAS", 1},      {5, "Batch", "Bch", 1},
        {6, "Sky", "Sky", 1},                {7, "VGPass", "VG", 1},              {8, "Reference PT", "PTRef", 1},
        {9, "FPT Indirect", "FPTInd", 1},    {10, "Denoise", "Denoise", 1},       {11, "FPT Direct", "FPTDir", 1},
        {12, "Forward", "Fwd", 1},           {13, "Gaussian Splatting", "GS", 1}, {14, "Post Process", "PP", 2},
        {15, "Debug", "Dbg", 1},             {16, "Voxel Light Field Trace", "VLFTrace", 1},
        {17, "Unkown", "Unkown", 0},         {0xFFFFFFFFu, "Unkown", "Unkown", 0},
    };
    for (const Gpu& g : gpu) {
        EXPECT_STREQ(gpu_scope_name(EGPUScope(g.value)), g.name) << g.value;
        EXPECT_STREQ(gpu_scope_short_name(EGPUScope(g.value)), g.shortName) << g.value;
        EXPECT_EQ(gpu_scope_row(EGPUScope(g.value)), g.row) << g.value;
    }
    struct Cpu {
        uint32_t value;
        const char* name;
        const char* display;
        uint32_t row;
    };
    // Each CPU stage has its own row, 0 to 4; values 5 and 77 fall back to the default name and
    // row 0.
    const Cpu cpu[] = {{0, "Update", "Update", 0},         {1, "Pre Render", "Pre Render", 1}, {2, "Render", "Render", 2},
                       {3, "PostRender", "Post Render", 3}, {4, "Denoise", "Denoise", 4},       {5, "Unkown", "Unkown", 0},
                       {77, "Unkown", "Unkown", 0}};
    for (const Cpu& c : cpu) {
        EXPECT_STREQ(cpu_scope_name(ECPUScope(c.value)), c.name) << c.value;
        EXPECT_STREQ(cpu_scope_display_name(ECPUScope(c.value)), c.display) << c.value;
        EXPECT_EQ(cpu_scope_row(ECPUScope(c.value)), c.row) << c.value;
    }
}

TEST(ProfilerColors, BarsAndMarkers) {
    // bar_color depends only on the index; 16 is the last GPU scope's index.
    EXPECT_EQ(RenderingProfiler::bar_color(0), 0xFFF9D73Bu);
    EXPECT_EQ(RenderingProfiler::bar_color(1), 0xFF390BB9u);
    EXPECT_EQ(RenderingProfiler::bar_color(16), 0xFF468BD0u);
    // The marker colour comes from std::hash of the name: its lowest byte gives x, the next byte
    // y, the one after z, each divided by 255, with w fixed at 1.
    const uint64_t h = std::hash<std::string>{}("Batch");
    const float4 marker = RenderingProfiler::marker_color("Batch");
    EXPECT_EQ(marker.x, float(h & 0xFF) / 255.0f);
    EXPECT_EQ(marker.y, float(h >> 8 & 0xFF) / 255.0f);
    EXPECT_EQ(marker.z, float(h >> 16 & 0xFF) / 255.0f);
    EXPECT_EQ(marker.w, 1.0f);
}

TEST(ProfilerTimings, Validity) {
    struct Case {
        ProfilerTiming timing;
        bool valid;
    };
    // The cases cover a zero start, a zero end, an end equal to the start, a duration of 1
    // (invalid) and a duration of 2 (valid).
    for (const Case& c : {Case{{10, 20, 10}, true}, Case{{0, 20, 20}, false}, Case{{10, 0, 10}, false}, Case{{10, 10, 5}, false},
                          Case{{10, 11, 1}, false}, Case{{10, 12, 2}, true}})
        EXPECT_EQ(c.timing.is_valid(), c.valid) << c.timing.start << " " << c.timing.end << " " << c.timing.duration;
}

TEST(ProfilerTimings, FrameSpanOfValidEntries) {
    Vector<ProfilerTiming> timings(memory_globals::get_system_allocator());
    timings.push_back({100, 300, 200});
    timings.push_back({0, 0, 0});
    // Entries 1 and 2 are skipped, so the span is 100 to 500, even though entry 2 runs from 50 to
    // 1000, and the scale is 1 / (500 - 100) = 1 / 400.
    timings.push_back({50, 1000, 1}); // invalid: too short
    timings.push_back({200, 500, 300});
    const ProfilerFrameSpan span = RenderingProfiler::get_frame_span(timings);
    EXPECT_EQ(span.start, 100u);
    EXPECT_EQ(span.end, 500u);
    EXPECT_FLOAT_EQ(span.scale, 1.0f / 400.0f);
    timings.clear();
    // With no valid entry, start stays at the largest uint64 and end at 0; the scale is not
    // checked here.
    const ProfilerFrameSpan empty = RenderingProfiler::get_frame_span(timings);
    EXPECT_EQ(empty.start, ~0ull);
    EXPECT_EQ(empty.end, 0u);
}

class RenderingProfilerTest : public test::SceneGpuTest {
protected:
    void SetUp() override {
        test::SceneGpuTest::SetUp();
        // If the base SetUp failed, nothing is created, which is why TearDown tests each pointer
        // before destroying it.
        if (HasFatalFailure()) return;
        mProfiler.init(mDevice);
        const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
        // A 64 x 64 target that the FGD compute shader writes inside each scope.
        mTarget = create_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, true, EFormat::RG16_Float, &black, "target");
        mShader = create_compute_shader(mDevice, ShaderLibrary::get_instance()->get_shader(kShaderFgd));
    }
    void TearDown() override {
        mProfiler.shutdown();
        if (mShader != nullptr) destroy_compute_shader(mShader);
        if (mTarget != nullptr) destroy_texture(mTarget);
        test::SceneGpuTest::TearDown();
    }

    // A 64 x 64 dispatch (8 x 8 groups) inside each given scope.
    void run_scopes(std::initializer_list<EGPUScope> scopes) {
        // All scopes go into one command buffer, which is closed, submitted and waited on, so its
        // timestamps exist before end_frame reads them.
        cmdb_reset(mCommands);
        for (EGPUScope scope : scopes) {
            mProfiler.begin_gpu_scope(mCommands, scope);
            cmdb_set_compute_shader_texture(mCommands, mShader, "_PreIntegratedFGDTextureRW", mTarget);
            cmdb_dispatch(mCommands, mShader, 8, 8, 1, true);
            // The barrier orders each dispatch's writes to the shared target before the next
            // scope's dispatch.
            cmdb_texture_barrier(mCommands, mTarget);
            mProfiler.end_gpu_scope(mCommands, scope);
        }
        cmdb_close(mCommands);
        submit_and_wait(mCommands);
    }

    test::TestClock mClock;
    // mClock is declared before mProfiler, so it is constructed first; mProfiler's initializer
    // already takes its source.
    RenderingProfiler mProfiler{memory_globals::get_system_allocator(), mClock.source()};
    Texture* mTarget = nullptr;
    ComputeShader* mShader = nullptr;
};

TEST_F(RenderingProfilerTest, GpuScopeTimesItsWork) {
    mProfiler.new_frame();
    run_scopes({EGPUScope::Batch});
    mProfiler.end_frame();
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    const ProfilerTiming timing = mProfiler.get_gpu_timing(uint32_t(EGPUScope::Batch));
    EXPECT_NE(timing.start, 0u);
    EXPECT_GT(timing.end, timing.start);
    // Duration is ticks times the device's timestamp period, in nanoseconds, divided by 1000 with
    // truncation: for example 2500 ticks at a period of 1.0 give 2500 ns, hence 2 microseconds.
    EXPECT_EQ(timing.duration, uint64_t(double(timing.end - timing.start) * double(mDevice->mTimestampPeriod)) / 1000);
    // Scopes not used this frame read zeros.
    const ProfilerTiming unused = mProfiler.get_gpu_timing(uint32_t(EGPUScope::Sky));
    EXPECT_EQ(unused.start, 0u);
    EXPECT_EQ(unused.end, 0u);
    EXPECT_EQ(unused.duration, 0u);
}

TEST_F(RenderingProfilerTest, ScopesOpenNamedColouredRegions) {
    cmdb_reset(mCommands);
    std::vector<test::RecordedCall> calls;
    {
        // The recorder lives only in this block, so cmdb_close and the submission are not
        // captured.
        test::EntryTableRecorder recorder;
        mProfiler.begin_gpu_scope(mCommands, EGPUScope::VoxelLightFieldTrace);
        mProfiler.end_gpu_scope(mCommands, EGPUScope::VoxelLightFieldTrace);
        calls = recorder.calls();
    }
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    // The marker encloses the timestamp query: marker begin, query begin, query end, marker end.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_STREQ(calls[0].name, "cmdb_begin_marker");
    EXPECT_EQ(calls[0].argument(1).text, "Voxel Light Field Trace");
    const float4 color = calls[0].argument(2).pointee<float4>();
    const float4 expected = RenderingProfiler::marker_color("Voxel Light Field Trace");
    // memcmp compares the bits, so the colour must match marker_color exactly.
    EXPECT_EQ(std::memcmp(&color, &expected, sizeof(float4)), 0);
    EXPECT_STREQ(calls[1].name, "cmdb_begin_timestamp_query");
    EXPECT_STREQ(calls[2].name, "cmdb_end_timestamp_query");
    EXPECT_STREQ(calls[3].name, "cmdb_end_marker");
    // Argument 1 of both query calls is the same, so a scope's begin and end use one query.
    EXPECT_EQ(calls[1].argument(1).integer, calls[2].argument(1).integer);
}

TEST_F(RenderingProfilerTest, ScopeBegunButNotEndedReadsZeros) {
    mProfiler.new_frame();
    cmdb_reset(mCommands);
    // A begin with no matching end: after end_frame the scope reads zeros and no error is logged.
    mProfiler.begin_gpu_scope(mCommands, EGPUScope::Forward);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    mProfiler.end_frame();
    const ProfilerTiming timing = mProfiler.get_gpu_timing(uint32_t(EGPUScope::Forward));
    EXPECT_EQ(timing.start, 0u);
    EXPECT_EQ(timing.end, 0u);
    EXPECT_EQ(timing.duration, 0u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(RenderingProfilerTest, NewFrameClearsEveryEntry) {
    // The clock is in nanoseconds: 5,000,000 to 9,000,000 ns is 4,000,000 ns, read back below as
    // 4000 microseconds.
    mClock.set(5'000'000);
    mProfiler.begin_cpu_scope(ECPUScope::Render);
    mClock.set(9'000'000);
    mProfiler.end_cpu_scope(ECPUScope::Render);
    // No new_frame precedes these scopes, yet end_frame still yields a valid GPU timing.
    run_scopes({EGPUScope::Render});
    mProfiler.end_frame();
    ASSERT_TRUE(mProfiler.get_gpu_timing(uint32_t(EGPUScope::Render)).is_valid());
    ASSERT_EQ(mProfiler.get_cpu_timing(uint32_t(ECPUScope::Render)).duration, 4000u);

    mProfiler.new_frame();
    // After new_frame, every GPU start is 0 and every field of every CPU entry is 0.
    for (uint32_t i = 0; i < kGPUScopeCount; ++i) EXPECT_FALSE(mProfiler.get_gpu_timing(i).start != 0) << i;
    for (uint32_t i = 0; i < kCPUScopeCount; ++i) {
        const ProfilerTiming timing = mProfiler.get_cpu_timing(i);
        EXPECT_EQ(timing.start | timing.end | timing.duration, 0u) << i;
    }
    // A query read once reads zeros the next frame when it was not used again.
    mProfiler.end_frame();
    EXPECT_EQ(mProfiler.get_gpu_timing(uint32_t(EGPUScope::Render)).start, 0u);
}

TEST_F(RenderingProfilerTest, CpuStagesInMicrosecondsAndAClockThatStepsBack) {
    // Nanoseconds become microseconds by truncation: 1,000,000,000,123 gives 1,000,000,000 and
    // 1,000,000,250,999 gives 1,000,000,250, so the duration is 250, not 250.876.
    mClock.set(1'000'000'000'123);  // nanoseconds
    mProfiler.begin_cpu_scope(ECPUScope::PreRender);
    mClock.set(1'000'000'250'999);
    mProfiler.end_cpu_scope(ECPUScope::PreRender);
    // The wall clock is set back between the two reads.
    mClock.set(2'000'000'000'000);
    mProfiler.begin_cpu_scope(ECPUScope::PostRender);
    // The end is read before the start, so the duration is 0 instead of wrapping around, and the
    // entry is invalid.
    mClock.set(1'999'999'000'000);
    mProfiler.end_cpu_scope(ECPUScope::PostRender);
    mProfiler.end_frame();

    const ProfilerTiming pre = mProfiler.get_cpu_timing(uint32_t(ECPUScope::PreRender));
    EXPECT_EQ(pre.start, 1'000'000'000u);
    EXPECT_EQ(pre.end, 1'000'000'250u);
    EXPECT_EQ(pre.duration, 250u);
    const ProfilerTiming post = mProfiler.get_cpu_timing(uint32_t(ECPUScope::PostRender));
    EXPECT_EQ(post.duration, 0u);
    EXPECT_FALSE(post.is_valid());
}

TEST_F(RenderingProfilerTest, ScopeOutsideTheTablesTouchesNothing) {
    test::EntryTableRecorder recorder;
    mClock.set(7'000'000);
    // Count and 1000 are out of range for the CPU table, Count and 99 for the GPU table; each call
    // asserts once, 4 in all, and records nothing.
    mProfiler.begin_cpu_scope(ECPUScope::Count);
    mProfiler.end_cpu_scope(ECPUScope(1000));
    mProfiler.begin_gpu_scope(mCommands, EGPUScope::Count);
    mProfiler.end_gpu_scope(mCommands, EGPUScope(99));
    EXPECT_EQ(recorder.calls().size(), 0u);
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 4u) << mLog->dump();
    for (uint32_t i = 0; i < kCPUScopeCount; ++i) EXPECT_EQ(mProfiler.get_cpu_timing(i).start, 0u) << i;
    // Out-of-range calls do not grow the tables.
    EXPECT_EQ(mProfiler.cpu_timings().size(), kCPUScopeCount);
    EXPECT_EQ(mProfiler.gpu_timings().size(), kGPUScopeCount);
    // Reading outside the tables gives zeros after the same assertion.
    EXPECT_EQ(mProfiler.get_gpu_timing(kGPUScopeCount).duration, 0u);
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 5u);
    mLog->clear();
}

TEST_F(RenderingProfilerTest, ShutdownReleasesTheQueries) {
    // Shutdown empties both timing tables.
    mProfiler.shutdown();
    EXPECT_EQ(mProfiler.cpu_timings().size(), 0u);
    EXPECT_EQ(mProfiler.gpu_timings().size(), 0u);
    // Scopes of a stopped profiler are reported, not recorded.
    test::EntryTableRecorder recorder;
    // A scope on the stopped profiler asserts once and issues no command.
    mProfiler.begin_gpu_scope(mCommands, EGPUScope::Batch);
    EXPECT_EQ(recorder.calls().size(), 0u);
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 1u);
    mLog->clear();
}

// The rectangles one child region of the window filled, by colour.
struct Bar {
    // The bounding box of every vertex of one colour in a window's draw list.
    ImVec2 min, max;
};

class ProfilerWindow : public RenderingProfilerTest {
protected:
    void SetUp() override {
        RenderingProfilerTest::SetUp();
        if (HasFatalFailure()) return;
        mContext = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Building the font atlas before the first frame is needed, since ImGui's NewFrame
        // requires a built atlas.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override {
        if (mContext != nullptr) ImGui::DestroyContext(mContext);
        RenderingProfilerTest::TearDown();
    }

    ImGuiWindow* child(const char* name) {
        // ImGui names a child window as the parent's name, a slash, the child's name, an
        // underscore and an id, so the prefix finds the GPU or CPU region.
        const std::string prefix = std::string("Rendering Profiler/") + name + "_";
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::strncmp(window->Name, prefix.c_str(), prefix.size()) == 0) return window;
        return nullptr;
    }

    // The extent of the vertices of one colour in a window's draw list.
    static bool find_bar(const ImGuiWindow* window, uint32_t color, Bar& bar) {
        // Vertices are matched on the exact packed colour; this works because each timing index
        // gets its own bar_color.
        bool found = false;
        for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
            if (v.col != color) continue;
            if (!found) bar = {v.pos, v.pos};
            bar.min = ImVec2(std::min(bar.min.x, v.pos.x), std::min(bar.min.y, v.pos.y));
            bar.max = ImVec2(std::max(bar.max.x, v.pos.x), std::max(bar.max.y, v.pos.y));
            found = true;
        }
        return found;
    }

    ImGuiContext* mContext = nullptr;
};

TEST_F(ProfilerWindow, BarsOnTheirRowsAcrossTheRegion) {
    mProfiler.new_frame();
    mClock.set(1'000'000'000);
    // CPU timeline in microseconds: Update 1,000,000 to 1,004,000, Render 1,000,000 to 1,010,000,
    // PostRender 1,010,000 to 1,020,000; PreRender and Denoise stay unused, which gives three
    // bars.
    mProfiler.begin_cpu_scope(ECPUScope::Update);
    mProfiler.begin_cpu_scope(ECPUScope::Render);
    mClock.set(1'004'000'000);
    mProfiler.end_cpu_scope(ECPUScope::Update);
    mClock.set(1'010'000'000);
    mProfiler.end_cpu_scope(ECPUScope::Render);
    mProfiler.begin_cpu_scope(ECPUScope::PostRender);
    mClock.set(1'020'000'000);
    mProfiler.end_cpu_scope(ECPUScope::PostRender);
    // GPU scopes 0, 5 and 14, on rows 0, 1 and 2, give three GPU bars.
    run_scopes({EGPUScope::PreRender, EGPUScope::Batch, EGPUScope::PostProcess});
    mProfiler.end_frame();
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();

    ImGui::NewFrame();
    mProfiler.draw_window();
    // EndFrame without Render: the draw lists already hold the vertices checked below.
    ImGui::EndFrame();

    const ImGuiWindow* window = GImGui->Windows.Size > 0 ? ImGui::FindWindowByName("Rendering Profiler") : nullptr;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 960.0f);
    EXPECT_EQ(window->Size.y, 290.0f);

    struct Section {
        const char* name;
        const Vector<ProfilerTiming>* timings;
        float share;
        std::function<uint32_t(uint32_t)> row;
    };
    const Section sections[] = {
        {"GPU", &mProfiler.gpu_timings(), 0.9f, [](uint32_t i) { return gpu_scope_row(EGPUScope(i)); }},
        {"CPU", &mProfiler.cpu_timings(), 1.0f, [](uint32_t i) { return cpu_scope_row(ECPUScope(i)); }},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.name);
        const ImGuiWindow* region = child(section.name);
        ASSERT_NE(region, nullptr);
        const ImVec2 origin = region->DC.CursorStartPos;
        const float width = region->ContentRegionRect.Max.x - origin.x;
        const ProfilerFrameSpan span = RenderingProfiler::get_frame_span(*section.timings);
        uint32_t bars = 0;
        for (uint32_t i = 0; i < section.timings->size(); ++i) {
            const ProfilerTiming& timing = (*section.timings)[i];
            Bar bar;
            const bool drawn = find_bar(region, RenderingProfiler::bar_color(i), bar);
            EXPECT_EQ(drawn, timing.is_valid()) << i;
            if (!drawn) continue;
            ++bars;
            // For example, the CPU span is 1,000,000 to 1,020,000, so Update's bar runs from the
            // origin to 4000 / 20000 = 0.2 of the width.
            const float x0 = origin.x + float(timing.start - span.start) / float(span.end - span.start) * width * section.share;
            const float x1 = origin.x + float(timing.end - span.start) / float(span.end - span.start) * width * section.share;
            EXPECT_NEAR(bar.min.x, x0, 0.01f) << i;
            EXPECT_NEAR(bar.max.x, x1, 0.01f) << i;
            // Each row is 30 pixels high, with row r starting 30 r below the region's first cursor
            // position.
            EXPECT_FLOAT_EQ(bar.min.y, origin.y + 30.0f * float(section.row(i))) << i;
            EXPECT_FLOAT_EQ(bar.max.y, bar.min.y + 30.0f) << i;
        }
        EXPECT_EQ(bars, 3u);
    }
    // The earliest bar starts at the region's left edge and the whole span
    // takes 0.9 of the GPU region's width.
    const ImGuiWindow* gpu = child("GPU");
    Bar first, last;
    // PreRender, index 0, is the first scope run and Post Process, index 14, the last, so together
    // they bound the GPU span.
    ASSERT_TRUE(find_bar(gpu, RenderingProfiler::bar_color(0), first));
    ASSERT_TRUE(find_bar(gpu, RenderingProfiler::bar_color(14), last));
    EXPECT_FLOAT_EQ(first.min.x, gpu->DC.CursorStartPos.x);
    EXPECT_NEAR(last.max.x - first.min.x, 0.9f * (gpu->ContentRegionRect.Max.x - gpu->DC.CursorStartPos.x), 0.01f);
}

}  // namespace
}  // namespace vorn
