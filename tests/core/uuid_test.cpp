#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "core/uuid.h"
#include "tests/support/test_clock.h"

namespace vorn {
namespace {

constexpr int64_t kEpochNanoseconds = int64_t(kUuidEpochMicroseconds) * 1000;
constexpr uint64_t kTimeMask = (uint64_t(1) << 41) - 1;

uint64_t sequence_of(uint64_t id) { return id & 0xFFF; }
uint64_t node_of(uint64_t id) { return (id >> 12) & 0x3FF; }
uint64_t time_of(uint64_t id) { return id >> 22; }

// Nanoseconds of the clock for a given number of microseconds after the epoch.
int64_t at(uint64_t microseconds, int64_t extraNanoseconds = 0) { return kEpochNanoseconds + int64_t(microseconds) * 1000 + extraNanoseconds; }

TEST(Uuid, EpochIsFebruarySecond2020) { EXPECT_EQ(kUuidEpochMicroseconds, 1580601600000000ull); }

TEST(Uuid, FieldsOfIdsInOneMicrosecond) {
    test::TestClock clock;
    UUID generator(clock.source());
    const uint64_t t = 123456789;
    clock.set(at(t, 250));
    const uint64_t first = uuid_next(generator);
    clock.set(at(t, 999));
    const uint64_t second = uuid_next(generator);

    EXPECT_EQ(sequence_of(first), 0u);
    EXPECT_EQ(sequence_of(second), 1u);
    EXPECT_EQ(node_of(first), generator.mNode);
    EXPECT_LE(generator.mNode, 1022u);
    EXPECT_EQ(first ^ second, 1u);  // only the sequence differs
    EXPECT_EQ(time_of(first), t);
    EXPECT_EQ(first, (t << 22) | (generator.mNode << 12));
    EXPECT_EQ(generator.mLastTime, t);
}

TEST(Uuid, NewMicrosecondRestartsTheSequenceAndOrdersIds) {
    test::TestClock clock;
    UUID generator(clock.source());
    std::vector<uint64_t> ids;
    for (uint64_t t = 1000; t < 1010; ++t) {
        clock.set(at(t));
        ids.push_back(uuid_next(generator));
        ids.push_back(uuid_next(generator));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(sequence_of(ids[i]), i % 2);
        EXPECT_EQ(time_of(ids[i]), 1000 + i / 2);
        if (i > 0) {
            EXPECT_GT(ids[i], ids[i - 1]);
        }
    }
}

TEST(Uuid, The4097thIdOfAMicrosecondWaitsForTheNext) {
    test::TestClock clock;
    UUID generator(clock.source());
    const uint64_t t = 5000;
    clock.set(at(t));
    clock.hold(at(t), 4096);        // 4097 reads of the same microsecond in all
    clock.then({at(t, 400), at(t + 3)});  // still the same microsecond, then three later
    uint64_t last = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint64_t id = uuid_next(generator);
        ASSERT_EQ(sequence_of(id), i);
        ASSERT_EQ(time_of(id), t);
        if (i > 0) {
            ASSERT_GT(id, last);
        }
        last = id;
    }
    const uint64_t waited = uuid_next(generator);
    EXPECT_EQ(sequence_of(waited), 0u);
    EXPECT_EQ(time_of(waited), t + 3);
    EXPECT_GT(waited, last);
    EXPECT_EQ(clock.reads, 4099u);
}

TEST(Uuid, ClockSteppingBackwardsNeverRepeatsAnId) {
    test::TestClock clock;
    UUID generator(clock.source());
    std::set<uint64_t> seen;
    std::vector<uint64_t> ids;
    auto next = [&] {
        const uint64_t id = uuid_next(generator);
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
        if (!ids.empty()) {
            EXPECT_GT(id, ids.back());
        }
        ids.push_back(id);
        return id;
    };
    clock.set(at(10'000'000));
    next();
    next();
    // Five seconds back: the generator stays on its last time and keeps counting.
    clock.set(at(5'000'000));
    EXPECT_EQ(time_of(next()), 10'000'000u);
    EXPECT_EQ(sequence_of(ids.back()), 2u);
    // Every id the earlier time could give is used up: the next microsecond is
    // taken at once rather than waiting five seconds for the clock.
    for (int i = 0; i < 5000; ++i) next();
    EXPECT_EQ(time_of(ids.back()), 10'000'001u);
    EXPECT_EQ(sequence_of(ids.back()), (3 + 5000 - 4096) - 1u);
    // Once the clock is ahead again its own time is used.
    clock.set(at(10'000'050));
    EXPECT_EQ(time_of(next()), 10'000'050u);
    EXPECT_EQ(sequence_of(ids.back()), 0u);
}

TEST(Uuid, Bit63IsAlwaysClearAndTheTimeFieldWraps) {
    test::TestClock clock;
    UUID generator(clock.source());
    // Rising times, so that each is the clock's own and none is held back.
    for (uint64_t t : {kTimeMask, kTimeMask + 1, (uint64_t(3) << 40) + 5, (uint64_t(1) << 52) + 9}) {
        clock.set(at(t));
        const uint64_t id = uuid_next(generator);
        EXPECT_EQ(id >> 63, 0u) << t;
        EXPECT_EQ(time_of(id), t & kTimeMask) << t;
        EXPECT_NE(id, ~uint64_t(0));
    }
}

TEST(Uuid, TimeNowAndWaitAfter) {
    test::TestClock clock;
    clock.set(at(77, 999));
    EXPECT_EQ(uuid_time_now(clock.source()), 77u);
    clock.set(at(77));
    clock.then({at(77, 500), at(78), at(90)});
    EXPECT_EQ(uuid_wait_after(77, clock.source()), 78u);
    EXPECT_EQ(clock.reads, 4u);

    // On the system clock: microseconds since the epoch, well after 2020.
    const uint64_t now = uuid_time_now();
    EXPECT_GT(now, uint64_t(4) * 365 * 24 * 3600 * 1000000);
    EXPECT_GT(uuid_wait_after(now), now);
}

TEST(Uuid, NodeIsUniformOverZeroTo1022) {
    std::set<uint64_t> nodes;
    for (int i = 0; i < 2000; ++i) {
        UUID generator;
        ASSERT_LE(generator.mNode, 1022u);
        nodes.insert(generator.mNode);
        EXPECT_EQ(generator.mLastTime, 0u);
        EXPECT_EQ(generator.mSequence, 0u);
    }
    // 2000 uniform draws over 1023 values cover about 880 of them; a constant
    // or badly skewed node covers far fewer.
    EXPECT_GT(nodes.size(), 780u);
}

TEST(Uuid, ModuleGeneratorOnTheSystemClock) {
    const uint64_t before = uuid_time_now();
    const uint64_t a = uuid_next();
    const uint64_t b = uuid_next();
    const uint64_t after = uuid_time_now();
    EXPECT_LT(a, b);
    EXPECT_EQ(a >> 63, 0u);
    EXPECT_EQ(node_of(a), node_of(b));
    EXPECT_EQ(node_of(a), UUID::get_instance().mNode);
    EXPECT_GE(time_of(a), before & kTimeMask);
    EXPECT_LE(time_of(b), after & kTimeMask);
}

TEST(Uuid, ThreadsShareOneGeneratorWithoutRepeats) {
    UUID generator;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    std::vector<std::vector<uint64_t>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kPerThread; ++k) perThread[i].push_back(uuid_next(generator));
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<uint64_t> all;
    for (const auto& ids : perThread) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace vorn
