#include "importers/usd_reader_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vorn::usd {

namespace {

// The text of /proc/PID/<file>, NUL-terminated in text; false once the
// process is gone.
bool read_proc_file(pid_t pid, const char* file, char* text, size_t size) {
    char name[64];
    std::snprintf(name, sizeof(name), "/proc/%d/%s", int(pid), file);
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return true;
}

// The fields of "/proc/PID/stat" after the command name, which may hold
// anything up to its last ')'; null once the process is gone.
const char* stat_fields(pid_t pid, char (&text)[1024]) {
    if (!read_proc_file(pid, "stat", text, sizeof(text))) return nullptr;
    const char* at = std::strrchr(text, ')');
    return at != nullptr ? at + 1 : nullptr;
}

}  // namespace

ReaderChild::~ReaderChild() {
    if (mDescriptor >= 0) close(mDescriptor);
}

void ReaderChild::hold(pid_t pid) {
    mPid = pid;
#ifdef SYS_pidfd_open
    mDescriptor = int(syscall(SYS_pidfd_open, pid, 0));
    if (mDescriptor >= 0) fcntl(mDescriptor, F_SETFD, FD_CLOEXEC);
#endif
}

bool ReaderChild::ended() const {
    if (mPid <= 0) return true;
    if (mDescriptor >= 0) {
        pollfd exited{mDescriptor, POLLIN, 0};
        return poll(&exited, 1, 0) > 0;
    }
    char text[1024];
    const char* fields = stat_fields(mPid, text);
    // The state is the first field after the name.
    return fields == nullptr || fields[0] == '\0' || fields[1] == 'Z' || fields[1] == 'X';
}

bool ReaderChild::counts(ReaderCounts& out) const {
    char text[1024];
    const char* fields = ended() ? nullptr : stat_fields(mPid, text);
    // utime and stime are the 12th and 13th fields after the name.
    unsigned long long utime = 0, stime = 0;
    if (fields == nullptr ||
        std::sscanf(fields, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    out.processorSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    // statm's first field: the address space, in pages.
    unsigned long long size = 0;
    if (!read_proc_file(mPid, "statm", text, sizeof(text)) || std::sscanf(text, "%llu", &size) != 1) return false;
    out.addressSpaceBytes = uint64_t(size) * uint64_t(sysconf(_SC_PAGESIZE));
    return true;
}

void ReaderChild::allow_processor_seconds(uint64_t seconds) {
    if (seconds <= mAllowed || ended()) return;
    rlimit limit{};
    if (prlimit(mPid, RLIMIT_CPU, nullptr, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || seconds < limit.rlim_max ? rlim_t(seconds) : limit.rlim_max;
    if (prlimit(mPid, RLIMIT_CPU, &limit, nullptr) == 0) mAllowed = seconds;
}

}  // namespace vorn::usd
