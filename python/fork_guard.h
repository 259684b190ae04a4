#pragma once
// A started engine belongs to the process that started it. A fork() child
// inherits its memory but neither the driver's threads nor a device of its
// own: the device memory it would write sits in mappings shared with the
// parent, and whatever waits for the driver's threads waits for good. So in
// a child every call of the module raises, and nothing of the engine is torn
// down there, not even at the child's exit: the parent still uses it. Nor is
// anything of the libraries the engine loaded (the driver, its layers): their
// static objects hold locks and condition variables of threads that live in
// the parent only, and their destructors would wait for them for good. So the
// child's exit, once the interpreter has finalized, flushes the C streams and
// ends the process with its exit status before those destructors run, as
// multiprocessing's children end.
// Children that never call the module (a multiprocessing pool's workers, a
// data loader's) are untouched.

#include <pthread.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace vorn {

class ForkGuard {
public:
    // The engine was started by this process.
    void started() {
        mProcess = ::getpid();
        sGuard = this;
        static const bool watching = (pthread_atfork(nullptr, nullptr, &in_child) == 0);
        (void)watching;
    }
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
    // In the child, where the engine was started in the parent: exit handlers
    // run newest first, so this one comes before the destructors of every
    // library loaded until now.
    static void in_child() {
        if (sGuard != nullptr && sGuard->mProcess != 0) on_exit(&end_without_library_teardown, nullptr);
    }
    static void end_without_library_teardown(int status, void*) {
        std::fflush(nullptr);
        ::_exit(status);
    }

    static inline ForkGuard* sGuard = nullptr;
    pid_t mProcess = 0;
};

}  // namespace vorn
