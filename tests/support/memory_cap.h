#pragma once
// A child process whose address space may grow only so far past its
// parent's, for tests that show a reader refuses a file before it takes the
// memory the file asks for: without the refusal the child's allocation fails
// (or the child dies of it) instead of the machine handing it gigabytes.

#include <cstdint>
#include <functional>

namespace vorn::test {

// The calling process's address space in bytes, from /proc; 0 where unknown.
uint64_t mapped_address_space();

// The calling process's resident memory now, and the most it has held
// since it started or since reset_peak_resident(); 0 where unknown.
uint64_t resident_bytes();
uint64_t peak_resident_bytes();
// Starts the peak again from what is resident now; false where the kernel
// cannot.
bool reset_peak_resident();

// False where no cap can be set: AddressSanitizer reserves terabytes of
// address space for its shadow memory.
bool memory_cap_supported();

// Runs body in a forked child whose address space is capped at the parent's
// present one plus headroom bytes, and returns what body returned (0 to
// 255), or -1 when the child died instead (a signal, an uncaught exception).
// The child ends without running the parent's exit handlers.
int run_under_memory_cap(uint64_t headroom, const std::function<int()>& body);

// run_under_memory_cap where a cap can be set, else body in this process:
// for bodies that take little memory while the code they test is right.
int run_capped_where_possible(uint64_t headroom, const std::function<int()>& body);

}  // namespace vorn::test
