#pragma once
// Call-stack capture and printing, for attributing allocations to the code
// that made them.

#include <cstdint>

namespace vorn {

// Stores up to maxCount return addresses of the current call stack (innermost
// first) in frames and returns how many it stored. maxCount is taken modulo 2^16.
int32_t capture_callstack(void** frames, uint32_t maxCount);

// Logs one line per frame under the tag "Callstack" at the given level,
// stopping at count (taken modulo 2^16) or at the first null frame:
//   "[i] address : symbol + offset N  (object file)"
//   "[i] address : <unknown>  (object file)"   when the object has no symbol there
//   "[i] address : <unknown>"                  when no loaded object holds the address
void print_callstack(void* const* frames, uint32_t count, uint32_t level);

}  // namespace vorn
