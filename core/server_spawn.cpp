/*
 * Starts helper servers with posix_spawn and prepares the descriptors handed to them. A caller
 * first moves each descriptor above the low slots with high_descriptor, then passes both to
 * spawn_server, and can turn a failed move's errno into a message with descriptor_error.
 */
#include "core/server_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vorn {

int spawn_server(const char* path, const char* const* arguments, char* const* environment, int carried, int control,
                 pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in order, so carried and control must not sit on 0, 1, 3 or 4, or an
    // earlier action would overwrite them before they are copied.
    posix_spawn_file_actions_adddup2(&actions, carried, kServerCarriedFd);
    posix_spawn_file_actions_adddup2(&actions, control, kServerControlFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Without this action, only descriptors marked close-on-exec are closed at exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, kServerControlFd + 1);
#endif
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // A full default set resets every caught signal in the child. Each attribute counts only if
    // its flag is set below. Process group 0 makes the child's pid its group id.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int spawned = posix_spawn(pid, path, &actions, &attributes, const_cast<char* const*>(arguments), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself rather than −1 and errno.
    return spawned;
}

int high_descriptor(int fd) {
    if (fd < 0) return fd;
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 10.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    // Past the descriptor limit the kernel says EINVAL: it is the limit.
    const int error = high < 0 && errno == EINVAL ? EMFILE : errno;
    // fd is closed even when the move failed, so the caller must not use it afterwards.
    close(fd);
    errno = error;
    return high;
}

const char* descriptor_error(int error, char* text, uint32_t size) {
    rlimit limit{};
    // With a soft limit of 256, EMFILE gives strerror's text followed by ": the process's
    // descriptor limit, RLIMIT_NOFILE, is 256"; snprintf truncates it to size.
    if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        std::snprintf(text, size, "%s: the process's descriptor limit, RLIMIT_NOFILE, is %" PRIu64, std::strerror(error),
                      uint64_t(limit.rlim_cur));
    } else {
        std::snprintf(text, size, "%s", std::strerror(error));
    }
    return text;
}

}  // namespace vorn
