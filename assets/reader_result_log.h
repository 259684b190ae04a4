#pragma once
// A reader child's log: the decoder's lines kept in its result's header for
// the engine to log again (reader_handoff.h), since the child writes
// nothing anywhere else.

#include "assets/image_reader_protocol.h"
#include "core/log.h"

namespace vorn {

// Appends each line to result's log, a level byte, its tag and message, NUL
// after each; a line past the log's room is dropped.
class ReaderResultLogger final : public Logger {
public:
    explicit ReaderResultLogger(ImageReaderResult* result) : mResult(result) {}
    // The lines from here on go to result's log.
    void retarget(ImageReaderResult* result) { mResult = result; }
    void log(uint32_t level, const char* tag, const char* format, ...) override __attribute__((format(printf, 4, 5)));

private:
    ImageReaderResult* mResult;
};

}  // namespace vorn
