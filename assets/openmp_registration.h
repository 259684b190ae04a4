#pragma once
// LLVM's OpenMP runtime registers each process that starts it in a
// shared-memory file named by its process id, and removes the file at exit.
// A reader ends by _exit or is killed, so its file stays, and a later
// process given the same id may stop on it as its runtime starts (an empty
// one, left by a reader killed as it registered, ends it with SIGBUS).
// Whoever reaps a reader (its server, or the engine where orphans come back
// to it) removes the file then; with GNU's runtime there is none.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace vorn {

inline void forget_openmp_registration(pid_t reaped) {
    char name[64];
    std::snprintf(name, sizeof(name), "/__KMP_REGISTERED_LIB_%d_%d", int(reaped), int(getuid()));
    shm_unlink(name);
    std::snprintf(name, sizeof(name), "/__KMP_REGISTERED_LIB_%d", int(reaped));
    shm_unlink(name);
}

}  // namespace vorn
