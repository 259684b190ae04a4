#include "core/memory_globals.h"

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "core/system_allocator.h"
#include "core/track_allocator.h"
#include "core/track_debug_allocator.h"

namespace vorn::memory_globals {

namespace {

constexpr const char* kNotInitialized = "Memory Globals: Memory globals not initialized.";

using TrackSystemAllocator = TrackAllocator<SystemAllocator>;
using TrackDebugSystemAllocator = TrackDebugAllocator<SystemAllocator>;

// The flag and pointer are read without the mutex by the getters; atomics keep
// those reads well defined.
std::atomic<Allocator*> gSystemAllocator{nullptr};
std::atomic<bool> gInitialized{false};
std::atomic<ESystemAllocatorType> gType{ESystemAllocatorType::System};
std::mutex gMutex;

// Process allocators shut down while they still had live blocks. Objects that
// outlive shut-down (a scene a script keeps until the interpreter exits) free
// into them later, so they are deleted only once their last block is back.
// Past kMaxRetired the allocator is simply never deleted.
struct RetiredAllocator {
    Allocator* allocator;
    ESystemAllocatorType type;
};
constexpr uint32_t kMaxRetired = 16;
RetiredAllocator gRetired[kMaxRetired];
uint32_t gRetiredCount = 0;

thread_local BitmapAllocator* tBitmapAllocator = nullptr;
thread_local LinearAllocator* tLinearAllocator = nullptr;
thread_local StackAllocator* tStackAllocator = nullptr;

void assert_initialized() { VORN_ASSERT_MSG(gInitialized.load(), kNotInitialized); }

// The process allocators by type.
Allocator* create_system_allocator(ESystemAllocatorType type) {
    switch (type) {
        case ESystemAllocatorType::System: return new SystemAllocator();
        case ESystemAllocatorType::Track: return new TrackSystemAllocator();
        case ESystemAllocatorType::TrackDebug: return new TrackDebugSystemAllocator();
    }
    VORN_ASSERT_FAIL("%s", "Memory Globals: Invalid system allocator type.");
    return nullptr;
}

bool has_no_live_blocks(Allocator* allocator, ESystemAllocatorType type) {
    if (allocator == nullptr) return true;
    switch (type) {
        case ESystemAllocatorType::Track: return static_cast<TrackSystemAllocator*>(allocator)->get_live_count() == 0;
        case ESystemAllocatorType::TrackDebug: {
            auto* debug = static_cast<TrackDebugSystemAllocator*>(allocator);
            return debug->mAllocationCount.load() == debug->mDeallocationCount.load();
        }
        default: return true;
    }
}

// Caller holds the mutex.
bool leak_free_locked() { return has_no_live_blocks(gSystemAllocator.load(), gType.load()); }

// Caller holds the mutex.
void sweep_retired_locked() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < gRetiredCount; ++i) {
        if (has_no_live_blocks(gRetired[i].allocator, gRetired[i].type))
            delete gRetired[i].allocator;
        else
            gRetired[kept++] = gRetired[i];
    }
    gRetiredCount = kept;
}

// Caller holds the mutex.
uint64_t allocated_bytes_locked() {
    Allocator* allocator = gSystemAllocator.load();
    if (allocator == nullptr) return 0;
    switch (gType.load()) {
        case ESystemAllocatorType::Track: return uint64_t(static_cast<TrackSystemAllocator*>(allocator)->get_live_bytes());
        case ESystemAllocatorType::TrackDebug: return uint64_t(static_cast<TrackDebugSystemAllocator*>(allocator)->mLiveBytes.load());
        default: return 0;
    }
}

}  // namespace

void initialize(ESystemAllocatorType type) {
    std::lock_guard<std::mutex> lock(gMutex);
    sweep_retired_locked();
    VORN_ASSERT_MSG(!gInitialized.load(), "Memory Globals: Memory globals already initialized.");
    gType.store(type);
    gSystemAllocator.store(create_system_allocator(type));
    gInitialized.store(true);
}

void shutdown() {
    std::lock_guard<std::mutex> lock(gMutex);
    assert_initialized();
    const bool leakFree = VORN_ASSERT_MSG(leak_free_locked(), "Memory Globals: Leak detected at shutdown.");
    gInitialized.store(false);
    Allocator* allocator = gSystemAllocator.exchange(nullptr);
    if (leakFree)
        delete allocator;
    else if (gRetiredCount < kMaxRetired)
        gRetired[gRetiredCount++] = {allocator, gType.load()};
    sweep_retired_locked();
}

bool is_initialized() { return gInitialized.load(); }

Allocator* get_system_allocator() {
    assert_initialized();
    return gSystemAllocator.load();
}

ESystemAllocatorType get_system_allocator_type() { return gType.load(); }

StackAllocator* get_thread_stack_allocator() {
    assert_initialized();
    return tStackAllocator;
}

LinearAllocator* get_thread_linear_allocator() {
    assert_initialized();
    return tLinearAllocator;
}

BitmapAllocator* get_thread_bitmap_allocator() {
    assert_initialized();
    return tBitmapAllocator;
}

void register_thread() {
    assert_initialized();
    Allocator* system = gSystemAllocator.load();
    // Nothing to build the allocators from (initialisation failed or never ran).
    if (system == nullptr) return;
    // A second registration replaces the allocators; the old ones are left
    // alone because scratch memory on them may still be in use.
    VORN_ASSERT_MSG(tStackAllocator == nullptr && tLinearAllocator == nullptr && tBitmapAllocator == nullptr,
                    "Memory Globals: Thread already registered.");
    tStackAllocator = make_new<StackAllocator>(system, system, kThreadStackAllocatorSize);
    tLinearAllocator = make_new<LinearAllocator>(system, system, kThreadLinearAllocatorSize);
    tBitmapAllocator = make_new<BitmapAllocator>(system, system, kThreadBitmapBlockSize, kThreadBitmapBlockCount);
}

void unregister_thread() {
    assert_initialized();
    if (!VORN_ASSERT_MSG(tStackAllocator != nullptr && tLinearAllocator != nullptr && tBitmapAllocator != nullptr,
                         "Memory Globals: Thread hasn't registered prior to the unregister call."))
        return;
    Allocator* system = gSystemAllocator.load();
    if (system != nullptr) {
        make_delete(system, tStackAllocator);
        VORN_ASSERT_MSG(tLinearAllocator->mOffset == 0, "Linear Allocator: Linear allocator has memory flagged as still in use.");
        make_delete(system, tLinearAllocator);
        make_delete(system, tBitmapAllocator);
    }
    // Without a process allocator (shut down already) the objects cannot be
    // returned; dropping them is all that is safe.
    tStackAllocator = nullptr;
    tLinearAllocator = nullptr;
    tBitmapAllocator = nullptr;
}

bool is_leak_free() {
    std::lock_guard<std::mutex> lock(gMutex);
    assert_initialized();
    return leak_free_locked();
}

uint32_t get_retired_allocator_count() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRetiredCount;
}

uint64_t get_allocated_bytes() {
    std::lock_guard<std::mutex> lock(gMutex);
    assert_initialized();
    return allocated_bytes_locked();
}

}  // namespace vorn::memory_globals
