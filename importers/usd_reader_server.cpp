#include "importers/usd_reader_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "assets/scratch_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/vector.h"
#include "importers/usd_python.h"
#include "importers/usd_reader_files.h"

extern char** environ;

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";
// The descriptors the server expects (usd_reader.py).
constexpr int kGuardFd = 3, kControlFd = 4;
// How long the engine waits for each answer: the server's start imports
// OpenUSD, which a busy machine can make slow; the others are a fork or a
// wait.
constexpr int kStartMilliseconds = 120 * 1000, kAnswerMilliseconds = 30 * 1000;

// The connection to the server, for the whole process; one read at a time.
std::mutex gServerLock;
int gControl = -1;
pid_t gServer = -1;
pid_t gOwner = -1;  // the process that started the server: a fork's child starts its own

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

// The interpreter's executable and module search path, which the server
// takes as its own so that it imports the very pxr the engine found.
bool python_of_this_process(String& executable, Vector<String>& path) {
    PythonLock lock;
    const char* text = text_of(PySys_GetObject("executable"));  // borrowed
    if (text == nullptr || text[0] == '\0') return false;
    executable.assign(text);
    PyObject* entries = PySys_GetObject("path");  // borrowed
    if (entries != nullptr && PyList_Check(entries)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
            const char* entry = text_of(PyList_GET_ITEM(entries, i));
            if (entry != nullptr) path.push_back(String(path.allocator(), entry));
        }
    }
    clear_error();
    return true;
}

void drop_server() {
    if (gControl >= 0) close(gControl);
    gControl = -1;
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

// Starts the server and waits until it is ready; false with a warning
// naming path.
bool start_server(const char* path) {
    ScratchScope scratch(memory_globals::get_system_allocator());
    String executable(scratch.allocator);
    Vector<String> searchPath(scratch.allocator);
    if (!python_of_this_process(executable, searchPath)) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: the interpreter's executable is not known.", path);
        return false;
    }
    const int guard = guard_descriptor();
    int sockets[2];
    if (guard < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: setting up its reading process failed (%s).", path,
                         std::strerror(errno));
        return false;
    }
    gControl = high_descriptor(sockets[0]);
    const int serverEnd = high_descriptor(sockets[1]);

    char engine[32];
    std::snprintf(engine, sizeof(engine), "%d", int(getpid()));
    Vector<char*> arguments(scratch.allocator);
    for (const char* argument : {executable.c_str(), "-I", "-S", "-B", "-c", kUsdReaderScript, (const char*)engine, "--"})
        arguments.push_back(const_cast<char*>(argument));
    for (const String& entry : searchPath) arguments.push_back(const_cast<char*>(entry.c_str()));
    arguments.push_back(nullptr);
    // The engine's environment, OpenUSD's settings included, with the guard
    // as the one library preloaded.
    Vector<char*> environment(scratch.allocator);
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) environment.push_back(*variable);
    environment.push_back(const_cast<char*>("LD_PRELOAD=/proc/self/fd/3"));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, guard, kGuardFd);
    posix_spawn_file_actions_adddup2(&actions, serverEnd, kControlFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
#endif
    // Signals at their defaults and none blocked, whatever the host set; a
    // process group of its own until it starts a session of its own, so the
    // terminal's Ctrl-C reaches the caller only.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t first = -1;
    const int spawned = posix_spawn(&first, executable.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(serverEnd);
    if (spawned != 0) {
        drop_server();
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: the interpreter %s could not be started (%s).", path,
                         executable.c_str(), std::strerror(spawned));
        return false;
    }
    // It forks the server and ends at once.
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    char message[512];
    if (!receive(message, sizeof(message), kStartMilliseconds) || std::strncmp(message, "server ", 7) != 0) {
        drop_server();
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server did not start.", path);
        return false;
    }
    gServer = pid_t(std::atoi(message + 7));
    if (!receive(message, sizeof(message), kStartMilliseconds) || std::strcmp(message, "ready") != 0) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading server could not set up OpenUSD (%s).", path,
                         std::strncmp(message, "error ", 6) == 0 ? message + 6 : "no answer");
        drop_server();
        return false;
    }
    gOwner = getpid();
    return true;
}

// Sends a read request with its descriptors; false when the server is gone.
bool send_request(const char* fields, size_t length, const int descriptors[3]) {
    char control[CMSG_SPACE(3 * sizeof(int))];
    std::memset(control, 0, sizeof(control));
    iovec part{const_cast<char*>(fields), length};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(3 * sizeof(int));
    std::memcpy(CMSG_DATA(rights), descriptors, 3 * sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(gControl, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(length);
}

}  // namespace

int high_descriptor(int fd) {
    if (fd < 0) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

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

pid_t UsdReaderServer::start_reader(const char* path, const char* home, const char* const limits[4],
                                    const int descriptors[3]) {
    // A fork's child shares its parent's socket: it leaves that server to
    // the parent and starts its own.
    if (gControl >= 0 && gOwner != getpid()) drop_server();
    // The fields, each after a NUL: "read", the paths and the limits.
    ScratchScope scratch(memory_globals::get_system_allocator());
    Vector<char> fields(scratch.allocator);
    for (const char* field : {"read", path, home, limits[0], limits[1], limits[2], limits[3]}) {
        if (!fields.empty()) fields.push_back('\0');
        for (const char* c = field; *c != '\0'; ++c) fields.push_back(*c);
    }
    const size_t length = fields.size();
    // A server that ended (killed, or idle for a minute) is started again,
    // once: its end shows as a request it did not take or answer.
    char message[512] = "";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (gControl < 0 && !start_server(path)) return -1;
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

int UsdReaderServer::reap_reader() {
    char message[64];
    if (gControl < 0 || !send_text("reap", 4) || !receive(message, sizeof(message), kAnswerMilliseconds) ||
        std::strncmp(message, "status ", 7) != 0) {
        // Dropped, the server kills the reader and ends.
        drop_server();
        return -1;
    }
    return std::atoi(message + 7);
}

}  // namespace vorn::usd
