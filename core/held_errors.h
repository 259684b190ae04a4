#pragma once
// Error lines the calling thread logs, held back while a step only checks
// whether something can be done: its caller refuses with one message naming
// the first of them, rather than each line standing as an error of its own.
// Lines of other levels go on to the logger as they come; other threads log
// as before.

#include <cstdint>

#include "core/log.h"

namespace vorn {

inline constexpr uint32_t kHeldErrorLength = 320;
inline constexpr uint32_t kHeldErrorLines = 8;

class HeldErrors final : public Logger {
public:
    // Takes the place of the calling thread's logger until release().
    HeldErrors();
    ~HeldErrors() override;
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;

    void log(uint32_t level, const char* tag, const char* format, ...) override __attribute__((format(printf, 4, 5)));

    // Puts the logger back. With replay, the held lines are logged as they
    // came (the step was not refused after all: nothing is lost); without,
    // they are dropped, the caller's refusal naming the first.
    void release(bool replay);
    // The first held line's text, without its full stop; empty when none.
    const char* first() const { return mLines[0].text; }
    uint32_t count() const { return mCount; }

private:
    struct Line {
        char tag[64];
        char text[kHeldErrorLength];
    };
    Logger* mPrevious;
    Logger* mPreviousThreadLogger;
    Line mLines[kHeldErrorLines] = {};
    uint32_t mCount = 0;
    bool mFirstEndedSentence = false;
    bool mHolding = true;
};

}  // namespace vorn
