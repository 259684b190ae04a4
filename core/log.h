#pragma once
// Logging and assertions. Every diagnostic goes through the process-wide
// current Logger; failed checks log at ERROR and execution carries on.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vorn {

// Bit flags: a message carries one level, a logger's mask any combination.
enum class ELogLevel : uint32_t {
    Verbose = 1,
    Info = 2,
    Warning = 4,
    Error = 8,
};

inline constexpr const char* kAssertTag = "VORN][ASSERT_FAILURE";

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(uint32_t level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;

    // Read by every log call without a lock while set_level_mask may change it
    // from another thread.
    std::atomic<uint8_t> mLevelMask{0};
};

class ConsoleLogger final : public Logger {
public:
    ConsoleLogger();
    void log(uint32_t level, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));

private:
    std::mutex mMutex;
};

// Looks only at the low byte: 1 "VERBOSE", 2 "INFO", 4 "WARNING", 8 "ERROR",
// anything else "UNKNOWN".
const char* log_level_name(uint32_t level);

namespace log_globals {
Logger* get_logger();
void set_level_mask(uint8_t mask);
uint8_t get_level_mask();
// The logger is not owned; the caller keeps it alive until the default is back.
void override_logger(Logger* logger);
void restore_default_logger();
// A logger for the calling thread alone, over the process-wide one (null
// puts that back); the caller keeps it alive until then.
void override_thread_logger(Logger* logger);
Logger* get_thread_logger();
}  // namespace log_globals

namespace detail {
// Returns ok so that checks can sit inside conditions.
inline bool assert_check(bool ok, const char* conditionText) {
    if (!ok) log_globals::get_logger()->log(uint32_t(ELogLevel::Error), kAssertTag, "Assertion failed: %s", conditionText);
    return ok;
}
inline bool assert_check_message(bool ok, const char* message) {
    if (!ok) log_globals::get_logger()->log(uint32_t(ELogLevel::Error), kAssertTag, "%s", message);
    return ok;
}
}  // namespace detail

}  // namespace vorn

#define VORN_LOG(level, tag, ...) ::vorn::log_globals::get_logger()->log(uint32_t(level), tag, __VA_ARGS__)
#define VORN_LOG_VERBOSE(tag, ...) VORN_LOG(::vorn::ELogLevel::Verbose, tag, __VA_ARGS__)
#define VORN_LOG_INFO(tag, ...) VORN_LOG(::vorn::ELogLevel::Info, tag, __VA_ARGS__)
#define VORN_LOG_WARNING(tag, ...) VORN_LOG(::vorn::ELogLevel::Warning, tag, __VA_ARGS__)
#define VORN_LOG_ERROR(tag, ...) VORN_LOG(::vorn::ELogLevel::Error, tag, __VA_ARGS__)

// "Assertion failed: <condition text>" when cond is false; evaluates to cond.
#define VORN_ASSERT(cond) ::vorn::detail::assert_check(static_cast<bool>(cond), #cond)
// Same, with the condition text given explicitly (when the logged text must differ
// from the expression as written).
#define VORN_ASSERT_TEXT(cond, text) ::vorn::detail::assert_check(static_cast<bool>(cond), text)
// The message itself is logged (a literal, printed verbatim); evaluates to cond.
#define VORN_ASSERT_MSG(cond, message) ::vorn::detail::assert_check_message(static_cast<bool>(cond), message)
// An unconditional assertion-tagged error with a printf format.
#define VORN_ASSERT_FAIL(...) VORN_LOG(::vorn::ELogLevel::Error, ::vorn::kAssertTag, __VA_ARGS__)
