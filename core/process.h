#pragma once
// Queries about the running process.

#include <cstdint>

namespace vorn {

// Resident set size in bytes, from "/proc/self/statm": -1 when it cannot be
// opened, 0 when its resident field cannot be read.
int64_t get_resident_memory_bytes();

}  // namespace vorn
