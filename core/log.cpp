/*
 * Console output for the logging layer, plus the process-wide and per-thread choice of logger.
 * ConsoleLogger filters each message by its level mask, then prints a prefix, the formatted text
 * and a newline under its own mutex, so lines from different threads do not interleave. get_logger
 * prefers the calling thread's logger and otherwise reads the atomic current logger. The override,
 * restore and set_level_mask calls serialize on a separate global mutex.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>

namespace vorn {

// Only warnings and errors print until the mask is widened.
ConsoleLogger::ConsoleLogger() { mLevelMask = uint8_t(ELogLevel::Warning) | uint8_t(ELogLevel::Error); }

void ConsoleLogger::log(uint32_t level, const char* tag, const char* format, ...) {
    // A message passes when its level shares a bit with the mask: level 4 against mask 12 gives 4
    // and prints, while level 2 gives 0 and returns before taking the lock.
    if ((level & mLevelMask & 0xFFu) == 0) return;
    std::lock_guard<std::mutex> lock(mMutex);
    // With kAssertTag as the tag, an error's prefix reads "[ERROR][VORN][ASSERT_FAILURE] ".
    std::printf("[%s][%s] ", log_level_name(level), tag);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputs("\n", stdout);
}

const char* log_level_name(uint32_t level) {
    switch (level & 0xFFu) {
        case 1: return "VERBOSE";
        case 2: return "INFO";
        case 4: return "WARNING";
        case 8: return "ERROR";
        default: return "UNKNOWN";
    }
}

namespace log_globals {
namespace {
ConsoleLogger gConsoleLogger;
// Log calls on any thread read it without the mutex.
std::atomic<Logger*> gCurrentLogger{&gConsoleLogger};
std::mutex gMutex;
// Set by a thread over the process-wide logger for its own lines.
thread_local Logger* tThreadLogger = nullptr;
}  // namespace

Logger* get_logger() {
    Logger* thread = tThreadLogger;
    return thread != nullptr ? thread : gCurrentLogger.load();
}

void override_thread_logger(Logger* logger) { tThreadLogger = logger; }

Logger* get_thread_logger() { return tThreadLogger; }

void set_level_mask(uint8_t mask) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrentLogger.load()->mLevelMask = mask;
}

uint8_t get_level_mask() { return gCurrentLogger.load()->mLevelMask; }

void override_logger(Logger* logger) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (logger == nullptr) {
        // A null logger is reported through the logger already in place, which stays current.
        gCurrentLogger.load()->log(uint32_t(ELogLevel::Error), kAssertTag, "log_globals::override_logger cannot take a null logger.");
        return;
    }
    gCurrentLogger.store(logger);
}

void restore_default_logger() {
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrentLogger.store(&gConsoleLogger);
}
}  // namespace log_globals

}  // namespace vorn
