#include "importers/usd_reader_process.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "assets/scratch_scope.h"
#include "core/log.h"
#include "core/string.h"
#include "importers/usd_reader_server.h"
#include "importers/usd_reader_usage.h"

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";
// The reader's own exit statuses besides 0 (its records say how it ended).
constexpr int kRaisedExit = 1, kMemoryExit = 87;
// OpenUSD's own messages are relayed to the engine's standard error up to
// this much per read; a hostile file can make it warn without end.
constexpr uint64_t kMostRelayed = 64 << 10;
constexpr double kMiB = 1024.0 * 1024.0;

UsdReaderLimits gLimits;

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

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

// The processor time a process has used, in seconds; -1 once it is gone.
double processor_seconds(pid_t pid) {
    char text[1024];
    const char* fields = stat_fields(pid, text);
    if (fields == nullptr) return -1.0;
    // utime and stime are the 12th and 13th fields after the name.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(fields, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1.0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The process's data and stack, in bytes ("/proc/PID/statm", sixth field);
// 0 once it is gone.
uint64_t data_bytes(pid_t pid) {
    char text[256];
    if (!read_proc_file(pid, "statm", text, sizeof(text))) return 0;
    unsigned long long data = 0;
    if (std::sscanf(text, "%*u %*u %*u %*u %*u %llu", &data) != 1) return 0;
    return uint64_t(data) * uint64_t(sysconf(_SC_PAGESIZE));
}

// Why the watch stopped a reader before it ended.
enum class EStopped { No, Processor, Idle, Records, NoMemory };

// One running reader, always killed (if still running) and reaped by the
// time this is destroyed, its descriptors and page closed.
class ReaderProcess {
public:
    ReaderProcess(const char* path, UsdReadRecords& records) : mPath(path), mRecords(records) {}
    ~ReaderProcess() {
        finish(true);
        if (mUsage != nullptr) munmap(mUsage, VORN_USD_USAGE_BYTES);
        for (int fd : {mRecordsFd, mMessagesFd, mUsageFd})
            if (fd >= 0) close(fd);
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    bool start(uint64_t nodeRoom);
    void watch();
    // Reaps the child, killing it first when kill is set, or when it has
    // not ended a few seconds after closing its pipes.
    void finish(bool kill);
    bool stopped() const { return mStopped != EStopped::No; }
    bool report();

private:
    bool take_records();
    void take_messages();
    double earned_seconds() const;

    const char* mPath;
    UsdReadRecords& mRecords;
    UsdReaderServer mServer;
    pid_t mPid = -1;
    int mStatus = 0;
    bool mReaped = false;
    int mRecordsFd = -1, mMessagesFd = -1, mUsageFd = -1;
    UsdReaderUsage* mUsage = nullptr;
    EStopped mStopped = EStopped::No;
    double mProcessorSeconds = 0.0;
    double mEarnedSeconds = 0.0;
    uint64_t mDataBytes = 0;
    uint64_t mRelayed = 0;
    bool mLeftOut = false;
};

bool ReaderProcess::start(uint64_t nodeRoom) {
    auto unready = [this](const char* what) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: %s for its reading process failed (%s).", mPath, what,
                         std::strerror(errno));
        return false;
    };
    mUsageFd = high_descriptor(memfd_create("vorn-usd-usage", MFD_CLOEXEC));
    if (mUsageFd < 0 || ftruncate(mUsageFd, VORN_USD_USAGE_BYTES) != 0) return unready("making the usage page");
    void* page = mmap(nullptr, VORN_USD_USAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, mUsageFd, 0);
    if (page == MAP_FAILED) return unready("mapping the usage page");
    mUsage = static_cast<UsdReaderUsage*>(page);
    int records[2], messages[2];
    if (pipe2(records, O_CLOEXEC) != 0) return unready("making a pipe");
    if (pipe2(messages, O_CLOEXEC) != 0) {
        close(records[0]);
        close(records[1]);
        return unready("making a pipe");
    }
    mRecordsFd = high_descriptor(records[0]);
    mMessagesFd = high_descriptor(messages[0]);
    const int recordsOut = high_descriptor(records[1]), messagesOut = high_descriptor(messages[1]);
    // Fewer wake-ups while large arrays come over.
    fcntl(mRecordsFd, F_SETPIPE_SZ, 1 << 20);

    // The root as a full path (the server keeps no working directory of the
    // engine's) and its directory, which the guard resolves.
    ScratchScope scratch(mRecords.allocator);
    String root(scratch.allocator);
    char here[PATH_MAX];
    if (mPath[0] != '/' && getcwd(here, sizeof(here)) != nullptr) {
        root.assign(here);
        root.append("/");
    }
    root.append(mPath);
    const char* slash = std::strrchr(root.c_str(), '/');
    String home(scratch.allocator, "/");
    if (slash != nullptr && slash != root.c_str()) home.assign(root.c_str(), uint32_t(slash - root.c_str()));
    char limits[4][32];
    std::snprintf(limits[0], sizeof(limits[0]), "%" PRIu64, nodeRoom);
    std::snprintf(limits[1], sizeof(limits[1]), "%" PRIu64, gLimits.resultBytes);
    std::snprintf(limits[2], sizeof(limits[2]), "%" PRIu64, gLimits.memoryBytes);
    std::snprintf(limits[3], sizeof(limits[3]), "%u", gLimits.mostLayers);
    const char* const fields[4] = {limits[0], limits[1], limits[2], limits[3]};
    const int descriptors[3] = {mUsageFd, recordsOut, messagesOut};
    mPid = mServer.start_reader(root.c_str(), home.c_str(), fields, descriptors);
    // The reader holds its own copies: the pipes end when it does.
    close(recordsOut);
    close(messagesOut);
    return mPid > 0;
}

double ReaderProcess::earned_seconds() const {
    const uint64_t prims = __atomic_load_n(&mUsage->primsComposed, __ATOMIC_RELAXED);
    const uint64_t layerBytes = __atomic_load_n(&mUsage->layerBytes, __ATOMIC_RELAXED);
    return gLimits.baseSeconds + gLimits.secondsPerPrim * double(prims) +
           gLimits.secondsPerLayerMiB * double(layerBytes) / kMiB + gLimits.secondsPerArrayMiB * double(mRecords.size) / kMiB;
}

// Reads what the records pipe holds into the block, once per wake-up (the
// pipe blocks); false at its end or past what a read may hand over.
bool ReaderProcess::take_records() {
    if (mRecords.size == mRecords.capacity) {
        if (mRecords.capacity > gLimits.resultBytes) {
            mStopped = EStopped::Records;
            return false;
        }
        uint64_t grown = mRecords.capacity == 0 ? 1 << 20 : mRecords.capacity * 2;
        if (grown > gLimits.resultBytes + 1) grown = gLimits.resultBytes + 1;
        void* block = mRecords.data == nullptr ? mRecords.allocator->allocate(grown, 8)
                                               : mRecords.allocator->reallocate(mRecords.data, grown, 8);
        if (block == nullptr) {
            mStopped = EStopped::NoMemory;
            return false;
        }
        mRecords.data = static_cast<uint8_t*>(block);
        mRecords.capacity = grown;
    }
    ssize_t n;
    do {
        n = read(mRecordsFd, mRecords.data + mRecords.size, size_t(mRecords.capacity - mRecords.size));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    mRecords.size += uint64_t(n);
    return true;
}

void ReaderProcess::take_messages() {
    char bytes[4096];
    ssize_t n;
    do {
        n = read(mMessagesFd, bytes, sizeof(bytes));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        close(mMessagesFd);
        mMessagesFd = -1;
        return;
    }
    static constexpr char kLeftOut[] = "[... OpenUSD's further messages about this file left out]\n";
    if (mRelayed < kMostRelayed) {
        write_all(STDERR_FILENO, bytes, uint64_t(n));
    } else if (!mLeftOut) {
        write_all(STDERR_FILENO, kLeftOut, sizeof(kLeftOut) - 1);
        mLeftOut = true;
    }
    mRelayed += uint64_t(n);
}

void ReaderProcess::watch() {
    const double started = monotonic_seconds();
    double checked = 0.0;
    while (mRecordsFd >= 0 || mMessagesFd >= 0) {
        pollfd waiting[2];
        nfds_t count = 0;
        if (mRecordsFd >= 0) waiting[count++] = {mRecordsFd, POLLIN, 0};
        if (mMessagesFd >= 0) waiting[count++] = {mMessagesFd, POLLIN, 0};
        // A signal caught meanwhile (the caller's Ctrl-C) ends the wait
        // early; the read goes on, and the caller sees the signal after it.
        const int ready = poll(waiting, count, 50);
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (waiting[i].revents == 0) continue;
            if (waiting[i].fd == mMessagesFd) {
                take_messages();
            } else if (!take_records()) {
                close(mRecordsFd);
                mRecordsFd = -1;
                if (mStopped != EStopped::No) return;
            }
        }
        const double now = monotonic_seconds();
        if (now - checked < 0.05) continue;
        checked = now;
        const double used = processor_seconds(mPid);
        mEarnedSeconds = earned_seconds();
        if (used >= 0.0) mProcessorSeconds = used;
        const uint64_t data = data_bytes(mPid);
        if (data > mDataBytes) mDataBytes = data;
        if (mProcessorSeconds > mEarnedSeconds) {
            mStopped = EStopped::Processor;
            return;
        }
        if (now - started > 4.0 * mEarnedSeconds + gLimits.idleSeconds) {
            mStopped = EStopped::Idle;
            return;
        }
    }
}

// Whether the process has ended (a zombie until the server reaps it).
bool ended(pid_t pid) {
    char text[1024];
    const char* fields = stat_fields(pid, text);
    // The state is the first field after the name.
    return fields == nullptr || fields[0] == '\0' || fields[1] == 'Z' || fields[1] == 'X';
}

void ReaderProcess::finish(bool kill) {
    if (mPid <= 0 || mReaped) return;
    // Its pipes close as it exits: it has ended, as a rule, or does within
    // moments.
    for (int wait = 0; !kill && wait < 200 && !ended(mPid); ++wait) {
        const timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    if (kill || !ended(mPid)) ::kill(mPid, SIGKILL);
    const int status = mServer.reap_reader();
    // Without an answer (the server gone, and its readers with it) the
    // records say how the read ended.
    mStatus = status >= 0 ? status : 0;
    mReaped = true;
}

bool ReaderProcess::report() {
    const char* file = mPath;
    switch (mStopped) {
        case EStopped::Processor:
            VORN_LOG_WARNING(kTag,
                             "USD file %s refused: reading it took OpenUSD more than %.1f s of processor time, what its "
                             "%llu prims composed and %llu bytes of layers allow.",
                             file, mEarnedSeconds, (unsigned long long)mUsage->primsComposed,
                             (unsigned long long)mUsage->layerBytes);
            return false;
        case EStopped::Idle:
            VORN_LOG_WARNING(kTag, "USD file %s refused: its reading process did not finish within %.0f s.", file,
                             4.0 * mEarnedSeconds + gLimits.idleSeconds);
            return false;
        case EStopped::Records:
            VORN_LOG_WARNING(kTag, "USD file %s refused: its meshes hold more than %llu bytes, the most one USD read may hand over.",
                             file, (unsigned long long)gLimits.resultBytes);
            return false;
        case EStopped::NoMemory:
            VORN_LOG_WARNING(kTag, "USD file %s could not be read: no memory for the %llu bytes its reader handed over.", file,
                             (unsigned long long)mRecords.size);
            return false;
        case EStopped::No:
            break;
    }
    switch (__atomic_load_n(&mUsage->refusal, __ATOMIC_ACQUIRE)) {
        case kUsdGuardNone:
            break;
        case kUsdGuardNotRegular:
            VORN_LOG_WARNING(kTag, "USD file %s refused: OpenUSD would read %s, which is not a regular file.", file,
                             mUsage->refused);
            return false;
        case kUsdGuardOutside:
            VORN_LOG_WARNING(kTag, "USD file %s refused: OpenUSD would read %s, which lies outside %s, the file's own directory.",
                             file, mUsage->refused, mUsage->home);
            return false;
        case kUsdGuardCrateTable:
            VORN_LOG_WARNING(kTag, "USD file %s refused: its crate table of %llu sections at byte %llu lies past its %llu bytes.",
                             mUsage->refused, (unsigned long long)mUsage->crateSections,
                             (unsigned long long)mUsage->crateTable, (unsigned long long)mUsage->crateSize);
            return false;
        case kUsdGuardTooManyFiles:
            VORN_LOG_WARNING(kTag, "USD file %s refused: it names more than %d layer files.", file, VORN_USD_MOST_FILES);
            return false;
        default:
            VORN_LOG_WARNING(kTag, "USD file %s refused: OpenUSD would write %s.", file, mUsage->refused);
            return false;
    }
    if (WIFEXITED(mStatus) && (WEXITSTATUS(mStatus) == 0 || WEXITSTATUS(mStatus) == kRaisedExit)) return true;
    // Out of memory shows as the reader's own status, or as OpenUSD aborting
    // on an allocation the limit refused.
    const bool nearLimit = mDataBytes + (64ull << 20) >= gLimits.memoryBytes;
    if ((WIFEXITED(mStatus) && WEXITSTATUS(mStatus) == kMemoryExit) || (WIFSIGNALED(mStatus) && nearLimit)) {
        VORN_LOG_WARNING(kTag, "USD file %s refused: reading it needs more than %llu MiB, the most one USD read may take.",
                         file, (unsigned long long)(gLimits.memoryBytes >> 20));
    } else if (WIFSIGNALED(mStatus)) {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process ended with signal %d (%s).", file,
                         WTERMSIG(mStatus), strsignal(WTERMSIG(mStatus)));
    } else {
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: its reading process ended with status %d.", file,
                         WEXITSTATUS(mStatus));
    }
    return false;
}

}  // namespace

const UsdReaderLimits& usd_reader_limits() { return gLimits; }

void set_usd_reader_limits(const UsdReaderLimits& limits) { gLimits = limits; }

void UsdReadRecords::release() {
    if (data != nullptr) allocator->deallocate(data);
    data = nullptr;
    size = capacity = 0;
}

bool run_usd_reader(const char* path, uint64_t nodeRoom, UsdReadRecords& records) {
    bool read = false;
    {
        ReaderProcess reader(path, records);
        if (reader.start(nodeRoom)) {
            reader.watch();
            reader.finish(reader.stopped());
            read = reader.report();
        }
    }
    if (!read) records.release();
    return read;
}

}  // namespace vorn::usd
