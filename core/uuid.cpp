#include "core/uuid.h"

#include <random>

namespace vorn {

namespace {
uint64_t draw_node() {
    std::random_device device;
    std::mt19937 generator{uint32_t(device())};
    // 1022, not 1023: the node never fills its ten bits.
    std::uniform_int_distribution<uint32_t> node(0, 1022);
    return node(generator);
}
}  // namespace

UUID::UUID() : UUID(ClockSource()) {}

UUID::UUID(ClockSource clock) : mNode(draw_node()), mClock(clock) {}

uint64_t uuid_time_now(const ClockSource& clock) { return uint64_t(clock.now_nanoseconds()) / 1000u - kUuidEpochMicroseconds; }

uint64_t uuid_wait_after(uint64_t t, const ClockSource& clock) {
    uint64_t now = uuid_time_now(clock);
    while (now <= t) now = uuid_time_now(clock);
    return now;
}

uint64_t uuid_next(UUID& generator) {
    std::lock_guard<std::mutex> lock(generator.mLock);
    const uint64_t clockTime = uuid_time_now(generator.mClock);
    // A clock that stepped backwards must not bring back times already used:
    // stay on the last time and keep counting.
    uint64_t t = clockTime > generator.mLastTime ? clockTime : generator.mLastTime;
    if (t == generator.mLastTime) {
        generator.mSequence = (generator.mSequence + 1) & 0xFFFu;
        if (generator.mSequence == 0) {
            // The microsecond is used up. When the clock is merely there, wait
            // for it to move on; when it is behind, waiting could take as long as
            // the step back, so take the next microsecond now.
            t = clockTime < generator.mLastTime ? generator.mLastTime + 1 : uuid_wait_after(generator.mLastTime, generator.mClock);
        }
    } else {
        generator.mSequence = 0;
    }
    generator.mLastTime = t;
    return generator.mSequence | ((generator.mNode & 0x3FFu) << 12) | ((t << 22) & 0x7FFFFFFFFFC00000ull);
}

uint64_t uuid_next() { return uuid_next(UUID::get_instance()); }

}  // namespace vorn
