#include "importers/usd_reader_server.h"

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
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "assets/scratch_scope.h"
#include "core/descriptor_passing.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/server_spawn.h"
#include "core/string.h"
#include "core/vector.h"
#include "importers/usd_python.h"
#include "importers/usd_reader_files.h"

extern char** environ;

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";
// How long the engine waits for each answer: the server's start imports
// OpenUSD, which a busy machine can make slow; the others are a fork or a
// wait.
constexpr int kStartMilliseconds = 120 * 1000, kAnswerMilliseconds = 30 * 1000;
// A server without a request for this long ends, unless it would come back
// to the engine to be reaped.
constexpr const char* kIdleSeconds = "60";

// The connection to the server, for the whole process; one read at a time.
std::mutex gServerLock;
int gControl = -1;
pid_t gServer = -1;
pid_t gOwner = -1;  // the process that started the server: a fork's child starts its own
// What the server said of OpenUSD when it started.
bool gImported = false;
bool gMissing[kUsdPluginCount] = {};

// The guard's library as an in-memory file, made once per process and kept:
// the server preloads it through /proc/self/fd, so nothing is written to
// disk and nothing has to be found beside the module.
int guard_descriptor() {
    static int descriptor = -1;
    if (descriptor >= 0) return descriptor;
    int fd = high_descriptor(memfd_create("vorn-usd-open-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) return -1;
    if (!write_all(fd, kUsdOpenGuardLibrary, kUsdOpenGuardLibrarySize)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    descriptor = fd;
    return descriptor;
}

// The interpreter this process runs, and the directory its import system
// finds the pxr package in (empty when it finds none), found without
// importing pxr: OpenUSD's start-up in the engine's process deadlocks with a
// thread that loads a library meanwhile, and leaves threads that a forked
// child cannot end.
bool python_of_this_process(String& executable, String& pxrDirectory) {
    PythonLock lock;
    const char* text = text_of(PySys_GetObject("executable"));  // borrowed
    if (text == nullptr || text[0] == '\0') return false;
    executable.assign(text);
    PyRef util(checked(PyImport_ImportModule("importlib.util")));
    PyRef spec = call_method(util.get(), "find_spec", "pxr");
    PyRef locations, first;
    if (spec) locations = checked(PyObject_GetAttrString(spec.get(), "submodule_search_locations"));
    if (locations) first = checked(PySequence_GetItem(locations.get(), 0));
    if (const char* package = text_of(first.get())) {
        const char* slash = std::strrchr(package, '/');
        if (slash != nullptr) pxrDirectory.assign(package, uint32_t(slash == package ? 1 : slash - package));
    }
    clear_error();
    return true;
}

// Whether processes this one's children leave behind come back to it: it
// is PID 1 of its namespace (a container without an init) or a subreaper.
bool orphans_come_here() {
    int subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

void sleep_milliseconds(long milliseconds) {
    const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    nanosleep(&tick, nullptr);
}

// Reaps pid when it is this process's child: waits a few seconds for it to
// end on its own, then kills it (a child not yet reaped cannot have passed
// its number on). Nothing when it is not a child of this process.
void reap_if_child(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0 || waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    for (int wait = 0; wait < 300; ++wait) {
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        sleep_milliseconds(10);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Forgets the server; it ends once its socket closes. A server this
// process started and must reap (orphans_come_here) is reaped.
void drop_server() {
    if (gControl >= 0) close(gControl);
    gControl = -1;
    if (gOwner == getpid()) reap_if_child(gServer);
    gServer = -1;
}

// One message from the server within timeout, NUL-terminated in out; false
// when none came (the server is then dropped: it ends once its socket
// closes).
bool receive(char* out, size_t size, int timeout) {
    pollfd waiting{gControl, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    ssize_t n = -1;
    if (ready > 0) {
        do {
            n = recv(gControl, out, size - 1, 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
        drop_server();
        return false;
    }
    out[n] = '\0';
    return true;
}

bool send_text(const char* text, size_t length) {
    ssize_t n;
    do {
        n = send(gControl, text, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(length);
}

// The plugins the server's "ready" answer names as missing.
void read_missing(const char* answer) {
    for (uint32_t i = 0; i < kUsdPluginCount; ++i) {
        gMissing[i] = false;
        const size_t length = std::strlen(kUsdPluginNames[i]);
        for (const char* at = answer; (at = std::strstr(at, kUsdPluginNames[i])) != nullptr; at += length) {
            if (at[-1] == ' ' && (at[length] == ' ' || at[length] == '\0')) gMissing[i] = true;
        }
    }
}

enum class EStart { Ready, NoOpenUsd, Failed };

// Starts the server and waits until it is ready; Failed with a warning
// naming path, NoOpenUsd when the interpreter finds no pxr to import (or
// it raised, which is said).
EStart start_server(const char* path) {
    ScratchScope scratch(memory_globals::get_system_allocator());
    String executable(scratch.allocator), pxrDirectory(scratch.allocator);
    if (!python_of_this_process(executable, pxrDirectory)) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: the interpreter's executable is not known.", path);
        return EStart::Failed;
    }
    if (pxrDirectory.empty()) return EStart::NoOpenUsd;
    const int guard = guard_descriptor();
    int sockets[2];
    if (guard < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        char reason[160];
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: setting up its reading process failed (%s).", path,
                         descriptor_error(errno, reason, sizeof(reason)));
        return EStart::Failed;
    }
    gControl = high_descriptor(sockets[0]);
    const int serverEnd = high_descriptor(sockets[1]);
    if (gControl < 0 || serverEnd < 0) {
        char reason[160];
        descriptor_error(errno, reason, sizeof(reason));
        if (serverEnd >= 0) close(serverEnd);
        if (gControl >= 0) close(gControl);
        gControl = -1;
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: setting up its reading process failed (%s).", path, reason);
        return EStart::Failed;
    }
    gOwner = getpid();

    char engine[32];
    std::snprintf(engine, sizeof(engine), "%d", int(getpid()));
    // -I -S: none of the caller's module path, user site or site packages;
    // only the directory pxr was found in, after the standard library.
    const char* arguments[] = {executable.c_str(), "-I", "-S", "-B", "-c", kUsdReaderScript, engine,
                               orphans_come_here() ? "0" : kIdleSeconds, "--", pxrDirectory.c_str(), nullptr};
    // The engine's environment, OpenUSD's settings included, with the guard
    // as the one library preloaded.
    Vector<char*> environment(scratch.allocator);
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) environment.push_back(*variable);
    environment.push_back(const_cast<char*>("LD_PRELOAD=/proc/self/fd/3"));
    environment.push_back(nullptr);

    // The guard and the control socket where usd_reader.py expects them; a
    // process group of its own until it starts a session of its own.
    pid_t first = -1;
    const int spawned = spawn_server(executable.c_str(), arguments, environment.data(), guard, serverEnd, &first);
    close(serverEnd);
    if (spawned != 0) {
        drop_server();
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: the interpreter %s could not be started (%s).", path,
                         executable.c_str(), std::strerror(spawned));
        return EStart::Failed;
    }
    // It forks the server and ends at once.
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    char message[1024];
    if (!receive(message, sizeof(message), kStartMilliseconds) || std::strncmp(message, "server ", 7) != 0) {
        drop_server();
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server did not start.", path);
        return EStart::Failed;
    }
    gServer = pid_t(std::atoi(message + 7));
    if (!receive(message, sizeof(message), kStartMilliseconds)) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server did not answer.", path);
        return EStart::Failed;
    }
    if (std::strncmp(message, "error ", 6) == 0) {
        VORN_LOG_WARNING(kTag, "OpenUSD found in %s could not be imported: %s", pxrDirectory.c_str(), message + 6);
        drop_server();
        return EStart::NoOpenUsd;
    }
    if (std::strncmp(message, "ready", 5) != 0) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server could not set up OpenUSD.", path);
        drop_server();
        return EStart::Failed;
    }
    read_missing(message + 5);
    gImported = true;
    return EStart::Ready;
}

// Sends a read request with its descriptors; false when the server is gone.
bool send_request(const char* fields, size_t length, const int descriptors[3]) {
    return send_with_descriptors(gControl, fields, length, descriptors, 3);
}

// A fork's child shares its parent's socket: it leaves that server to the
// parent (never signalling or reaping it) and starts its own.
void leave_parents_server() {
    if (gOwner == getpid() || gOwner < 0) return;
    if (gControl >= 0) close(gControl);
    gControl = -1;
    gServer = -1;
    gOwner = -1;
    gImported = false;
}

}  // namespace

bool write_all(int fd, const void* bytes, uint64_t size) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, at, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= uint64_t(n);
    }
    return true;
}


UsdReaderServer::UsdReaderServer() { gServerLock.lock(); }

UsdReaderServer::~UsdReaderServer() { gServerLock.unlock(); }

EUsdServerCheck UsdReaderServer::check_plugins(const char* path, bool missing[kUsdPluginCount]) {
    leave_parents_server();
    EStart started = gControl >= 0 && gImported ? EStart::Ready : start_server(path);
    for (uint32_t i = 0; i < kUsdPluginCount; ++i) missing[i] = started != EStart::Ready || gMissing[i];
    switch (started) {
        case EStart::Ready:
            return EUsdServerCheck::Found;
        case EStart::NoOpenUsd:
            return EUsdServerCheck::NoOpenUsd;
        case EStart::Failed:
            break;
    }
    return EUsdServerCheck::NotStarted;
}

pid_t UsdReaderServer::start_reader(const char* path, const char* home, const char* const limits[kUsdReaderLimitFields],
                                    const int descriptors[3]) {
    leave_parents_server();
    // The fields, each after a NUL: "read", the paths and the limits.
    ScratchScope scratch(memory_globals::get_system_allocator());
    Vector<char> fields(scratch.allocator);
    auto add = [&fields](const char* field) {
        if (!fields.empty()) fields.push_back('\0');
        for (const char* c = field; *c != '\0'; ++c) fields.push_back(*c);
    };
    for (const char* field : {"read", path, home}) add(field);
    for (uint32_t i = 0; i < kUsdReaderLimitFields; ++i) add(limits[i]);
    const size_t length = fields.size();
    // A server that ended (killed, or idle for a minute) is started again,
    // once: its end shows as a request it did not take or answer.
    char message[512] = "";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (gControl < 0 && start_server(path) != EStart::Ready) return -1;
        if (send_request(fields.data(), length, descriptors) && receive(message, sizeof(message), kAnswerMilliseconds)) break;
        drop_server();
        message[0] = '\0';
    }
    if (std::strncmp(message, "pid ", 4) != 0) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server started no reader (%s).", path,
                         std::strncmp(message, "error ", 6) == 0 ? message + 6 : "no answer");
        drop_server();
        return -1;
    }
    return pid_t(std::atoi(message + 4));
}

pid_t usd_reader_server_process() {
    std::lock_guard<std::mutex> lock(gServerLock);
    return gControl >= 0 && gOwner == getpid() ? gServer : -1;
}

bool UsdReaderServer::reap_reader(bool kill, int& status, uint64_t& peakBytes) {
    char message[128];
    const char* request = kill ? "kill" : "reap";
    unsigned long long peak = 0;
    if (gControl < 0 || !send_text(request, 4) || !receive(message, sizeof(message), kAnswerMilliseconds) ||
        std::sscanf(message, "status %d peak %llu", &status, &peak) != 2) {
        // Dropped, the server kills the reader and ends.
        drop_server();
        return false;
    }
    peakBytes = peak;
    return true;
}

void UsdReaderServer::reap_orphan(pid_t pid) { reap_if_child(pid); }

}  // namespace vorn::usd
