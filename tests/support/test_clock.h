#pragma once
// A scripted wall clock: each read returns the next scripted time, and the last
// one is repeated once the script runs out. Hand it to services as a ClockSource.

#include <cstdint>
#include <vector>

#include "core/clock.h"

namespace vorn::test {

class TestClock {
public:
    explicit TestClock(int64_t nanoseconds = 0) : script{nanoseconds} {}

    // The next reads return these times, in order.
    void then(std::initializer_list<int64_t> times) { script.insert(script.end(), times); }
    // The next n reads return t.
    void hold(int64_t t, size_t n) { script.insert(script.end(), n, t); }
    // Drops the rest of the script: every read from now on returns t.
    void set(int64_t t) {
        script.resize(next);
        script.push_back(t);
    }

    int64_t read() {
        int64_t t = script[next < script.size() ? next : script.size() - 1];
        if (next < script.size()) ++next;
        ++reads;
        return t;
    }

    ClockSource source() { return ClockSource{[](void* self) { return static_cast<TestClock*>(self)->read(); }, this}; }

    std::vector<int64_t> script;
    size_t next = 0;
    size_t reads = 0;
};

}  // namespace vorn::test
