#include "core/startup_refusal.h"

#include <cstdarg>
#include <cstdio>

#include "core/log.h"

namespace vorn::startup_refusal {

namespace {
// Static storage: the refusal outlives the allocators of the start-up that
// failed, which are gone by the time the caller reads it.
char gReason[1024] = {};
}  // namespace

void clear() { gReason[0] = '\0'; }

void refuse(const char* tag, const char* format, ...) {
    char message[sizeof(gReason)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    VORN_LOG_ERROR(tag, "%s", message);
    if (gReason[0] == '\0') std::snprintf(gReason, sizeof gReason, "%s", message);
}

const char* reason() { return gReason; }

}  // namespace vorn::startup_refusal
