/*
 * Collects every log line in memory for the life of a CaptureLogger. The constructor sets the
 * level mask and installs the object as the global logger, and the destructor restores the default
 * logger. log() formats each printf-style message into a LogLine, and the query methods scan the
 * lines vector.
 */
#include "tests/support/capture_logger.h"

#include <cstdarg>
#include <cstdio>

namespace vorn::test {

CaptureLogger::CaptureLogger(uint8_t mask) {
    mLevelMask = mask;
    log_globals::override_logger(this);
}

CaptureLogger::~CaptureLogger() { log_globals::restore_default_logger(); }

void CaptureLogger::log(uint32_t level, const char* tag, const char* format, ...) {
    // Only the low byte of the level is tested against the mask.
    if ((level & mLevelMask & 0xFFu) == 0) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf, with a null buffer, only measures the text and uses up its va_list, so
    // it is given a copy.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result, meaning a formatting error, stores an empty message.
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    lines.push_back({level, tag ? tag : "", std::move(text)});
}

size_t CaptureLogger::count(const std::string& text) const {
    size_t n = 0;
    for (const LogLine& line : lines) n += line.message == text;
    return n;
}

size_t CaptureLogger::count_containing(const std::string& text) const {
    size_t n = 0;
    for (const LogLine& line : lines) n += line.message.find(text) != std::string::npos;
    return n;
}

size_t CaptureLogger::assertion_count() const {
    size_t n = 0;
    for (const LogLine& line : lines) n += line.tag == kAssertTag;
    return n;
}

size_t CaptureLogger::error_count() const {
    size_t n = 0;
    for (const LogLine& line : lines) n += (line.level & 0xFF) == uint32_t(ELogLevel::Error);
    return n;
}

std::string CaptureLogger::dump() const {
    std::string out;
    // Each line has the form "[level][tag] message\n", the form the scene tests compare against.
    for (const LogLine& line : lines) out += "[" + std::string(log_level_name(line.level)) + "][" + line.tag + "] " + line.message + "\n";
    return out;
}

}  // namespace vorn::test
