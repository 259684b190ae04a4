#pragma once
// A started engine belongs to the process that started it. A fork() child
// inherits its memory but neither the driver's threads nor a device of its
// own: the device memory it would write sits in mappings shared with the
// parent, and whatever waits for the driver's threads waits for good. So in
// a child every call of the module raises, and nothing of the engine is torn
// down there, not even at the child's exit: the parent still uses it.
// Children that never call the module (a multiprocessing pool's workers, a
// data loader's) are untouched.

#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace vorn {

class ForkGuard {
public:
    // The engine was started by this process.
    void started() { mProcess = ::getpid(); }
    // Nothing of it is left.
    void stopped() { mProcess = 0; }
    // Whether an engine started by another process is held: this one is a
    // fork() child of the process that started it.
    bool crossed_fork() const { return mProcess != 0 && mProcess != ::getpid(); }

    // RuntimeError for a call of `method` (e.g. "VornRenderer.render_frame")
    // of `engine` ("VornRenderer") in such a child.
    [[noreturn]] static void refuse(const char* engine, const char* method) {
        throw std::runtime_error(std::string(method) + ": a started " + engine +
                                 " does not cross fork(): this process is a child of the one that started it, whose "
                                 "device it would share. Start one in a process of its own (multiprocessing's 'spawn' or "
                                 "'forkserver' start method).");
    }

private:
    pid_t mProcess = 0;
};

}  // namespace vorn
