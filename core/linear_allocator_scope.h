#pragma once
// Scratch memory on a linear allocator for the length of a C++ scope.
//
// A scope saves the allocator's offset when it opens and rewinds to it when it
// closes. It comes in two forms:
//
//   // Locking (the default): for top-level operations such as device creation,
//   // asset loading or reading a file format. The outermost locking scope locks
//   // the allocator; scopes opened inside it rewind nothing, so whatever nested
//   // code allocates stays valid until that outermost scope ends.
//   LinearAllocatorScope scope(memory_globals::get_thread_linear_allocator());
//
//   // Plain: for a helper's own temporaries. It rewinds when it ends unless
//   // an enclosing locking scope holds the allocator.
//   LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
//
// Allocate through the allocator itself (or pass it on as an Allocator*);
// nothing on it is freed one by one.

#include <cstdint>

#include "core/linear_allocator.h"
#include "core/log.h"

namespace vorn {

class LinearAllocatorScope {
public:
    enum EForm : uint8_t { Plain, Locking };

    explicit LinearAllocatorScope(LinearAllocator* allocator, EForm form = Locking) : mAllocator(allocator) {
        if (!VORN_ASSERT_MSG(allocator != nullptr, "LinearAllocatorScope: no linear allocator (is the thread registered?)")) return;
        mMark = allocator->mOffset;
        if (form == Locking && !allocator->mLocked) {
            allocator->mLocked = true;
            mOwnsLock = true;
        }
    }

    ~LinearAllocatorScope() {
        if (mAllocator == nullptr) return;
        if (mAllocator->mLocked) {
            if (!mOwnsLock) return;
            mAllocator->mLocked = false;
            mOwnsLock = false;
        }
        mAllocator->reset(mMark);
    }

    LinearAllocatorScope(const LinearAllocatorScope&) = delete;
    LinearAllocatorScope& operator=(const LinearAllocatorScope&) = delete;

    // Rewinds to the mark now, as a scope that does not own the lock would at
    // its end: nothing happens while the allocator is locked.
    void rewind() {
        if (mAllocator != nullptr && !mAllocator->mLocked) mAllocator->reset(mMark);
    }

    LinearAllocator* mAllocator;
    uint32_t mMark = 0;       // the offset when the scope opened
    bool mOwnsLock = false;   // this scope locked the allocator
};

}  // namespace vorn
