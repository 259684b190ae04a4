#include "core/machine_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorn {

namespace {

// The whole of a small text file; "" when it cannot be read.
std::string read_text(const char* path) {
    std::string text;
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return text;
    char chunk[4096];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < (1u << 20)) text.append(chunk, read);
    std::fclose(file);
    return text;
}

// A limit file's value: a decimal count of bytes; "max" (v2) or anything
// else sets no limit.
uint64_t limit_in(const std::string& path) {
    const std::string text = read_text(path.c_str());
    if (text.empty() || text[0] < '0' || text[0] > '9') return UINT64_MAX;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() ? uint64_t(value) : UINT64_MAX;
}

// The least limit of the cgroup at directory below base and of each cgroup
// above it, up to base itself.
uint64_t least_limit_up(const std::string& base, std::string directory, const char* file) {
    uint64_t least = UINT64_MAX;
    for (;;) {
        const uint64_t limit = limit_in(base + directory + (directory.empty() || directory.back() != '/' ? "/" : "") + file);
        if (limit < least) least = limit;
        const size_t slash = directory.find_last_of('/');
        if (directory.empty() || slash == std::string::npos) break;
        directory.resize(slash);
    }
    return least;
}

// A field of /proc/self/status in bytes ("VmSize:  1234 kB"); 0 when absent.
uint64_t status_bytes(const std::string& status, const char* field) {
    const size_t at = status.find(field);
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 10) * 1024;
}

// The room a resource limit leaves above what the process uses of it now.
uint64_t room_under(int resource, uint64_t used) {
    struct rlimit limit = {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return uint64_t(limit.rlim_cur) > used ? uint64_t(limit.rlim_cur) - used : 0;
}

void take_least(MemoryRoom& room, uint64_t bytes, const char* bound) {
    if (bytes != UINT64_MAX && (room.bytes == 0 || bytes < room.bytes)) room = {bytes, bound};
}

}  // namespace

uint64_t cgroup_memory_limit(const char* procSelfCgroup, const char* mountPoint) {
    const std::string root = mountPoint != nullptr ? mountPoint : "";
    uint64_t least = UINT64_MAX;
    const char* line = procSelfCgroup != nullptr ? procSelfCgroup : "";
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const std::string entry(line, end != nullptr ? size_t(end - line) : std::strlen(line));
        line = end != nullptr ? end + 1 : line + entry.size();
        // "hierarchy:controllers:path"; v2's is "0::path".
        const size_t first = entry.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : entry.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string hierarchy = entry.substr(0, first);
        const std::string controllers = "," + entry.substr(first + 1, second - first - 1) + ",";
        const std::string path = entry.substr(second + 1);
        uint64_t limit = UINT64_MAX;
        if (hierarchy == "0" && controllers == ",,") {
            // Unified alone, or beside v1 hierarchies (hybrid) under "unified".
            limit = std::min(least_limit_up(root, path, "memory.max"), least_limit_up(root + "/unified", path, "memory.max"));
        } else if (controllers.find(",memory,") != std::string::npos) {
            limit = least_limit_up(root + "/memory", path, "memory.limit_in_bytes");
        }
        if (limit < least) least = limit;
    }
    return least;
}

MemoryRoom process_memory_room() {
    MemoryRoom room;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) take_least(room, uint64_t(pages) * uint64_t(pageSize), "physical memory");
    const std::string cgroups = read_text("/proc/self/cgroup");
    take_least(room, cgroup_memory_limit(cgroups.c_str(), "/sys/fs/cgroup"), "the cgroup's memory limit");
    const std::string status = read_text("/proc/self/status");
    take_least(room, room_under(RLIMIT_AS, status_bytes(status, "VmSize:")), "what RLIMIT_AS leaves");
    take_least(room, room_under(RLIMIT_DATA, status_bytes(status, "VmData:")), "what RLIMIT_DATA leaves");
    return room;
}

}  // namespace vorn
