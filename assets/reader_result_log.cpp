/*
 * Appends one formatted record to the result header's log: a level byte, then the tag and the
 * line, each NUL-terminated. A record that would not fit is dropped whole, leaving earlier records
 * intact.
 */
#include "assets/reader_result_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vorn {

void ReaderResultLogger::log(uint32_t level, const char* tag, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Messages longer than 511 characters are truncated here.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    const char* name = tag != nullptr ? tag : "";
    const size_t tagLength = std::strlen(name), lineLength = std::strlen(line);
    // Tag "png" with line "bad" needs 1 + 3 + 1 + 3 + 1 = 9 bytes.
    const size_t need = 1 + tagLength + 1 + lineLength + 1;
    if (mResult->logLength + need > kImageReaderLogBytes) return;
    char* at = mResult->log + mResult->logLength;
    *at++ = char(level);
    std::memcpy(at, name, tagLength + 1);
    at += tagLength + 1;
    std::memcpy(at, line, lineLength + 1);
    mResult->logLength += uint32_t(need);
}

}  // namespace vorn
