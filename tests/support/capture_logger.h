#pragma once
// A logger that keeps every line it is given, installed for the life of the
// object, so tests can check what the engine reported.

#include <string>
#include <vector>

#include "core/log.h"

namespace vorn::test {

struct LogLine {
    uint32_t level;
    std::string tag;
    std::string message;
};

class CaptureLogger final : public Logger {
public:
    // Installs itself as the current logger with the given mask.
    explicit CaptureLogger(uint8_t mask = 0xFF);
    ~CaptureLogger() override;

    void log(uint32_t level, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));

    // Number of lines whose message equals text exactly.
    size_t count(const std::string& text) const;
    // Number of lines whose message contains text.
    size_t count_containing(const std::string& text) const;
    // Number of assertion lines ("VORN][ASSERT_FAILURE").
    size_t assertion_count() const;
    size_t error_count() const;
    void clear() { lines.clear(); }
    std::string dump() const;

    std::vector<LogLine> lines;
};

}  // namespace vorn::test
