#pragma once
// How much memory the process may use: what the machine has, what its
// cgroup lets it have and what its own limits leave it. Bounds on what one
// load may hold are a share of it, so that they follow the machine rather
// than a fixed figure.

#include <cstdint>

namespace vorn {

struct MemoryRoom {
    uint64_t bytes = 0;     // the least of the figures below; 0 when none could be read
    const char* bound = "";  // which of them it is, in words ("physical memory", ...)
};

// The least of the machine's physical memory, the memory limit of the
// process's cgroup and every cgroup above it (cgroup v2 memory.max, v1
// memory.limit_in_bytes), and the room RLIMIT_AS and RLIMIT_DATA leave
// above the address space and data the process has now.
MemoryRoom process_memory_room();

// The memory limit the cgroups named by the text of /proc/self/cgroup set,
// read below the cgroup file systems' mount point (normally
// "/sys/fs/cgroup": v2 there or under "unified", v1 under "memory"): the
// least limit of the process's cgroup and every cgroup above it, UINT64_MAX
// when none sets one.
uint64_t cgroup_memory_limit(const char* procSelfCgroup, const char* mountPoint);

}  // namespace vorn
