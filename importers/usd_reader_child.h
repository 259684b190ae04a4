#pragma once
// A reading process as the engine that watches it sees it: what the kernel
// counts of it (processor time, address space) and the processor limit the
// engine raises as the read earns more. The
// process is another's child (the reading server's), so it is held by a
// process descriptor where the kernel gives one: a number the kernel could
// hand to another process is never used once the reader has ended.

#include <sys/types.h>

#include <cstdint>

namespace vorn::usd {

// What the kernel counts of a process at one moment.
struct ReaderCounts {
    double processorSeconds = 0.0;
    uint64_t addressSpaceBytes = 0;
};

class ReaderChild {
public:
    ReaderChild() = default;
    ~ReaderChild();
    ReaderChild(const ReaderChild&) = delete;
    ReaderChild& operator=(const ReaderChild&) = delete;

    // Takes hold of pid, which must not have been reaped yet.
    void hold(pid_t pid);
    pid_t pid() const { return mPid; }
    // Whether it has ended (it may not have been reaped).
    bool ended() const;
    // Its counts now; false once they cannot be read (it has ended).
    bool counts(ReaderCounts& out) const;
    // Raises the soft processor limit to seconds (the hard one, set by the
    // process itself, stays); nothing once it has ended.
    void allow_processor_seconds(uint64_t seconds);

private:
    pid_t mPid = -1;
    int mDescriptor = -1;  // pidfd; -1 where the kernel has none
    uint64_t mAllowed = 0;
};

}  // namespace vorn::usd
