#include "core/retained_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

namespace vorn::retained_blocks {

namespace {

struct Block {
    void* start;
    uint64_t length;
    int64_t freedAt;
};

struct Kept {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Block blocks[kMostRetainedBlocks];
    int count = 0;
    uint64_t bytes = 0;
};

Kept gKept;

void unmap_all();

// A process forked while another thread held the lock (a reader its server
// forks, a test's child) must find it free: held across fork, let go on both
// sides. The child gives its copies back: written there, each page would be
// copied.
void lock_for_fork() { pthread_mutex_lock(&gKept.lock); }
void unlock_in_parent() { pthread_mutex_unlock(&gKept.lock); }
void unlock_in_child() {
    unmap_all();
    pthread_mutex_unlock(&gKept.lock);
}

class Hold {
public:
    Hold() {
        static const bool registered = pthread_atfork(lock_for_fork, unlock_in_parent, unlock_in_child) == 0;
        (void)registered;
        pthread_mutex_lock(&gKept.lock);
    }
    ~Hold() { pthread_mutex_unlock(&gKept.lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Drops block i from the list; the caller holds the lock.
Block remove(int i) {
    const Block block = gKept.blocks[i];
    gKept.blocks[i] = gKept.blocks[--gKept.count];
    gKept.bytes -= block.length;
    return block;
}

// Drops block i from the list and gives its pages back.
void unmap(int i) {
    const Block block = remove(i);
    ::munmap(block.start, block.length);
}

void unmap_expired(int64_t now) {
    for (int i = 0; i < gKept.count;) {
        if (now - gKept.blocks[i].freedAt > kRetainedNanoseconds)
            unmap(i);
        else
            ++i;
    }
}

void unmap_all() {
    while (gKept.count > 0) unmap(gKept.count - 1);
}

}  // namespace

void* take(uint64_t length) {
    Hold hold;
    unmap_expired(now_ns());
    int best = -1;
    for (int i = 0; i < gKept.count; ++i) {
        const uint64_t kept = gKept.blocks[i].length;
        if (kept >= length && (best < 0 || kept < gKept.blocks[best].length)) best = i;
    }
    if (best < 0) return nullptr;
    const Block block = remove(best);
    if (block.length > length) ::munmap(static_cast<uint8_t*>(block.start) + length, block.length - length);
    return block.start;
}

void keep(void* start, uint64_t length, uint64_t hugePageBytes) {
    const bool keepable = length >= kLeastRetainedBytes && length <= kMostRetainedBytes / 2 &&
                          (hugePageBytes == 0 || reinterpret_cast<uintptr_t>(start) % hugePageBytes == 0);
    if (!keepable) {
        ::munmap(start, length);
        return;
    }
    Hold hold;
    const int64_t now = now_ns();
    unmap_expired(now);
    // The oldest make way.
    while (gKept.count > 0 && (gKept.bytes + length > kMostRetainedBytes || gKept.count == kMostRetainedBlocks)) {
        int oldest = 0;
        for (int i = 1; i < gKept.count; ++i)
            if (gKept.blocks[i].freedAt < gKept.blocks[oldest].freedAt) oldest = i;
        unmap(oldest);
    }
    gKept.blocks[gKept.count++] = Block{start, length, now};
    gKept.bytes += length;
}

void release_all() {
    Hold hold;
    unmap_all();
}

uint64_t kept_bytes() {
    Hold hold;
    return gKept.bytes;
}

}  // namespace vorn::retained_blocks
