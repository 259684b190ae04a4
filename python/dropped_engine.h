#pragma once
// Where a module's engine object goes when its Python owner is destroyed on
// a thread other than the one that started it (a worker dropped the last
// reference, or the garbage collector ran there). The engine's allocators
// and scratch memory belong to the starting thread: tearing down elsewhere
// would unregister a thread that never registered and report the starting
// thread's memory as leaked. So the owner's state moves here instead, and
// the module shuts it down later on the starting thread: at that thread's
// next startup or shutdown call, or at the interpreter's exit there.
//
// A module holds at most one started engine, so one slot is enough; it
// needs no allocator, which the dropping thread may not use.

#include <new>
#include <utility>

namespace vorn {

template <class Engine>
class DroppedEngine {
public:
    DroppedEngine() = default;
    DroppedEngine(const DroppedEngine&) = delete;
    DroppedEngine& operator=(const DroppedEngine&) = delete;

    // Takes over what `owner` holds; `owner` is left holding nothing.
    Engine& adopt(Engine& owner) {
        mEngine = new (mStorage) Engine(std::move(owner));
        return *mEngine;
    }
    // The adopted engine, null when there is none.
    Engine* get() const { return mEngine; }
    // Destroys the adopted engine, which must have been shut down.
    void clear() {
        if (mEngine != nullptr) mEngine->~Engine();
        mEngine = nullptr;
    }

private:
    alignas(Engine) unsigned char mStorage[sizeof(Engine)];
    Engine* mEngine = nullptr;
};

}  // namespace vorn
