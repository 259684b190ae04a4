#include "importers/usd_reader_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/load_budget.h"
#include "assets/scratch_scope.h"
#include "core/log.h"
#include "core/string.h"
#include "importers/usd_reader_child.h"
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
// The most processor time any read is allowed, whatever its load leaves it:
// a day.
constexpr double kMostSeconds = 24.0 * 3600.0;
// Address space this close to the reader's limit means an allocation the
// limit refused.
constexpr uint64_t kNearLimitBytes = 64ull << 20;

UsdReaderLimits gLimits;

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Why the watch stopped a reader before it ended.
enum class EStopped { No, Processor, Idle, Records, NoMemory };

// One running reader, always ended and reaped by the time this is
// destroyed, its descriptors and page closed.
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

    bool start(const UsdReadRoom& room);
    void watch();
    // Reaps the reader, which the server kills first when kill is set, or
    // when it has not ended a few seconds after closing its pipes.
    void finish(bool kill);
    bool stopped() const { return mStopped != EStopped::No; }
    bool report();
    uint64_t peak_bytes() const { return mPeakBytes; }

private:
    bool take_records();
    void take_messages();
    double earned_seconds() const;
    void sample();
    bool out_of_processor_time() const;

    const char* mPath;
    UsdReadRecords& mRecords;
    UsdReaderServer mServer;
    ReaderChild mChild;
    UsdReadRoom mRoom;
    uint64_t mMostRecords = 0;
    double mCeilingSeconds = 0.0;
    int mStatus = 0;
    bool mReaped = false;
    int mRecordsFd = -1, mMessagesFd = -1, mUsageFd = -1;
    UsdReaderUsage* mUsage = nullptr;
    EStopped mStopped = EStopped::No;
    ReaderCounts mCounts;
    uint64_t mAddressSpacePeak = 0;
    double mEarnedSeconds = 0.0;
    uint64_t mPeakBytes = 0;
    uint64_t mRelayed = 0;
    bool mLeftOut = false;
};

bool ReaderProcess::start(const UsdReadRoom& room) {
    auto unready = [this](const char* what) {
        char reason[160];
        VORN_LOG_WARNING(kTag, "USD file %s could not be read: %s for its reading process failed (%s).", mPath, what,
                         descriptor_error(errno, reason, sizeof(reason)));
        return false;
    };
    mRoom = room;
    mMostRecords = room.bytes < gLimits.resultBytes ? room.bytes : gLimits.resultBytes;
    const uint64_t addressSpace = load_count_add(room.bytes, gLimits.workingBytes);
    // The most the file can ever earn, which the kernel holds whatever the
    // reader reports of itself.
    mCeilingSeconds = std::min(kMostSeconds, gLimits.baseSeconds + gLimits.secondsPerPrim * double(room.prims) +
                                                 gLimits.secondsPerLayerMiB * double(addressSpace) / kMiB +
                                                 gLimits.secondsPerArrayMiB * double(mMostRecords) / kMiB);
    mUsageFd = high_descriptor(memfd_create("vorn-usd-usage", MFD_CLOEXEC));
    if (mUsageFd < 0 || ftruncate(mUsageFd, VORN_USD_USAGE_BYTES) != 0) return unready("making the usage page");
    void* page = mmap(nullptr, VORN_USD_USAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, mUsageFd, 0);
    if (page == MAP_FAILED) return unready("mapping the usage page");
    mUsage = static_cast<UsdReaderUsage*>(page);
    int records[2], messages[2];
    if (pipe2(records, O_CLOEXEC) != 0) return unready("making a pipe");
    if (pipe2(messages, O_CLOEXEC) != 0) {
        const int error = errno;
        close(records[0]);
        close(records[1]);
        errno = error;
        return unready("making a pipe");
    }
    mRecordsFd = high_descriptor(records[0]);
    mMessagesFd = high_descriptor(messages[0]);
    const int recordsOut = high_descriptor(records[1]), messagesOut = high_descriptor(messages[1]);
    if (mRecordsFd < 0 || mMessagesFd < 0 || recordsOut < 0 || messagesOut < 0) {
        const int error = errno;
        for (int fd : {recordsOut, messagesOut})
            if (fd >= 0) close(fd);
        errno = error;
        return unready("moving its pipes");
    }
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
    char limits[kUsdReaderLimitFields][32];
    std::snprintf(limits[0], sizeof(limits[0]), "%" PRIu64, room.prims);
    std::snprintf(limits[1], sizeof(limits[1]), "%" PRIu64, mMostRecords);
    std::snprintf(limits[2], sizeof(limits[2]), "%" PRIu64, addressSpace);
    std::snprintf(limits[3], sizeof(limits[3]), "%u", gLimits.mostLayers);
    // The kernel's limit is whole seconds, checked against the engine's own
    // count a second behind.
    std::snprintf(limits[4], sizeof(limits[4]), "%" PRIu64, uint64_t(std::ceil(gLimits.baseSeconds)) + 1);
    std::snprintf(limits[5], sizeof(limits[5]), "%" PRIu64, uint64_t(std::ceil(mCeilingSeconds)) + 1);
    const char* fields[kUsdReaderLimitFields];
    for (uint32_t i = 0; i < kUsdReaderLimitFields; ++i) fields[i] = limits[i];
    const int descriptors[3] = {mUsageFd, recordsOut, messagesOut};
    const pid_t pid = mServer.start_reader(root.c_str(), home.c_str(), fields, descriptors);
    // The reader holds its own copies: the pipes end when it does.
    close(recordsOut);
    close(messagesOut);
    if (pid <= 0) return false;
    mChild.hold(pid);
    return true;
}

double ReaderProcess::earned_seconds() const {
    const uint64_t prims = __atomic_load_n(&mUsage->primsComposed, __ATOMIC_RELAXED);
    const uint64_t parsed = __atomic_load_n(&mUsage->layerBytes, __ATOMIC_RELAXED);
    const double earned = gLimits.baseSeconds + gLimits.secondsPerPrim * double(prims) +
                          gLimits.secondsPerLayerMiB * double(parsed) / kMiB +
                          gLimits.secondsPerArrayMiB * double(mRecords.size) / kMiB;
    return std::min(earned, mCeilingSeconds);
}

void ReaderProcess::sample() {
    ReaderCounts now;
    if (!mChild.counts(now)) return;
    mCounts = now;
    if (now.addressSpaceBytes > mAddressSpacePeak) mAddressSpacePeak = now.addressSpaceBytes;
    // What the read has earned never falls: its counts only grow.
    mEarnedSeconds = std::max(mEarnedSeconds, earned_seconds());
    // The kernel stops it a second past what it has earned, should the watch
    // fall behind.
    mChild.allow_processor_seconds(uint64_t(std::ceil(mEarnedSeconds)) + 1);
}

// Whether the kernel ended the reader for its processor time: at the soft
// limit the engine raised as the file earned (SIGXCPU), or at the hard one.
bool ReaderProcess::out_of_processor_time() const {
    if (!WIFSIGNALED(mStatus)) return false;
    return WTERMSIG(mStatus) == SIGXCPU || (WTERMSIG(mStatus) == SIGKILL && mCounts.processorSeconds + 2.0 >= mCeilingSeconds);
}

// Reads what the records pipe holds into the block, once per wake-up (the
// pipe blocks); false at its end or past what a read may hand over.
bool ReaderProcess::take_records() {
    if (mRecords.size == mRecords.capacity) {
        if (mRecords.capacity > mMostRecords) {
            mStopped = EStopped::Records;
            return false;
        }
        uint64_t grown = mRecords.capacity == 0 ? 1 << 20 : load_count_mul(mRecords.capacity, 2);
        if (grown > load_count_add(mMostRecords, 1)) grown = load_count_add(mMostRecords, 1);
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
        sample();
        if (mCounts.processorSeconds > mEarnedSeconds) {
            mStopped = EStopped::Processor;
            return;
        }
        if (now - started > 4.0 * mEarnedSeconds + gLimits.idleSeconds) {
            mStopped = EStopped::Idle;
            return;
        }
    }
}

void ReaderProcess::finish(bool kill) {
    if (mChild.pid() <= 0 || mReaped) return;
    // Its pipes close as it exits: it has ended, as a rule, or does within
    // moments.
    for (int wait = 0; !kill && wait < 200 && !mChild.ended(); ++wait) {
        const timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    if (!mChild.ended()) kill = true;
    mReaped = true;
    if (!mServer.reap_reader(kill, mStatus, mPeakBytes)) {
        // The server is gone, and the reader with it; the records say how
        // the read ended. Where orphans come back to the engine, it is
        // reaped here.
        mStatus = 0;
        UsdReaderServer::reap_orphan(mChild.pid());
    }
}

bool ReaderProcess::report() {
    const char* file = mPath;
    const uint64_t roomMiB = mRoom.bytes >> 20;
    if (mStopped == EStopped::No && out_of_processor_time()) mStopped = EStopped::Processor;
    switch (mStopped) {
        case EStopped::Processor:
            VORN_LOG_WARNING(kTag,
                             "USD file %s refused: reading it took OpenUSD more than %.1f s of processor time, what its "
                             "%llu prims composed and %llu bytes of layers read allow.",
                             file, mEarnedSeconds, (unsigned long long)mUsage->primsComposed,
                             (unsigned long long)mUsage->layerBytes);
            return false;
        case EStopped::Idle:
            VORN_LOG_WARNING(kTag, "USD file %s refused: its reading process did not finish within %.0f s.", file,
                             4.0 * mEarnedSeconds + gLimits.idleSeconds);
            return false;
        case EStopped::Records:
            VORN_LOG_WARNING(kTag,
                             "USD file %s refused: its meshes hold more than %llu bytes, the most this read may hand over "
                             "of what its load has left.",
                             file, (unsigned long long)mMostRecords);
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
        case kUsdGuardNoDescriptors:
            VORN_LOG_WARNING(kTag,
                             "USD file %s could not be read: OpenUSD would open %s past the process's descriptor limit, "
                             "RLIMIT_NOFILE %llu.",
                             file, mUsage->refused, (unsigned long long)mUsage->descriptors);
            return false;
        default:
            VORN_LOG_WARNING(kTag, "USD file %s refused: OpenUSD would write %s.", file, mUsage->refused);
            return false;
    }
    if (WIFEXITED(mStatus) && (WEXITSTATUS(mStatus) == 0 || WEXITSTATUS(mStatus) == kRaisedExit)) return true;
    // Out of memory shows as the reader's own status, or as OpenUSD aborting
    // on an allocation the limit refused.
    const uint64_t limit = __atomic_load_n(&mUsage->addressSpace, __ATOMIC_RELAXED);
    const bool nearLimit = limit != 0 && mAddressSpacePeak + kNearLimitBytes >= limit;
    if ((WIFEXITED(mStatus) && WEXITSTATUS(mStatus) == kMemoryExit) || (WIFSIGNALED(mStatus) && nearLimit)) {
        VORN_LOG_WARNING(kTag, "USD file %s refused: reading it needs more than the %llu MiB its load has left.", file,
                         (unsigned long long)roomMiB);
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

bool run_usd_reader(const char* path, const UsdReadRoom& room, UsdReadRecords& records, uint64_t& peakBytes) {
    bool read = false;
    peakBytes = 0;
    {
        ReaderProcess reader(path, records);
        if (reader.start(room)) {
            reader.watch();
            reader.finish(reader.stopped());
            read = reader.report();
            peakBytes = reader.peak_bytes();
        }
    }
    if (!read) records.release();
    return read;
}

}  // namespace vorn::usd
