#pragma once
// Readers handed a FIFO must refuse it at once, not wait for a writer that
// never comes. This runs a reader where waiting shows as a failure instead of
// a test that never ends.

#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

// Makes a FIFO at path; false when the system refuses.
bool make_fifo(const std::string& path);

// Runs body on a thread of its own (registered with the memory globals when
// they are initialised) and waits up to ten seconds for it. When it takes
// longer, the test fails, and the FIFOs are opened for writing and closed
// again so that a reader waiting in one of them goes on. False when body had
// to be released.
bool runs_without_waiting(const std::function<void()>& body, const std::vector<std::string>& fifos);

}  // namespace vorn::test
