/*
 * Holds back the calling thread's error lines while a check runs. The constructor installs this
 * object as the thread logger. log() sends non-error lines to the global logger taken at
 * construction and stores error lines. release() restores the thread logger and, with replay, logs
 * what was stored.
 */
#include "core/held_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vorn {

HeldErrors::HeldErrors() : mPrevious(log_globals::get_logger()), mPreviousThreadLogger(log_globals::get_thread_logger()) {
    // Copies the global logger's level mask, so the same levels are let through as before.
    mLevelMask = mPrevious->mLevelMask.load();
    log_globals::override_thread_logger(this);
}

HeldErrors::~HeldErrors() {
    // Dropping the object without calling release() replays the held lines.
    if (mHolding) release(true);
}

void HeldErrors::log(uint32_t level, const char* tag, const char* format, ...) {
    char text[kHeldErrorLength];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Only the low byte of level is compared, so extra bits above it do not stop an error from
    // being held.
    const bool held = mHolding && (level & 0xFFu) == uint32_t(ELogLevel::Error);
    if (!held) {
        mPrevious->log(level, tag, "%s", text);
        return;
    }
    // Only the first eight error lines keep their text. Later ones are only counted, and replay
    // reports how many there were.
    if (mCount < kHeldErrorLines) {
        Line& line = mLines[mCount];
        std::snprintf(line.tag, sizeof line.tag, "%s", tag);
        std::snprintf(line.text, sizeof line.text, "%s", text);
        // A sentence of its own becomes a clause of the refusal.
        const size_t length = std::strlen(line.text);
        // Only the first line's final full stop is removed, so first() reads as a clause. Replay
        // adds it back.
        if (mCount == 0 && length > 0 && line.text[length - 1] == '.') {
            mFirstEndedSentence = true;
            line.text[length - 1] = '\0';
        }
    }
    ++mCount;
}

void HeldErrors::release(bool replay) {
    if (!mHolding) return;
    mHolding = false;
    log_globals::override_thread_logger(mPreviousThreadLogger);
    if (!replay) return;
    for (uint32_t i = 0; i < mCount && i < kHeldErrorLines; ++i)
        mPrevious->log(uint32_t(ELogLevel::Error), mLines[i].tag, i == 0 && mFirstEndedSentence ? "%s." : "%s", mLines[i].text);
    if (mCount > kHeldErrorLines) mPrevious->log(uint32_t(ELogLevel::Error), "Log", "%u more error lines were held back.", mCount - kHeldErrorLines);
}

}  // namespace vorn
