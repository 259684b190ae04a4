#include "assets/image_reader_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "assets/file_readers.h"
#include "assets/image_reader_program.h"
#include "assets/openmp_registration.h"
#include "core/descriptor_passing.h"
#include "core/server_spawn.h"

extern char** environ;

namespace vorn {

namespace {

// How long the server may take to answer past the child's own bound: a
// fork, or a kill and a wait.
constexpr int kAnswerMilliseconds = 10 * 1000;
constexpr int kMostEnvironment = 4096;

// One program's server.
struct Server {
    std::mutex lock;
    int control = -1;
    pid_t process = -1;
    pid_t owner = -1;  // the process that started it: a forked child starts its own
    pid_t spare = -1;  // the child the server forked ahead for the next request, once it said so
};

// Each program's servers: lane 0 runs the load's own reads, the others the
// reads sent ahead of it (file_read_ahead.h).
Server gServers[kReaderProgramSlots][kReaderLanes];

// Each program as an in-memory file, made once per process for all its
// servers.
struct ProgramFile {
    std::mutex lock;
    int fd = -1;
};
ProgramFile gPrograms[kReaderProgramSlots];

int program_descriptor(const ReaderProgram& reader, char* problem, size_t size) {
    ProgramFile& program = gPrograms[reader.slot % kReaderProgramSlots];
    std::lock_guard<std::mutex> lock(program.lock);
    if (program.fd >= 0) return program.fd;
#if defined(MFD_EXEC)
    int fd = memfd_create(reader.name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = memfd_create(reader.name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
#else
    int fd = memfd_create(reader.name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
#endif
    fd = high_descriptor(fd);
    char reason[160];
    if (fd < 0) {
        std::snprintf(problem, size, "making its program's in-memory file failed (%s)",
                      descriptor_error(errno, reason, sizeof(reason)));
        return -1;
    }
    const unsigned char* at = reader.begin;
    uint64_t left = uint64_t(reader.end - reader.begin);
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
    program.fd = fd;
    return fd;
}

void sleep_milliseconds(long milliseconds) {
    const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    nanosleep(&tick, nullptr);
}

// Whether processes this one's children leave behind come back to it: it
// is PID 1 of its namespace (a container without an init) or a subreaper.
bool orphans_come_here() {
    int subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// The spare child of a server already reaped, when it came back to this
// process: killed with its server, it is reaped here. By then it has come
// back or never will.
void reap_spare(pid_t pid) {
    if (pid <= 0 || !orphans_come_here()) return;
    for (int wait = 0; wait < 300; ++wait) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
        if (info.si_pid == pid) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) forget_openmp_registration(pid);
            return;
        }
        sleep_milliseconds(10);
    }
}

// Closes the socket, which ends the server, and reaps it: it is given a
// moment, then killed. A spare child it announced and left comes back here
// where orphans do, and is reaped too.
void drop_server(Server& s) {
    if (s.control >= 0) {
        ImageReaderAnswer said{};
        while (recv(s.control, &said, sizeof(said), MSG_DONTWAIT) == ssize_t(sizeof(said))) {
            if (said.started == kImageReaderSpareWaits) s.spare = pid_t(said.status);
        }
        close(s.control);
    }
    s.control = -1;
    if (s.process > 0 && s.owner == getpid()) {
        bool reaped = false;
        for (int wait = 0; wait < 200 && !reaped; ++wait) {
            const pid_t done = waitpid(s.process, nullptr, WNOHANG);
            reaped = done == s.process || (done < 0 && errno != EINTR);
            if (!reaped) sleep_milliseconds(5);
        }
        if (!reaped) {
            kill(s.process, SIGKILL);
            while (waitpid(s.process, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        reap_spare(s.spare);
    }
    s.process = -1;
    s.spare = -1;
}

// A fork's child shares its parent's socket: it leaves that server to the
// parent, never signalling or reaping it, and starts its own.
void leave_parents_server(Server& s) {
    if (s.owner == getpid() || s.owner < 0) return;
    if (s.control >= 0) close(s.control);
    s.control = -1;
    s.process = -1;
    s.owner = -1;
    s.spare = -1;
}

bool start_server(Server& s, const ReaderProgram& reader, char* problem, size_t size) {
    char reason[160];
    const int program = program_descriptor(reader, problem, size);
    if (program < 0) return false;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::snprintf(problem, size, "making its control socket failed (%s)",
                      descriptor_error(errno, reason, sizeof(reason)));
        return false;
    }
    s.control = high_descriptor(sockets[0]);
    const int serverEnd = high_descriptor(sockets[1]);
    if (s.control < 0 || serverEnd < 0) {
        descriptor_error(errno, reason, sizeof(reason));
        if (serverEnd >= 0) close(serverEnd);
        if (s.control >= 0) close(s.control);
        s.control = -1;
        std::snprintf(problem, size, "moving its control socket failed (%s)", reason);
        return false;
    }
    s.owner = getpid();
    char engine[32];
    std::snprintf(engine, sizeof(engine), "%d", int(getpid()));
    char programPath[32];
    std::snprintf(programPath, sizeof(programPath), "/proc/self/fd/%d", kServerCarriedFd);
    const char* arguments[] = {reader.name, engine, orphans_come_here() ? "1" : "0", nullptr};
    // The engine's environment (the sanitizers' settings among it), with
    // no library preloaded into the reader, and for a program that asks,
    // the C heap on huge pages where the kernel gives them on request: each
    // image reader starts with an empty heap, and faulting in a decode's
    // blocks 4 KiB at a time took longer than a PNG's inflating. (A parser's
    // many small blocks gain nothing, and a huge page the kernel must first
    // compact can stall it for a second.)
    char* environment[kMostEnvironment];
    int count = 0;
    char tunables[1024] = "";
    if (reader.hugePages) std::snprintf(tunables, sizeof(tunables), "GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    for (char** variable = environ; variable != nullptr && *variable != nullptr && count + 2 < kMostEnvironment; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) == 0) continue;
        if (reader.hugePages && std::strncmp(*variable, "GLIBC_TUNABLES=", 15) == 0) {
            std::snprintf(tunables, sizeof(tunables), "%s:glibc.malloc.hugetlb=1", *variable);
            continue;
        }
        environment[count++] = *variable;
    }
    if (tunables[0] != '\0') environment[count++] = tunables;
    environment[count] = nullptr;

    pid_t server = -1;
    const int spawned = spawn_server(programPath, arguments, environment, program, serverEnd, &server);
    close(serverEnd);
    if (spawned != 0) {
        drop_server(s);
        std::snprintf(problem, size, "its server could not be started (%s)", std::strerror(spawned));
        return false;
    }
    s.process = server;
    return true;
}

bool send_request(int socket, const ImageReaderRequest& request, int input, int output) {
    const int descriptors[2] = {input, output};
    return send_with_descriptors(socket, &request, sizeof(request), descriptors, 2);
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The answer within milliseconds; 0 when it came, -1 when the time passed,
// -2 when the server is gone.
int receive_answer(Server& s, ImageReaderAnswer& reply, double milliseconds, pid_t& child) {
    const int control = s.control;
    const double until = monotonic_seconds() + milliseconds / 1000.0;
    for (;;) {
        const double left = (until - monotonic_seconds()) * 1000.0;
        if (left <= 0.0) return -1;
        pollfd waiting{control, POLLIN, 0};
        // A signal caught meanwhile (the caller's Ctrl-C) ends the wait
        // early; the decode goes on, and the caller sees the signal after it.
        const int ready = poll(&waiting, 1, left > 1e9 ? 1000000000 : int(left) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n;
        do {
            n = recv(control, &reply, sizeof(reply), 0);
        } while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof(reply))) return -2;
        if (reply.started == kImageReaderSpareWaits) {
            s.spare = pid_t(reply.status);
            continue;
        }
        if (reply.started != 2) {
            // The spare ran this request: the one announced next stays.
            if (reply.started == 1 && reply.child == s.spare) s.spare = -1;
            return 0;
        }
        child = pid_t(reply.status);
    }
}

// Whether a reader took the request: it writes the result's header page as
// it starts, and a request no reader took leaves that page unmade (the
// engine may have made the texels' pages after it meanwhile).
bool request_taken(int output) {
    const off_t data = lseek(output, 0, SEEK_DATA);
    return data == 0 || (data < 0 && errno != ENXIO);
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
            if (waitpid(pid, nullptr, WNOHANG) == pid) forget_openmp_registration(pid);
            return;
        }
        sleep_milliseconds(10);
    }
}

}  // namespace

const ReaderProgram& image_reader_program() {
    static const ReaderProgram program{0, "vorn-image-reader", vorn_image_reader_program_begin,
                                       vorn_image_reader_program_end, run_asset_file_reader, true};
    return program;
}

bool run_reader_program(const ReaderProgram& reader, const ImageReaderRequest& request, int input, int output,
                        double wallSeconds, ImageReaderOutcome& outcome, const ReaderWhileRunning* whileRunning) {
    return run_reader_program_in_lane(reader, 0, request, input, output, wallSeconds, outcome, whileRunning);
}

bool run_reader_program_in_lane(const ReaderProgram& reader, uint32_t lane, const ImageReaderRequest& request, int input,
                                int output, double wallSeconds, ImageReaderOutcome& outcome,
                                const ReaderWhileRunning* whileRunning) {
    Server& s = gServers[reader.slot % kReaderProgramSlots][lane % kReaderLanes];
    std::lock_guard<std::mutex> lock(s.lock);
    leave_parents_server(s);
    outcome = ImageReaderOutcome{};
    ImageReaderAnswer reply{};
    // A server that ended (killed from outside) is started again, once: its
    // end shows as a request it did not take, or did not start a reader for
    // (a spare forked ahead that took it has written its result's header).
    pid_t child = -1;
    int received = -2;
    ImageReaderRequest asked = request;
    asked.announce = orphans_come_here() ? 1 : 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s.control < 0 && !start_server(s, reader, outcome.problem, sizeof(outcome.problem))) return false;
        if (!send_request(s.control, asked, input, output)) {
            drop_server(s);
            continue;
        }
        // Within the wall-clock bound: the reader's time goes on meanwhile
        // (a reader forked ahead takes the request at once).
        if (whileRunning != nullptr && whileRunning->run != nullptr) {
            whileRunning->run(whileRunning->context);
            whileRunning = nullptr;
        }
        received = receive_answer(s, reply, wallSeconds * 1000.0, child);
        if (received != -2 || child > 0 || request_taken(output)) break;
        drop_server(s);
    }
    if (received == -1) {
        // Past its bound: the server kills it and answers.
        outcome.timedOut = true;
        const char word = kImageReaderKill;
        send(s.control, &word, 1, MSG_NOSIGNAL);
        received = receive_answer(s, reply, kAnswerMilliseconds, child);
    }
    if (received != 0) {
        drop_server(s);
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

bool run_image_reader(const ImageReaderRequest& request, int input, int output, double wallSeconds,
                      ImageReaderOutcome& outcome, const ReaderWhileRunning* whileRunning) {
    return run_reader_program(image_reader_program(), request, input, output, wallSeconds, outcome, whileRunning);
}

pid_t reader_server_process(const ReaderProgram& reader, uint32_t lane) {
    Server& s = gServers[reader.slot % kReaderProgramSlots][lane % kReaderLanes];
    std::lock_guard<std::mutex> lock(s.lock);
    return s.control >= 0 && s.owner == getpid() ? s.process : -1;
}

void stop_reader_server(const ReaderProgram& reader) {
    for (Server& s : gServers[reader.slot % kReaderProgramSlots]) {
        std::lock_guard<std::mutex> lock(s.lock);
        leave_parents_server(s);
        drop_server(s);
    }
}

pid_t image_reader_server_process() { return reader_server_process(image_reader_program()); }

void stop_image_reader_server() { stop_reader_server(image_reader_program()); }

}  // namespace vorn
