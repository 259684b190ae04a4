#pragma once
// Starting the engine's helper servers (the image and USD readers' servers)
// apart from the engine: with posix_spawn, never a fork of the engine's
// threaded process.

#include <sys/types.h>

#include <cstdint>

namespace vorn {

// The descriptors a spawned server finds: the one it is handed (a program or
// library in memory) and its end of the control socket.
inline constexpr int kServerCarriedFd = 3, kServerControlFd = 4;

// Spawns path with arguments and environment (null-terminated): standard
// input and output on /dev/null, standard error shared, carried and control
// as kServerCarriedFd and kServerControlFd and every descriptor above them
// closed; signals at their defaults and none blocked, whatever the caller
// set; a process group of its own, so that the terminal's Ctrl-C reaches the
// caller only. 0 with *pid set, or the error posix_spawn gave.
int spawn_server(const char* path, const char* const* arguments, char* const* environment, int carried, int control,
                 pid_t* pid);

// fd moved to 10 or above, close-on-exec, and the original closed: a
// child's low slots are filled from such descriptors, and none may be
// overwritten before it is copied. -1 when fd is, or when it cannot be
// moved, errno saying why (EMFILE at the descriptor limit).
int high_descriptor(int fd);

// The reason a descriptor could not be made, for a message: strerror, and
// for EMFILE the process's descriptor limit (a caller may set it low).
const char* descriptor_error(int error, char* text, uint32_t size);

}  // namespace vorn
