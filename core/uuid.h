#pragma once
// 64-bit time-ordered identifiers: bits 0-11 a sequence within one microsecond,
// bits 12-21 the generator's node number, bits 22-62 the low 41 bits of the
// microseconds since kUuidEpochMicroseconds, bit 63 always 0 (so the all-ones
// "no id" value never occurs). Ids are ordered by time over spans of 2^41
// microseconds, about 25 days.

#include <cstdint>
#include <mutex>

#include "core/clock.h"
#include "core/singleton.h"

namespace vorn {

// 2020-02-02T00:00:00Z in microseconds since the Unix epoch.
inline constexpr uint64_t kUuidEpochMicroseconds = 1580601600000000ull;

class UUID : public Singleton<UUID, false> {
public:
    // Node drawn once, uniformly from 0..1022, by an MT19937 seeded from the
    // system's random device.
    UUID();
    // The same on a given clock (tests drive the generator through it).
    explicit UUID(ClockSource clock);
    ~UUID() override = default;

    uint64_t mLastTime = 0;  // microseconds since the epoch of the latest id
    uint64_t mSequence = 0;  // 12 bits used
    uint64_t mNode = 0;      // 10 bits used, 0..1022
    std::mutex mLock;
    ClockSource mClock;
};

// The next id of generator. Within one microsecond the sequence counts up; the
// 4097th id of a microsecond waits for the clock to move on. When the clock
// steps backwards the generator keeps its last time and carries on counting,
// so no id is ever handed out twice.
uint64_t uuid_next(UUID& generator);
// The next id of this module's generator, created on first use.
uint64_t uuid_next();

// Microseconds of the clock since kUuidEpochMicroseconds.
uint64_t uuid_time_now(const ClockSource& clock = ClockSource());
// Spins until uuid_time_now exceeds t and returns that time.
uint64_t uuid_wait_after(uint64_t t, const ClockSource& clock = ClockSource());

}  // namespace vorn
