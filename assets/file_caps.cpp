/*
 * Logs a refusal of a file whose size passes its kind's cap, naming the file and cap.
 */
#include "assets/file_caps.h"

#include <sys/stat.h>

#include "core/log.h"

namespace vorn {

void log_file_over_cap(const char* tag, const char* path, const FileCap& cap) {
    struct stat info;
    // The size is read again from the path, and is 0 when the path is null or cannot be stat'ed.
    const unsigned long long size = path != nullptr && ::stat(path, &info) == 0 ? (unsigned long long)info.st_size : 0;
    VORN_LOG_ERROR(tag, "%s is %llu bytes, more than the %llu a %s file may hold: it is not read.",
                   path != nullptr ? path : "", size, (unsigned long long)cap.bytes, cap.kind);
}

}  // namespace vorn
