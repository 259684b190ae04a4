#include "assets/file_read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "assets/image_reader_decode.h"
#include "core/file_io.h"
#include "core/hash_map.h"
#include "core/string.h"

namespace vorn {

namespace {

// Files read ahead and not yet taken, at most: their bytes and results are
// held meanwhile. Room for three lanes' batches.
constexpr uint32_t kWindow = 3 * kMostReaderBatchFiles;

// The most bytes of files one reader child runs: past them a batch's last
// file would wait long on those before it.
constexpr uint64_t kMostBatchBytes = kMostReadAheadBytes;

enum class ESlot : uint32_t { Waiting, Reading, Read, Taken };

struct Slot {
    String path;
    ESlot state = ESlot::Waiting;
    ReadAheadFile* file = nullptr;  // once read; null where the read failed
};

thread_local FileReadAhead::State* tCurrent = nullptr;

int64_t nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; }

bool same_file(const ReadAheadFile& file, const struct stat& now) {
    return file.device == now.st_dev && file.inode == now.st_ino && file.bytes.size() == uint64_t(now.st_size) &&
           file.modified == nanoseconds(now.st_mtim) && file.changed == nanoseconds(now.st_ctim);
}

}  // namespace

struct FileReadAhead::State {
    Allocator* allocator = nullptr;
    ReadAheadJobMaker makeJob = nullptr;
    Slot* slots = nullptr;
    uint32_t count = 0;
    std::mutex lock;
    std::condition_variable changed;
    uint32_t next = 0;   // the next slot a reader takes up
    uint32_t taken = 0;  // one past the furthest slot the load took
    bool ending = false;
    struct Lane {
        State* state;
        uint32_t number;
    };
    pthread_t readers[kReaderLanes - 1];
    Lane lanes[kReaderLanes - 1];
    uint32_t readerCount = 0;
    HashMap<String, uint32_t> index;  // each path's slot

    explicit State(Allocator* allocator) : index(allocator) {}
};

namespace {

// Reads the file's bytes; null where it cannot be read or is too large to
// be read ahead (the in-order read then meets and reports what this one met).
ReadAheadFile* read_ahead(FileReadAhead::State& state, const char* path) {
    int descriptor = -1;
    uint64_t size = 0;
    if (open_regular_file(path, &descriptor, &size) != EFileStatus::Ok) return nullptr;
    struct stat opened {};
    ReadAheadFile* file = nullptr;
    if (fstat(descriptor, &opened) == 0 && size > 0 && size <= kMostReadAheadBytes &&
        (file = make_new<ReadAheadFile>(state.allocator, state.allocator)) != nullptr) {
        file->device = opened.st_dev;
        file->inode = opened.st_ino;
        file->modified = nanoseconds(opened.st_mtim);
        file->changed = nanoseconds(opened.st_ctim);
        file->bytes.set_capacity(uint32_t(size));
        if (file->bytes.capacity() < size || !read_fully(descriptor, file->bytes.data(), size)) {
            make_delete(state.allocator, file);
            file = nullptr;
        } else {
            file->bytes.mSize = uint32_t(size);
        }
    }
    close(descriptor);
    return file;
}

// Runs the readers of the files read (null where a read failed) in lane,
// as many in one reader child as a batch holds.
void run_readers_ahead(FileReadAhead::State& state, Slot* const* slots, ReadAheadFile* const* files, uint32_t count,
                       uint32_t lane) {
    FileReaderJob jobs[kMostReaderBatchFiles];
    ReaderRunAhead* runs[kMostReaderBatchFiles];
    uint32_t batched = 0;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ReadAheadFile* file = files[i];
        if (file == nullptr) continue;
        FileReaderJob job;
        job.bytes = file->bytes.data();
        job.size = file->bytes.size();
        job.name = slots[i]->path.c_str();
        if (!state.makeJob(job.bytes, job.size, job)) continue;
        if (batched > 0 && bytes + job.size > kMostBatchBytes) {
            run_file_readers_ahead(jobs, batched, lane, runs);
            batched = 0;
            bytes = 0;
        }
        jobs[batched] = job;
        runs[batched++] = &file->run;
        bytes += job.size;
    }
    if (batched > 0) run_file_readers_ahead(jobs, batched, lane, runs);
}

void read_in_lane(FileReadAhead::State* state, uint32_t lane) {
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        if (state->ending) return;
        if (state->next >= state->count) return;
        if (state->next >= state->taken + kWindow) {
            state->changed.wait(hold);
            continue;
        }
        // A batch of the files next in line, within the window.
        Slot* picked[kMostReaderBatchFiles];
        uint32_t count = 0;
        while (count < kMostReaderBatchFiles && state->next < state->count && state->next < state->taken + kWindow) {
            Slot& slot = state->slots[state->next++];
            if (slot.state != ESlot::Waiting) continue;
            slot.state = ESlot::Reading;
            picked[count++] = &slot;
        }
        if (count == 0) continue;
        hold.unlock();
        ReadAheadFile* files[kMostReaderBatchFiles];
        for (uint32_t i = 0; i < count; ++i) files[i] = read_ahead(*state, picked[i]->path.c_str());
        run_readers_ahead(*state, picked, files, count, lane);
        hold.lock();
        for (uint32_t i = 0; i < count; ++i) {
            picked[i]->file = files[i];
            picked[i]->state = ESlot::Read;
        }
        state->changed.notify_all();
    }
}

void* run_lane(void* context) {
    const auto* lane = static_cast<const FileReadAhead::State::Lane*>(context);
    read_in_lane(lane->state, lane->number);
    return nullptr;
}

// The slot read ahead as path; null for none.
Slot* find_slot(FileReadAhead::State& state, const char* path) {
    const uint32_t* at = state.index.find_value(path);
    return at != nullptr ? &state.slots[*at] : nullptr;
}

}  // namespace

FileReadAhead::FileReadAhead(Allocator* allocator, const char* const* paths, uint32_t count, ReadAheadJobMaker makeJob) {
    // One lane for each processor this process may run on past the load's own.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const long processors = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? long(CPU_COUNT(&allowed))
                                                                               : sysconf(_SC_NPROCESSORS_ONLN);
    const uint32_t lanes = processors > 1 ? uint32_t(std::min<long>(processors - 1, long(kReaderLanes) - 1)) : 0;
    if (lanes == 0 || count < 2 || images_decoded_in_this_process()) return;
    mState = make_new<State>(allocator, allocator);
    if (mState == nullptr) return;
    mState->allocator = allocator;
    mState->makeJob = makeJob;
    mState->slots = static_cast<Slot*>(allocator->allocate(uint64_t(count) * sizeof(Slot), alignof(Slot)));
    if (mState->slots == nullptr) {
        make_delete(allocator, mState);
        mState = nullptr;
        return;
    }
    // Each file once, however often it is named.
    for (uint32_t i = 0; i < count; ++i) {
        if (mState->index.contains(paths[i])) continue;
        uint32_t* at = mState->index.find_or_insert(paths[i]);
        if (at == nullptr) break;
        *at = mState->count;
        new (&mState->slots[mState->count++]) Slot{String(allocator, paths[i])};
    }
    for (uint32_t lane = 1; lane <= lanes; ++lane) {
        // A thread that cannot be made leaves its share to the others, or
        // to the in-order reads.
        State::Lane& made = mState->lanes[mState->readerCount];
        made = State::Lane{mState, lane};
        if (pthread_create(&mState->readers[mState->readerCount], nullptr, run_lane, &made) != 0) break;
        ++mState->readerCount;
    }
    mOuter = tCurrent;
    tCurrent = mState;
}

FileReadAhead::~FileReadAhead() {
    if (mState == nullptr) return;
    tCurrent = mOuter;
    {
        std::lock_guard<std::mutex> hold(mState->lock);
        mState->ending = true;
    }
    mState->changed.notify_all();
    for (uint32_t i = 0; i < mState->readerCount; ++i) pthread_join(mState->readers[i], nullptr);
    Allocator* allocator = mState->allocator;
    for (uint32_t i = 0; i < mState->count; ++i) {
        release_read_ahead_file(mState->slots[i].file);
        mState->slots[i].~Slot();
    }
    allocator->deallocate(mState->slots);
    make_delete(allocator, mState);
}

void release_read_ahead_file(ReadAheadFile* file) {
    if (file != nullptr) make_delete(file->bytes.allocator(), file);
}

ReadAheadFile* take_read_ahead_file(const char* path, int descriptor) {
    FileReadAhead::State* state = tCurrent;
    if (state == nullptr || path == nullptr) return nullptr;
    std::unique_lock<std::mutex> hold(state->lock);
    Slot* slot = find_slot(*state, path);
    if (slot == nullptr || slot->state == ESlot::Taken) return nullptr;
    const uint32_t index = uint32_t(slot - state->slots);
    state->taken = std::max(state->taken, index + 1);
    state->changed.notify_all();
    // Not begun: the in-order read reads it itself, and no reader will.
    if (slot->state == ESlot::Waiting) {
        slot->state = ESlot::Taken;
        return nullptr;
    }
    state->changed.wait(hold, [slot] { return slot->state == ESlot::Read; });
    ReadAheadFile* file = slot->file;
    slot->file = nullptr;
    slot->state = ESlot::Taken;
    hold.unlock();
    struct stat now {};
    if (file != nullptr && (fstat(descriptor, &now) != 0 || !same_file(*file, now))) {
        release_read_ahead_file(file);
        file = nullptr;
    }
    return file;
}

}  // namespace vorn
