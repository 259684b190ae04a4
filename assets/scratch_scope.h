#pragma once
// Temporaries of top-level asset operations (the report, shut-down, mesh
// processing): the thread's linear allocator under a locking scope, or a
// fallback allocator on a thread that has none, so a stray caller gets slower
// code, not a crash.
//
// Code that frees its temporaries one by one works with either: the linear
// allocator ignores the frees and rewinds when the scope ends.

#include <optional>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"

namespace vorn {

struct ScratchScope {
    explicit ScratchScope(Allocator* fallback) : allocator(fallback) {
        if (LinearAllocator* linear = memory_globals::get_thread_linear_allocator()) use(linear);
    }

    // Only when the linear allocator can still hold bytes (a few allocations'
    // alignment included); otherwise the fallback, so a large mesh is slower
    // instead of getting null.
    ScratchScope(Allocator* fallback, uint64_t bytes) : allocator(fallback) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        if (linear == nullptr || linear->mOffset > linear->mMemory.mSize) return;
        const uint64_t room = uint64_t(linear->mMemory.mSize) - linear->mOffset;
        if (bytes + kAlignmentSlack < room) use(linear);
    }

    static constexpr uint64_t kAlignmentSlack = 1024;

    Allocator* allocator;
    std::optional<LinearAllocatorScope> scope;

private:
    void use(LinearAllocator* linear) {
        scope.emplace(linear);
        allocator = linear;
    }
};

}  // namespace vorn
