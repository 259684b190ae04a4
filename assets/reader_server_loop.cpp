#include "assets/reader_server_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/image_reader_child.h"
#include "assets/image_reader_protocol.h"
#include "assets/openmp_registration.h"
#include "assets/reader_child_end.h"
#include "core/descriptor_passing.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

constexpr int kProgramFd = 3, kControlFd = 4;

int process_descriptor(pid_t pid) {
#if defined(SYS_pidfd_open)
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The address space and resident memory this process holds, in bytes.
void own_memory(uint64_t& mapped, uint64_t& resident) {
    mapped = resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return;
    unsigned long long pages = 0, residentPages = 0;
    if (std::fscanf(statm, "%llu %llu", &pages, &residentPages) == 2) {
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        mapped = pages * page;
        resident = residentPages * page;
    }
    std::fclose(statm);
}

bool answer(const ImageReaderAnswer& reply) {
    ssize_t n;
    do {
        n = send(kControlFd, &reply, sizeof(reply), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof(reply));
}

// One request and its two descriptors; 0 when the engine closed the socket,
// -1 for a malformed message (its descriptors closed), -2 when its
// descriptors could not be taken (the descriptor limit), -3 for a kill word
// that arrived after its child had ended.
int receive(ImageReaderRequest& request, int descriptors[2]) {
    int count = 0, flags = 0;
    const long n = receive_with_descriptors(kControlFd, &request, sizeof(request), descriptors, 2, &count, &flags);
    if (n <= 0) return 0;
    // A kill word that came as its child ended on its own: nothing to answer.
    if (n == 1 && (flags & MSG_CTRUNC) == 0 && count == 0) return -3;
    if (n != long(sizeof(request)) || count != 2 || (flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        for (int i = 0; i < count; ++i) close(descriptors[i]);
        return (flags & MSG_CTRUNC) != 0 && n == long(sizeof(request)) ? -2 : -1;
    }
    return 1;
}

bool engine_gone(pid_t engine) { return getppid() != engine; }

// The most resident memory the process has held, in bytes; 0 when it
// cannot be read.
uint64_t peak_resident(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    ssize_t n;
    do {
        n = read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nVmHWM:");
    unsigned long long kib = 0;
    return line != nullptr && std::sscanf(line + 7, "%llu", &kib) == 1 ? uint64_t(kib) * 1024 : 0;
}

// Whether the child said on done that its result is written; false when it
// hung up or sent anything else.
bool child_says_done(int done) {
    char word = 0;
    ssize_t n;
    do {
        n = recv(done, &word, 1, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == 1 && word == kReaderChildDone;
}

// Waits for the child, killing it when the engine asks or is gone; false
// when the server should end after answering (the engine is gone). A child
// that says on done (-1: none) that its result is written, and waits, is
// taken as ended on its own, with the peak it held by then: it is killed,
// and reaped later (ended set).
bool wait_for_child(pid_t child, pid_t engine, int engineFd, int done, int& status, rusage& usage, bool& ended) {
    const int childFd = process_descriptor(child);
    bool serving = true;
    ended = false;
    for (;;) {
        pollfd waiting[4] = {{kControlFd, POLLIN, 0}, {engineFd, POLLIN, 0}, {childFd, POLLIN, 0}, {done, POLLIN, 0}};
        // Without process descriptors, the child's end and the engine's are
        // looked for every few milliseconds.
        const int ready = poll(waiting, 4, childFd < 0 || engineFd < 0 ? 5 : -1);
        if (ready < 0 && errno != EINTR) break;
        if (done >= 0 && (waiting[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (child_says_done(done)) {
                const uint64_t peak = peak_resident(child);
                kill(child, SIGKILL);
                if (peak != 0) {
                    usage = rusage{};
                    usage.ru_maxrss = long(peak / 1024);
                    ended = true;
                } else {
                    // Its peak unread (no /proc): its end reports it.
                    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
                    }
                }
                if (childFd >= 0) close(childFd);
                status = 0;
                return serving;
            }
            // It hung up (it ended) or said something else: its end is
            // waited for.
            done = -1;
        }
        const pid_t reaped = wait4(child, &status, WNOHANG, &usage);
        if (reaped == child) {
            if (childFd >= 0) close(childFd);
            return serving;
        }
        if ((waiting[0].revents & POLLIN) != 0) {
            char word = 0;
            const ssize_t n = recv(kControlFd, &word, 1, MSG_DONTWAIT);
            if (n == 0) serving = false;
            if (n == 0 || word == kImageReaderKill) kill(child, SIGKILL);
        } else if ((waiting[0].revents & (POLLHUP | POLLERR)) != 0) {
            serving = false;
            kill(child, SIGKILL);
        }
        if ((engineFd >= 0 && (waiting[1].revents & POLLIN) != 0) || engine_gone(engine)) {
            serving = false;
            kill(child, SIGKILL);
        }
    }
    kill(child, SIGKILL);
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (childFd >= 0) close(childFd);
    return false;
}

// Readers killed once they said their result was written, reaped as the
// server next waits: their teardown is off the answer's path.
struct EndedReaders {
    static constexpr int kMost = 32;
    pid_t pids[kMost];
    int count = 0;
};

// Reaps those that have ended; with wait, every one.
void reap_ended(EndedReaders& ended, bool wait, bool openmp) {
    int kept = 0;
    for (int i = 0; i < ended.count; ++i) {
        const pid_t pid = ended.pids[i];
        pid_t reaped;
        do {
            reaped = waitpid(pid, nullptr, wait ? 0 : WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == 0) {
            ended.pids[kept++] = pid;
        } else if (openmp) {
            forget_openmp_registration(pid);
        }
    }
    ended.count = kept;
}

void add_ended(EndedReaders& ended, pid_t pid, bool openmp) {
    if (ended.count == EndedReaders::kMost) reap_ended(ended, true, openmp);
    ended.pids[ended.count++] = pid;
}

// A reader child forked before its request: the fork, and the pages it
// copies, are off the request's path. It waits on a socket of its own for
// the request and its descriptors, which the server hands on; then it runs
// as a child forked for the request does, with the same descriptors and the
// limits that request sets, and says on that socket when its result is
// written.
struct Spare {
    pid_t pid = -1;
    int channel = -1;  // the server's end
    uint64_t mapped = 0, resident = 0;  // the server's, as it forked the child
    bool announced = false;  // the engine was told its process id
};

// The request and its two descriptors, as the spare child takes them; false
// for anything else (the server ended, or sent no request).
bool take_handed_request(int channel, ImageReaderRequest& request, int descriptors[2]) {
    int count = 0, flags = 0;
    const long n = receive_with_descriptors(channel, &request, sizeof(request), descriptors, 2, &count, &flags);
    if (n == long(sizeof(request)) && count == 2 && (flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) return true;
    for (int i = 0; i < count; ++i) close(descriptors[i]);
    return false;
}

// Hands the request and its descriptors to the spare; false when it is gone.
bool hand_request(int channel, const ImageReaderRequest& request, const int descriptors[2]) {
    return send_with_descriptors(channel, &request, sizeof(request), descriptors, 2);
}

// Ends a spare that took no request, and reaps it.
void end_spare(Spare& spare, bool openmp) {
    if (spare.channel >= 0) close(spare.channel);
    if (spare.pid > 0) {
        kill(spare.pid, SIGKILL);
        while (waitpid(spare.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (openmp) forget_openmp_registration(spare.pid);
    }
    spare = Spare{};
}

// Forks the next request's child and, when the engine asks, tells it its
// process id; a spare that cannot be made (the descriptor or process limit)
// leaves the next request to fork its own. False when the engine is gone.
bool fork_spare(Spare& spare, int engineFd, const ReaderDispatch& dispatch, bool announce, int runningDone = -1) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return true;
    own_memory(spare.mapped, spare.resident);
    const pid_t server = getpid();
    const pid_t child = fork();
    if (child == 0) {
        close(kControlFd);
        if (engineFd >= 0) close(engineFd);
        // Nor the socket the running child says it is done on.
        if (runningDone >= 0) close(runningDone);
        close(ends[0]);
        // Ends with the server, which ends with the engine.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != server) _exit(0);
        ImageReaderRequest request;
        int descriptors[2] = {-1, -1};
        if (!take_handed_request(ends[1], request, descriptors)) _exit(0);
        // An engine told each child's process id reaps what a killed server
        // leaves: for it the child exits, and is reaped before the answer.
        if (request.announce != 0)
            close(ends[1]);
        else
            set_reader_done_channel(ends[1]);
        run_image_reader_child(request, descriptors[0], descriptors[1], spare.mapped, dispatch);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        spare = Spare{};
        return true;
    }
    spare.pid = child;
    spare.channel = ends[0];
    spare.announced = announce;
    if (!announce) return true;
    ImageReaderAnswer waiting{};
    waiting.started = kImageReaderSpareWaits;
    waiting.status = int32_t(child);
    return answer(waiting);
}

int serve(pid_t engine, int engineFd, const ReaderDispatch& dispatch, Spare& spare, EndedReaders& ended, bool announce) {
    if (!fork_spare(spare, engineFd, dispatch, announce)) return 0;
    for (;;) {
        reap_ended(ended, false, dispatch.decodesImages);
        pollfd waiting[2] = {{kControlFd, POLLIN, 0}, {engineFd, POLLIN, 0}};
        // Readers killed a moment ago are looked for every few milliseconds.
        const int ready = poll(waiting, 2, ended.count > 0 ? 2 : engineFd < 0 ? 1000 : -1);
        if (ready < 0 && errno != EINTR) return 1;
        if ((engineFd >= 0 && (waiting[1].revents & POLLIN) != 0) || engine_gone(engine)) return 0;
        if (waiting[0].revents == 0) continue;
        ImageReaderRequest request;
        int descriptors[2] = {-1, -1};
        const int received = receive(request, descriptors);
        if (received == 0) return 0;
        if (received == -3) continue;
        ImageReaderAnswer reply{};
        if (received < 0) {
            reply.errorNumber = received == -2 ? EMFILE : EINVAL;
            if (!answer(reply)) return 0;
            if (spare.pid < 0 && !fork_spare(spare, engineFd, dispatch, announce)) return 0;
            continue;
        }
        // An engine that reaps orphans (PID 1 of its namespace, a subreaper)
        // asks for each reader's process id; another never needs it. One
        // that has just become such is left no reader killed earlier that it
        // was never told of.
        announce = request.announce != 0;
        if (announce) reap_ended(ended, true, dispatch.decodesImages);
        uint64_t mapped = 0, resident = 0;
        pid_t child = -1;
        int error = 0;
        const bool handed = spare.pid > 0 && hand_request(spare.channel, request, descriptors);
        const bool told = handed && spare.announced;
        // The socket the child says it is done on; where the engine is told
        // each child's process id, the child closes it and exits instead.
        int done = -1;
        if (handed) {
            child = spare.pid;
            resident = spare.resident;
            if (announce)
                close(spare.channel);
            else
                done = spare.channel;
            spare = Spare{};
        } else {
            // The spare is gone (killed from outside) or was never made: a
            // child is forked for the request, as the spare would have been.
            end_spare(spare, dispatch.decodesImages);
            own_memory(mapped, resident);
            child = fork();
            if (child == 0) {
                close(kControlFd);
                if (engineFd >= 0) close(engineFd);
                run_image_reader_child(request, descriptors[0], descriptors[1], mapped, dispatch);
            }
            error = errno;
        }
        close(descriptors[0]);
        close(descriptors[1]);
        if (child < 0) {
            reply.errorNumber = error;
            if (!answer(reply)) return 0;
            if (!fork_spare(spare, engineFd, dispatch, announce)) return 0;
            continue;
        }
        if (announce && !told) {
            // Forked for this request, or forked ahead untold: the engine
            // learns its process id now.
            ImageReaderAnswer running{};
            running.started = 2;
            running.status = int32_t(child);
            if (!answer(running)) {
                kill(child, SIGKILL);
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
                if (dispatch.decodesImages) forget_openmp_registration(child);
                if (done >= 0) close(done);
                return 0;
            }
        }
        // The next request's child is forked while this one runs, off the
        // next request's path: between two small files the engine's turn
        // was shorter than a fork. (An engine told each child's process id
        // hears of the spare after this request's answer, as before.)
        if (!announce && spare.pid < 0 && !fork_spare(spare, engineFd, dispatch, false, done)) return 0;
        int status = 0;
        rusage usage{};
        bool killedDone = false;
        const bool serving = wait_for_child(child, engine, engineFd, done, status, usage, killedDone);
        if (done >= 0) close(done);
        if (killedDone)
            add_ended(ended, child, dispatch.decodesImages);
        else if (dispatch.decodesImages)
            forget_openmp_registration(child);
        const uint64_t peak = uint64_t(usage.ru_maxrss) * 1024;
        reply.started = 1;
        reply.status = status;
        reply.child = int32_t(child);
        // What the child held past the pages it shared with the server.
        reply.peakBytes = peak > resident ? peak - resident : 0;
        if (!serving || !answer(reply)) return 0;
        if (spare.pid < 0 && !fork_spare(spare, engineFd, dispatch, announce)) return 0;
    }
}

}  // namespace

int run_reader_server(int argc, char** argv, const ReaderDispatch& dispatch) {
    close(kProgramFd);
    signal(SIGPIPE, SIG_IGN);
    const pid_t engine = argc > 1 ? pid_t(std::atol(argv[1])) : getppid();
    if (engine_gone(engine)) return 0;
    // Readable once the engine's process has ended.
    const int engineFd = process_descriptor(engine);
    if (engine_gone(engine)) return 0;
    memory_globals::initialize(ESystemAllocatorType::System);
    Spare spare;
    EndedReaders ended;
    // argv[2] says whether the engine reaps orphans, until its requests say.
    const bool announce = argc > 2 && std::strcmp(argv[2], "1") == 0;
    const int status = serve(engine, engineFd, dispatch, spare, ended, announce);
    // A spare is never left to come back to the engine unreaped.
    end_spare(spare, dispatch.decodesImages);
    reap_ended(ended, true, dispatch.decodesImages);
    return status;
}

}  // namespace vorn
