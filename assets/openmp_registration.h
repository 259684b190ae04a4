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
#include <initializer_list>

namespace vorn {

// The shared-memory name of a process's registration: with the user's id,
// as current runtimes name it, or without, as older ones did.
inline void openmp_registration_name(pid_t pid, bool withUser, char (&name)[64]) {
    if (withUser)
        std::snprintf(name, sizeof(name), "/__KMP_REGISTERED_LIB_%d_%d", int(pid), int(getuid()));
    else
        std::snprintf(name, sizeof(name), "/__KMP_REGISTERED_LIB_%d", int(pid));
}

inline void forget_openmp_registration(pid_t reaped) {
    char name[64];
    for (bool withUser : {true, false}) {
        openmp_registration_name(reaped, withUser, name);
        shm_unlink(name);
    }
}

}  // namespace vorn
