// The profiler's timeline window, drawn with Dear ImGui into the frame the
// overlay has open.

#include <imgui.h>

#include <cstdio>

#include "renderer/rendering_profiler.h"

namespace vorn {

namespace {

constexpr float kRowHeight = 30.0f;

// One section: a header open by default over a bordered child region of
// the same name, one bar per valid entry on its row.
template <class Name, class Row>
void draw_section(const char* title, const Vector<ProfilerTiming>& timings, float widthShare, Name name, Row row) {
    if (!ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) return;
    ImGui::BeginChild(title, ImVec2(0.0f, 100.0f), true);
    const ProfilerFrameSpan span = RenderingProfiler::get_frame_span(timings);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x * widthShare;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (uint32_t i = 0; i < timings.size(); ++i) {
        const ProfilerTiming& timing = timings[i];
        if (!timing.is_valid()) continue;
        const float x0 = origin.x + float(timing.start - span.start) * span.scale * width;
        const float x1 = origin.x + float(timing.end - span.start) * span.scale * width;
        const float y0 = origin.y + float(row(i)) * kRowHeight;
        drawList->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + kRowHeight), RenderingProfiler::bar_color(i));
        char label[96];
        std::snprintf(label, sizeof(label), "%s: %.2f ms", name(i), double(timing.duration) / 1000.0);
        drawList->AddText(ImVec2(x0 + 3.0f, y0 + 2.0f), IM_COL32_WHITE, label);
    }
    ImGui::EndChild();
}

}  // namespace

void RenderingProfiler::draw_window() const {
    ImGui::SetNextWindowSize(ImVec2(960.0f, 290.0f), ImGuiCond_Once);
    ImGui::Begin("Rendering Profiler");
    draw_section(
        "GPU", mGpuTimings, 0.9f, [](uint32_t i) { return gpu_scope_short_name(EGPUScope(i)); },
        [](uint32_t i) { return gpu_scope_row(EGPUScope(i)); });
    draw_section(
        "CPU", mCpuTimings, 1.0f, [](uint32_t i) { return cpu_scope_name(ECPUScope(i)); },
        [](uint32_t i) { return cpu_scope_row(ECPUScope(i)); });
    ImGui::End();
}

}  // namespace vorn
