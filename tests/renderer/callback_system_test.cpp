#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "renderer/callback_system.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// What each callback appends to the shared log, and what it answers.
struct Probe {
    std::vector<std::string>* calls;
    std::string name;
    bool answer = true;
    void* lastArgument = nullptr;
};

bool record(Renderer*, void* argument, void* userData) {
    Probe& probe = *static_cast<Probe*>(userData);
    probe.calls->push_back(probe.name);
    probe.lastArgument = argument;
    return probe.answer;
}

class CallbackSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        mSystem = new CallbackSystem(memory_globals::get_system_allocator());
    }
    void TearDown() override {
        delete mSystem;
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }

    Probe& probe(const std::string& name, bool answer = true) {
        mProbes.push_back(Probe{&mCalls, name, answer});
        return mProbes.back();
    }
    void add(EInjectionPoint point, Probe& probe, uint8_t priority) { mSystem->add(uint8_t(point), {record, &probe, priority}); }

    test::CaptureLogger mLog;
    CallbackSystem* mSystem = nullptr;
    std::vector<std::string> mCalls;
    std::vector<Probe> mProbes = [] {
        std::vector<Probe> probes;
        probes.reserve(64);  // probes are handed out by address
        return probes;
    }();
};

TEST_F(CallbackSystemTest, HigherPriorityRunsFirstAndEqualPrioritiesKeepRegistrationOrder) {
    // The components' own priorities: interop transform and scene update
    // at 255, window and readback at 127, interop readback at 0.
    add(EInjectionPoint::PostRender, probe("interop readback"), 0);
    add(EInjectionPoint::PostRender, probe("window"), 127);
    add(EInjectionPoint::PreRender, probe("interop transform"), 255);
    add(EInjectionPoint::PreRender, probe("scene update"), 255);
    add(EInjectionPoint::PreRender, probe("late"), 1);
    mSystem->sort_by_priority();

    EXPECT_TRUE(mSystem->invoke(uint8_t(EInjectionPoint::PostRender), nullptr, nullptr));
    EXPECT_TRUE(mSystem->invoke(uint8_t(EInjectionPoint::PreRender), nullptr, nullptr));
    EXPECT_EQ(mCalls, (std::vector<std::string>{"window", "interop readback", "interop transform", "scene update", "late"}));
}

TEST_F(CallbackSystemTest, SixteenEntriesOfOnePrioritySortStably) {
    // The insertion sort's limit: every entry keeps its place among equals.
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        const std::string name = std::to_string(i);
        add(EInjectionPoint::Update, probe(name), uint8_t(i % 2 == 0 ? 10 : 20));
    }
    for (int i = 1; i < 16; i += 2) expected.push_back(std::to_string(i));
    for (int i = 0; i < 16; i += 2) expected.push_back(std::to_string(i));
    mSystem->sort_by_priority();
    mSystem->invoke(uint8_t(EInjectionPoint::Update), nullptr, nullptr);
    EXPECT_EQ(mCalls, expected);
}

TEST_F(CallbackSystemTest, LongListsStillRunByDescendingPriority) {
    for (int i = 0; i < 40; ++i) add(EInjectionPoint::Update, probe(std::to_string((i * 37) % 40)), uint8_t((i * 37) % 40));
    mSystem->sort_by_priority();
    mSystem->invoke(uint8_t(EInjectionPoint::Update), nullptr, nullptr);
    ASSERT_EQ(mCalls.size(), 40u);
    for (size_t i = 0; i < mCalls.size(); ++i) EXPECT_EQ(mCalls[i], std::to_string(39 - i));
}

TEST_F(CallbackSystemTest, AFalseAnswerStopsTheListAndIsTheResult) {
    Probe& first = probe("first");
    add(EInjectionPoint::PostRender, first, 200);
    add(EInjectionPoint::PostRender, probe("stopper", false), 100);
    add(EInjectionPoint::PostRender, probe("never"), 50);
    mSystem->sort_by_priority();
    int argument = 7;
    EXPECT_FALSE(mSystem->invoke(uint8_t(EInjectionPoint::PostRender), nullptr, &argument));
    EXPECT_EQ(mCalls, (std::vector<std::string>{"first", "stopper"}));
    EXPECT_EQ(first.lastArgument, &argument);
    // The next raise starts from the top again.
    mCalls.clear();
    EXPECT_FALSE(mSystem->invoke(uint8_t(EInjectionPoint::PostRender), nullptr, nullptr));
    EXPECT_EQ(mCalls, (std::vector<std::string>{"first", "stopper"}));
}

TEST_F(CallbackSystemTest, EveryPointStartsEmptyAndAnEmptyPointAnswersTrue) {
    EXPECT_EQ(mSystem->point_count(), kInjectionPointCount);
    for (uint8_t point = 0; point < kInjectionPointCount; ++point) {
        EXPECT_TRUE(mSystem->invoke(point, nullptr, nullptr)) << int(point);
        EXPECT_TRUE(mSystem->point(point)->entries().empty());
    }
    EXPECT_EQ(mLog.assertion_count(), 0u);
}

TEST_F(CallbackSystemTest, PointsPastTheListAreReportedAndTouchNothing) {
    add(EInjectionPoint::Startup, probe("startup"), 1);
    mSystem->add(8, {record, &probe("outside"), 1});
    mSystem->add(255, {record, &probe("far outside"), 1});
    EXPECT_EQ(mLog.count("Callback system: injection point not available."), 2u);
    EXPECT_FALSE(mSystem->invoke(8, nullptr, nullptr));
    EXPECT_EQ(mSystem->point(9), nullptr);
    EXPECT_EQ(mLog.count("Assertion failed: i < mSize"), 2u);
    EXPECT_TRUE(mCalls.empty());
    for (uint8_t point = 0; point < kInjectionPointCount; ++point)
        EXPECT_EQ(mSystem->point(point)->entries().size(), point == 0 ? 1u : 0u) << int(point);
}

}  // namespace
}  // namespace vorn
