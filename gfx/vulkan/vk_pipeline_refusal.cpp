#include "gfx/vulkan/vk_pipeline_refusal.h"

#include <cstdarg>
#include <cstdio>

#include "core/log.h"

namespace vorn {

namespace {

void format_reason(char* text, const char* format, va_list args) { std::vsnprintf(text, kVkRefusalLength, format, args); }

}  // namespace

void vk_refuse(PipelineRefusal* refusal, const char* consequence, const char* format, ...) {
    char reason[kVkRefusalLength];
    va_list args;
    va_start(args, format);
    format_reason(reason, format, args);
    va_end(args);
    VORN_LOG_ERROR("Vulkan API", "%s; %s", reason, consequence);
    if (refusal == nullptr) return;
    refusal->mByDevice = true;
    if (refusal->mText[0] == '\0') std::snprintf(refusal->mText, kVkRefusalLength, "%s", reason);
}

void vk_keep_refusal(PipelineRefusal* refusal, const char* format, ...) {
    if (refusal == nullptr || refusal->mText[0] != '\0') return;
    va_list args;
    va_start(args, format);
    format_reason(refusal->mText, format, args);
    va_end(args);
}

bool vk_first_command_on_refused(PipelineRefusal& refusal) { return !refusal.mCommandReported.exchange(true); }

void vk_report_command_on_refused(PipelineRefusal& refusal, const char* prefix, const char* command) {
    if (!vk_first_command_on_refused(refusal)) return;
    VORN_ASSERT_FAIL("Vulkan API: %s_%s on a pipeline that was not created (%s); it and every later command on that pipeline are "
                     "skipped.",
                     prefix, command, refusal.mText[0] != '\0' ? refusal.mText : "no reason was given");
}

}  // namespace vorn
