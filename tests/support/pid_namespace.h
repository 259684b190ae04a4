#pragma once
// Watching processes from a test: a process's state, the zombies of this PID
// namespace, and how to start a child as PID 1 of a namespace of its own
// (for an engine that must reap what its servers leave, as in a container
// without an init).

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::test {

// The text of one of a process's /proc files ("stat"); empty when the
// process is gone, even when it ends while the file is read.
std::string process_file_text(pid_t pid, const char* name);

// The state letter of a process ('Z' a zombie), '\0' when there is none.
char process_state(pid_t pid);

// The parent of a process, with its state letter; 0 when it is gone.
pid_t process_parent(pid_t pid, char& state);

// The processes of this PID namespace that have ended and wait to be reaped.
std::vector<std::string> zombie_processes();

// A launcher for start_test_child (test_child.h) that starts its child as
// PID 1 of a new PID namespace: directly as root, in a user namespace where
// the system allows one, else through sudo (CI runs tests as an ordinary user
// with sudo), dropping back to this user. Empty, with why, when none works.
std::vector<std::string> pid_namespace_launcher(std::string& why);

}  // namespace vorn::test
