#pragma once
// Engine work with the interpreter lock released, for the modules that drive
// a device (the renderer's and the encoder's).
//
// The interpreter may end while another thread is inside one of their calls:
// a daemon thread renders while the main thread exits. A thread that takes
// the lock back once the interpreter is finalizing is ended by CPython with
// an unwinding of its stack (pthread_exit), which aborts the process where
// it meets a noexcept frame: nanobind's guard and dispatcher, and PyTorch's
// own lock releases inside render_frame. So the module's exit hook, which
// runs before finalization begins, closes the module: it waits, with the
// lock released, for the calls in flight on other threads to return to
// Python, and from then on a call another thread makes parks at its start,
// holding nothing, while the process ends around it with the exit code the
// script chose. As a thread that made a call lately is likely to call again
// at once (a loop rendering frames), the hook also gives those threads half a
// second to come back and park: then none of them is inside PyTorch's own
// lock releases (a frame's tensor freed) when the interpreter ends. A thread that
// still comes back from the engine to a finalizing interpreter parks in the
// same way instead of taking the lock. The Python objects a parked thread
// holds are then no leak to report.

#include <Python.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <mutex>
#include <new>
#include <thread>

namespace vorn {

class EngineCalls {
public:
    // One per module, made at its load.
    EngineCalls() {
        sInstance = this;
        pthread_atfork(nullptr, nullptr, &forget_in_child);
    }
    EngineCalls(const EngineCalls&) = delete;
    EngineCalls& operator=(const EngineCalls&) = delete;

    // Runs work() with the lock released and returns its result. The lock
    // is held on entry.
    template <class F>
    auto run(F&& work) {
        Released released(*this);
        return work();
    }

    // A call's whole span, lock held, for a call that also runs Python code
    // which releases the lock (render_frame's tensor work).
    class Span {
    public:
        explicit Span(EngineCalls& calls) : mCalls(calls) { mCalls.enter(); }
        ~Span() { mCalls.leave(); }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;

    private:
        EngineCalls& mCalls;
    };

    // For the module's hook in Python's atexit, lock held: no call of
    // another thread starts any more, and those in flight have returned
    // when this does.
    void close() {
        mClosing = true;
        mClosingThread = std::this_thread::get_id();
        PyThreadState* state = PyEval_SaveThread();
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mIdle.wait(lock, [this] { return mInFlight == 0; });
            const unsigned recent = recent_callers();
            mIdle.wait_for(lock, std::chrono::milliseconds(500), [&] { return mParkedCount >= recent; });
        }
        PyEval_RestoreThread(state);
    }

    // For the module's exit hook after finalization: returns once no call
    // is in the engine.
    void wait_for_calls_in_flight() {
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mInFlight == 0; });
    }
    // Whether a thread parked: its call's Python objects stay held.
    bool parked_any() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mParkedCount != 0;
    }

private:
    class Released {
    public:
        explicit Released(EngineCalls& calls) : mCalls(calls) {
            mCalls.enter();
            mState = PyEval_SaveThread();
        }
        ~Released() {
            mCalls.leave();
            mCalls.take_lock_back(mState);
        }
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        EngineCalls& mCalls;
        PyThreadState* mState = nullptr;
    };

    static bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing() != 0;
#else
        return _Py_IsFinalizing() != 0;
#endif
    }

    [[noreturn]] void park() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mParkedCount;
        }
        mIdle.notify_all();
        for (;;) ::pause();
    }

    // Interpreter lock held. Threads are counted, a call's nested spans once.
    void enter() {
        // A call already in flight goes on to its end.
        if (tDepth == 0 && mClosing && std::this_thread::get_id() != mClosingThread) {
            PyEval_SaveThread();
            park();
        }
        if (tDepth++ != 0) return;
        std::lock_guard<std::mutex> lock(mMutex);
        ++mInFlight;
        note_caller();
    }
    void leave() {
        if (--tDepth != 0) return;
        std::lock_guard<std::mutex> lock(mMutex);
        if (--mInFlight == 0) mIdle.notify_all();
    }

    void take_lock_back(PyThreadState* state) noexcept {
        if (finalizing()) park();
        // Finalization may begin between the test and the wait for the lock:
        // the unwinding CPython then starts stops here.
        try {
            PyEval_RestoreThread(state);
        } catch (abi::__forced_unwind&) {
            park();
        }
    }

    // The threads that entered a call within the last second, the closing
    // one aside. The caller holds mMutex.
    void note_caller() {
        const auto now = std::chrono::steady_clock::now();
        const std::thread::id self = std::this_thread::get_id();
        Caller* slot = &mCallers[0];
        for (Caller& caller : mCallers) {
            if (caller.thread == self) {
                slot = &caller;
                break;
            }
            if (caller.when < slot->when) slot = &caller;
        }
        *slot = {self, now};
    }
    unsigned recent_callers() const {
        const auto since = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        unsigned count = 0;
        for (const Caller& caller : mCallers)
            if (caller.thread != std::thread::id() && caller.thread != mClosingThread && caller.when > since) ++count;
        return count;
    }

    // A fork() child has none of the parent's other threads: their calls are
    // not in flight there, and the lock one of them held is free.
    static void forget_in_child() {
        EngineCalls* calls = sInstance;
        new (&calls->mMutex) std::mutex;
        new (&calls->mIdle) std::condition_variable;
        calls->mInFlight = 0;
        calls->mParkedCount = 0;
        for (Caller& caller : calls->mCallers) caller = Caller{};
    }

    static inline EngineCalls* sInstance = nullptr;
    static inline thread_local unsigned tDepth = 0;
    std::mutex mMutex;
    std::condition_variable mIdle;
    unsigned mInFlight = 0;  // threads inside a call
    unsigned mParkedCount = 0;
    struct Caller {
        std::thread::id thread;
        std::chrono::steady_clock::time_point when;
    };
    Caller mCallers[8];
    // Changed and read with the interpreter lock held.
    bool mClosing = false;
    std::thread::id mClosingThread;
};

}  // namespace vorn
