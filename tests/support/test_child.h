#pragma once
// Running one test of the calling test binary again in a child process: for
// work that may crash inside a library, or that must be seen to stay within
// a memory and CPU cap without risking the suite (or the machine) on it.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// Starts the test the gtest filter names in a new process of this binary,
// with the environment entries ("NAME=value") added to this one's, its
// standard output discarded when quiet; with a launcher (a program and its
// arguments, a PID namespace's for one), through it. Its process id; -1 when
// it could not be started.
int start_test_child(const std::string& filter, const std::vector<std::string>& environment, bool quiet = false,
                     const std::vector<std::string>& launcher = {});
// Waits up to seconds for a child: its wait status, or -2 when it had not
// ended (it is then killed and reaped: a test that would hang fails).
int wait_test_child(int pid, int seconds);
// The same, waited for: its wait status, -1 when it could not be started.
// With peakBytes, the most resident memory the child held.
int run_test_child(const std::string& filter, const std::vector<std::string>& environment, uint64_t* peakBytes = nullptr);

// Caps the calling process, as prlimit does, at so many bytes of address
// space more than it has mapped now and at so many seconds of CPU time. The
// address space is left alone under AddressSanitizer, which reserves
// terabytes of it for its shadow.
void limit_this_process(uint64_t moreAddressSpaceBytes, uint64_t cpuSeconds);

}  // namespace vorn::test
