/*
 * Reads the resident set size from /proc/self/statm, whose second field counts resident pages, and
 * converts it to bytes.
 */
#include "core/process.h"

#include <unistd.h>

#include <cstdio>

namespace vorn {

int64_t get_resident_memory_bytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (file == nullptr) return -1;
    long residentPages = 0;
    // %*d skips the first field, the total program size, so only the resident page count is
    // stored.
    const int converted = std::fscanf(file, "%*d %ld", &residentPages);
    std::fclose(file);
    if (converted < 1) return 0;
    return int64_t(residentPages) * int64_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace vorn
