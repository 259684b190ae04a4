#pragma once
// Why the device refused a pipeline, kept with the pipeline: the checks that
// keep what the device cannot run from the driver log their reason and write
// it here, so that what needs the pipeline (a render mode, an asset) can
// refuse in turn and say what the device lacks. Commands recorded on a
// refused pipeline are reported once, then skipped without a word.

#include <atomic>
#include <cstdint>

namespace vorn {

inline constexpr uint32_t kVkRefusalLength = 320;

struct PipelineRefusal {
    // The first reason met, a sentence without its full stop; empty while
    // nothing was refused.
    char mText[kVkRefusalLength] = {};
    // The device refused it and the reason was logged: creation adds no
    // assertion of its own.
    bool mByDevice = false;
    std::atomic<bool> mCommandReported{false};
};

// Logs the reason at ERROR under "Vulkan API", with `consequence` after it
// ("The shader x needs y; its pipeline is not created."), and keeps it in
// the refusal (when given and still empty).
void vk_refuse(PipelineRefusal* refusal, const char* consequence, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Keeps the reason without logging it, for a failure already reported.
void vk_keep_refusal(PipelineRefusal* refusal, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether a command recorded on a pipeline that was not created is the
// pipeline's first, which is reported; later ones are skipped silently.
bool vk_first_command_on_refused(PipelineRefusal& refusal);
// A binding command on such a pipeline, reported the first time with the
// reason ("cmdb_set_compute_shader_buffer on a pipeline that was not created
// (...)").
void vk_report_command_on_refused(PipelineRefusal& refusal, const char* prefix, const char* command);

}  // namespace vorn
