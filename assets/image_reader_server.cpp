#include "assets/image_reader_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "assets/image_reader_program.h"
#include "core/server_spawn.h"

extern char** environ;

namespace vorn {

namespace {

// How long the server may take to answer past the child's own bound: a
// fork, or a kill and a wait.
constexpr int kAnswerMilliseconds = 10 * 1000;
constexpr int kMostEnvironment = 4096;

std::mutex gLock;
int gControl = -1;
pid_t gServer = -1;
pid_t gOwner = -1;  // the process that started it: a forked child starts its own

// The program as an in-memory file, made once per process.
int program_descriptor(char* problem, size_t size) {
    static int descriptor = -1;
    if (descriptor >= 0) return descriptor;
#if defined(MFD_EXEC)
    int fd = memfd_create("vorn-image-reader", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = memfd_create("vorn-image-reader", MFD_CLOEXEC | MFD_ALLOW_SEALING);
#else
    int fd = memfd_create("vorn-image-reader", MFD_CLOEXEC | MFD_ALLOW_SEALING);
#endif
    fd = high_descriptor(fd);
    char reason[160];
    if (fd < 0) {
        std::snprintf(problem, size, "making its program's in-memory file failed (%s)",
                      descriptor_error(errno, reason, sizeof(reason)));
        return -1;
    }
    const unsigned char* at = vorn_image_reader_program_begin;
    uint64_t left = uint64_t(vorn_image_reader_program_end - vorn_image_reader_program_begin);
    while (left > 0) {
        const ssize_t n = write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::snprintf(problem, size, "writing its program failed (%s)", std::strerror(errno));
            close(fd);
            return -1;
        }
        at += n;
        left -= uint64_t(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    descriptor = fd;
    return descriptor;
}

void sleep_milliseconds(long milliseconds) {
    const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    nanosleep(&tick, nullptr);
}

// Closes the socket, which ends the server, and reaps it: it is given a
// moment, then killed.
void drop_server() {
    if (gControl >= 0) close(gControl);
    gControl = -1;
    if (gServer > 0 && gOwner == getpid()) {
        bool reaped = false;
        for (int wait = 0; wait < 200 && !reaped; ++wait) {
            const pid_t done = waitpid(gServer, nullptr, WNOHANG);
            reaped = done == gServer || (done < 0 && errno != EINTR);
            if (!reaped) sleep_milliseconds(5);
        }
        if (!reaped) {
            kill(gServer, SIGKILL);
            while (waitpid(gServer, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    gServer = -1;
}

// A fork's child shares its parent's socket: it leaves that server to the
// parent, never signalling or reaping it, and starts its own.
void leave_parents_server() {
    if (gOwner == getpid() || gOwner < 0) return;
    if (gControl >= 0) close(gControl);
    gControl = -1;
    gServer = -1;
    gOwner = -1;
}

bool start_server(char* problem, size_t size) {
    char reason[160];
    const int program = program_descriptor(problem, size);
    if (program < 0) return false;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::snprintf(problem, size, "making its control socket failed (%s)",
                      descriptor_error(errno, reason, sizeof(reason)));
        return false;
    }
    gControl = high_descriptor(sockets[0]);
    const int serverEnd = high_descriptor(sockets[1]);
    if (gControl < 0 || serverEnd < 0) {
        descriptor_error(errno, reason, sizeof(reason));
        if (serverEnd >= 0) close(serverEnd);
        if (gControl >= 0) close(gControl);
        gControl = -1;
        std::snprintf(problem, size, "moving its control socket failed (%s)", reason);
        return false;
    }
    gOwner = getpid();
    char engine[32];
    std::snprintf(engine, sizeof(engine), "%d", int(getpid()));
    char programPath[32];
    std::snprintf(programPath, sizeof(programPath), "/proc/self/fd/%d", kServerCarriedFd);
    const char* arguments[] = {"vorn-image-reader", engine, nullptr};
    // The engine's environment (the sanitizers' settings among it), with
    // no library preloaded into the reader, and the C heap on huge pages
    // where the kernel gives them on request: each reader starts with an
    // empty heap, and faulting in a decode's blocks 4 KiB at a time took
    // longer than a PNG's inflating.
    char* environment[kMostEnvironment];
    int count = 0;
    static char tunables[1024];
    std::snprintf(tunables, sizeof(tunables), "GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    for (char** variable = environ; variable != nullptr && *variable != nullptr && count + 2 < kMostEnvironment; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) == 0) continue;
        if (std::strncmp(*variable, "GLIBC_TUNABLES=", 15) == 0) {
            std::snprintf(tunables, sizeof(tunables), "%s:glibc.malloc.hugetlb=1", *variable);
            continue;
        }
        environment[count++] = *variable;
    }
    environment[count++] = tunables;
    environment[count] = nullptr;

    pid_t server = -1;
    const int spawned = spawn_server(programPath, arguments, environment, program, serverEnd, &server);
    close(serverEnd);
    if (spawned != 0) {
        drop_server();
        std::snprintf(problem, size, "its server could not be started (%s)", std::strerror(spawned));
        return false;
    }
    gServer = server;
    return true;
}

bool send_request(const ImageReaderRequest& request, int input, int output) {
    char control[CMSG_SPACE(2 * sizeof(int))];
    std::memset(control, 0, sizeof(control));
    iovec part{const_cast<ImageReaderRequest*>(&request), sizeof(request)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int descriptors[2] = {input, output};
    std::memcpy(CMSG_DATA(rights), descriptors, sizeof(descriptors));
    ssize_t n;
    do {
        n = sendmsg(gControl, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof(request));
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The answer within milliseconds; 0 when it came, -1 when the time passed,
// -2 when the server is gone.
int receive_answer(ImageReaderAnswer& reply, double milliseconds, pid_t& child) {
    const double until = monotonic_seconds() + milliseconds / 1000.0;
    for (;;) {
        const double left = (until - monotonic_seconds()) * 1000.0;
        if (left <= 0.0) return -1;
        pollfd waiting{gControl, POLLIN, 0};
        // A signal caught meanwhile (the caller's Ctrl-C) ends the wait
        // early; the decode goes on, and the caller sees the signal after it.
        const int ready = poll(&waiting, 1, left > 1e9 ? 1000000000 : int(left) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n;
        do {
            n = recv(gControl, &reply, sizeof(reply), 0);
        } while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof(reply))) return -2;
        if (reply.started != 2) return 0;
        child = pid_t(reply.status);
    }
}

// Whether processes this one's children leave behind come back to it: it
// is PID 1 of its namespace (a container without an init) or a subreaper.
bool orphans_come_here() {
    int subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// A reader its server left behind, when it has come back to this process:
// it dies with its server, and is reaped here once it has. Nothing when it
// is not this process's child.
void reap_orphan(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0 || !orphans_come_here()) return;
    for (int wait = 0; wait < 300; ++wait) {
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == ECHILD) {
                // Not yet come back: its server may still be ending.
                sleep_milliseconds(10);
                continue;
            }
            return;
        }
        if (info.si_pid == pid) {
            waitpid(pid, nullptr, WNOHANG);
            return;
        }
        sleep_milliseconds(10);
    }
}

}  // namespace

bool run_image_reader(const ImageReaderRequest& request, int input, int output, double wallSeconds,
                      ImageReaderOutcome& outcome) {
    std::lock_guard<std::mutex> lock(gLock);
    leave_parents_server();
    outcome = ImageReaderOutcome{};
    ImageReaderAnswer reply{};
    // A server that ended (killed from outside) is started again, once: its
    // end shows as a request it did not take, or did not start a reader for.
    pid_t child = -1;
    int received = -2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (gControl < 0 && !start_server(outcome.problem, sizeof(outcome.problem))) return false;
        if (!send_request(request, input, output)) {
            drop_server();
            continue;
        }
        received = receive_answer(reply, wallSeconds * 1000.0, child);
        if (received != -2 || child > 0) break;
        drop_server();
    }
    if (received == -1) {
        // Past its bound: the server kills it and answers.
        outcome.timedOut = true;
        const char word = kImageReaderKill;
        send(gControl, &word, 1, MSG_NOSIGNAL);
        received = receive_answer(reply, kAnswerMilliseconds, child);
    }
    if (received != 0) {
        drop_server();
        reap_orphan(child);
        std::snprintf(outcome.problem, sizeof(outcome.problem), "its server did not answer");
        return false;
    }
    if (reply.started == 0) {
        char reason[160];
        std::snprintf(outcome.problem, sizeof(outcome.problem), "its server could not start a reader (%s)",
                      descriptor_error(reply.errorNumber, reason, sizeof(reason)));
        return false;
    }
    outcome.ran = true;
    outcome.status = reply.status;
    outcome.peakBytes = reply.peakBytes;
    return true;
}

pid_t image_reader_server_process() {
    std::lock_guard<std::mutex> lock(gLock);
    return gControl >= 0 && gOwner == getpid() ? gServer : -1;
}

void stop_image_reader_server() {
    std::lock_guard<std::mutex> lock(gLock);
    leave_parents_server();
    drop_server();
}

}  // namespace vorn
