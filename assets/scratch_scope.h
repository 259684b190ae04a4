#pragma once
// Temporaries of top-level asset operations (the report, shut-down): the
// thread's linear allocator under a locking scope, or a fallback allocator on
// a thread that has none, so a stray caller gets slower code, not a crash.

#include <optional>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"

namespace vorn {

struct ScratchScope {
    explicit ScratchScope(Allocator* fallback) : allocator(fallback) {
        if (LinearAllocator* linear = memory_globals::get_thread_linear_allocator()) {
            scope.emplace(linear);
            allocator = linear;
        }
    }

    Allocator* allocator;
    std::optional<LinearAllocatorScope> scope;
};

}  // namespace vorn
