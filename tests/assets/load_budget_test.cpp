// The budget one load carries: its ceilings, read from what a device binds,
// and how takes add up, refuse once and say where.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/load_budget.h"
#include "core/machine_memory.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

TEST(LoadCeilings, ComeFromWhatTheDeviceBinds) {
    struct Case {
        const char* device;
        DeviceLimits limits;
        // instances, lights, cameras, vertices, triangles, nodes, keyframes, splats, bytes,
        // environment-map texels
        LoadCeilings expected;
    };
    DeviceLimits large;
    large.maxStorageBufferRange = 0xFFFFFFFFu;
    DeviceLimits fewInstances = large;
    fewInstances.maxAccelerationStructureInstances = 1000;
    DeviceLimits smallBuffers = large;
    smallBuffers.maxMemoryAllocationSize = uint64_t(4) << 30;
    smallBuffers.maxBufferSize = uint64_t(1) << 31;
    DeviceLimits smallHeap = large;
    smallHeap.maxDeviceLocalHeapSize = uint64_t(512) << 20;
    DeviceLimits noHeap = large;
    noHeap.maxDeviceLocalHeapSize = 0;
    DeviceLimits gpu = large;
    gpu.cpuDevice = false;
    const Case cases[] = {
        // 128 MiB bindings: 176-byte entities, 48-byte vertices, 12 index
        // bytes per triangle of a full meshlet, 144-byte splats; as many
        // 28-byte keyframe transforms as the bytes hold.
        {"the least device", DeviceLimits{}, {{762600, 65536, 65536, 2796202, 11184810, 131072, 38347922, 932067, 1u << 30, 1u << 19}}},
        // 4 GiB bindings: the top level's instance count bounds first, and
        // one 1 GiB allocation the splats.
        {"4 GiB bindings", large, {{16777215, 65536, 65536, 89478485, 357913941, 131072, 38347922, 7456540, 1u << 30, 1u << 19}}},
        {"a small top level", fewInstances, {{1000, 65536, 65536, 89478485, 357913941, 131072, 38347922, 7456540, 1u << 30, 1u << 19}}},
        {"2 GiB buffers", smallBuffers, {{16777215, 65536, 65536, 89478485, 357913941, 131072, 38347922, 14913080, 1u << 30, 1u << 19}}},
        // The heap bounds the bytes where it is smaller than the host's share.
        {"a 512 MiB heap", smallHeap, {{16777215, 65536, 65536, 89478485, 357913941, 131072, 19173961, 7456540, 512u << 20, 1u << 19}}},
        {"no heap reported", noHeap, {{16777215, 65536, 65536, 89478485, 357913941, 131072, 38347922, 7456540, 1u << 30, 1u << 19}}},
        // A device of its own convolves 128 times the texels in the time.
        {"a GPU", gpu, {{16777215, 65536, 65536, 89478485, 357913941, 131072, 38347922, 7456540, 1u << 30, 1u << 26}}},
    };
    // A host share of 1 GiB, whatever this machine has.
    HostLoadShare host;
    host.bytes = uint64_t(1) << 30;
    host.room = uint64_t(2) << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const LoadCeilings ceilings = load_ceilings_for(c.limits, host);
        for (uint32_t i = 0; i < kLoadCountKinds; ++i) EXPECT_EQ(ceilings.most[i], c.expected.most[i]) << "count " << i;
    }
}

// The bytes one load may hold come from the machine: half of the memory the
// process may use, or what the variable sets, and past the device's largest
// heap never.
TEST(LoadCeilings, TheHostsShareIsHalfOfWhatTheProcessMayUseUnlessTheVariableSetsIt) {
    const char* saved = std::getenv(kLoadMemoryLimitVariable);
    const std::string restore = saved != nullptr ? saved : "";
    const MemoryRoom room = process_memory_room();
    ASSERT_GT(room.bytes, 0u);
    DeviceLimits largeHeap;
    largeHeap.maxDeviceLocalHeapSize = UINT64_MAX;
    struct Case {
        const char* setting;  // null: unset
        uint64_t bytes;
        const char* kept;     // the setting the share keeps
    };
    const Case cases[] = {
        {nullptr, room.bytes / 2, ""},
        {"", room.bytes / 2, ""},
        {"1073741824", uint64_t(1) << 30, "1073741824"},
        {"200M", uint64_t(200) << 20, "200M"},
        {"64k", uint64_t(64) << 10, "64k"},
        {"3G", uint64_t(3) << 30, "3G"},
        // Not a size: the default holds.
        {"lots", room.bytes / 2, ""},
        {"0", room.bytes / 2, ""},
        {"2T", room.bytes / 2, ""},
        {"1.5G", room.bytes / 2, ""},
        {"99999999999999999999", room.bytes / 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        if (c.setting != nullptr)
            setenv(kLoadMemoryLimitVariable, c.setting, 1);
        else
            unsetenv(kLoadMemoryLimitVariable);
        test::CaptureLogger log;
        const HostLoadShare share = host_load_share();
        // The room is read again: it may have moved by a page or so.
        const uint64_t slack = uint64_t(64) << 20;
        if (c.kept[0] == '\0') {
            EXPECT_NEAR(double(share.bytes), double(c.bytes), double(slack));
        } else {
            EXPECT_EQ(share.bytes, c.bytes);
        }
        EXPECT_STREQ(share.setting, c.kept);
        EXPECT_EQ(load_ceilings_for(largeHeap, share)[ELoadCount::Bytes], share.bytes);
        const bool unreadable = c.setting != nullptr && c.setting[0] != '\0' && c.kept[0] == '\0';
        EXPECT_EQ(log.count_containing(std::string(kLoadMemoryLimitVariable) + "=" + (c.setting ? c.setting : "") +
                                       " is no size (bytes, or a number with K, M or G)"),
                  unreadable ? 1u : 0u)
            << log.dump();
    }
    if (saved != nullptr)
        setenv(kLoadMemoryLimitVariable, restore.c_str(), 1);
    else
        unsetenv(kLoadMemoryLimitVariable);
    // A heap smaller than the share bounds the bytes.
    HostLoadShare share;
    share.bytes = uint64_t(8) << 30;
    DeviceLimits smallHeap;
    smallHeap.maxDeviceLocalHeapSize = uint64_t(2) << 30;
    EXPECT_EQ(load_ceilings_for(smallHeap, share)[ELoadCount::Bytes], uint64_t(2) << 30);
}

LoadCeilings ceilings_of(uint64_t each) {
    LoadCeilings ceilings;
    for (uint64_t& most : ceilings.most) most = each;
    return ceilings;
}

TEST(LoadBudget, TakesUpToTheCeilingThenRefusesOnceNamingTheFileAndTheBound) {
    test::CaptureLogger log;
    LoadBudget budget(ceilings_of(10));
    EXPECT_TRUE(budget.take(ELoadCount::Vertices, 4, "a.gltf"));
    EXPECT_TRUE(budget.take(ELoadCount::Vertices, 6, "a.gltf"));
    EXPECT_TRUE(budget.take(ELoadCount::Triangles, 10, "a.gltf"));
    EXPECT_EQ(budget.room(ELoadCount::Vertices), 0u);
    EXPECT_EQ(budget.room(ELoadCount::Lights), 10u);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
    EXPECT_FALSE(budget.take(ELoadCount::Vertices, 1, "b.gltf"));
    EXPECT_TRUE(budget.refused());
    EXPECT_EQ(budget.total(ELoadCount::Vertices), 10u);
    // Once refused, the whole load is: nothing more is taken or said.
    EXPECT_FALSE(budget.take(ELoadCount::Lights, 1, "c.json"));
    EXPECT_EQ(budget.room(ELoadCount::Lights), 0u);
    EXPECT_EQ(log.count("Load of b.gltf refused: it would make more than 10 vertices, the most the device's vertex buffer holds."),
              1u)
        << log.dump();
    EXPECT_EQ(log.lines.size(), 1u) << log.dump();
}

TEST(LoadBudget, CountsThatWouldWrapAreRefused) {
    test::CaptureLogger log;
    LoadBudget budget(ceilings_of(UINT64_MAX - 1));
    EXPECT_TRUE(budget.take(ELoadCount::Instances, UINT64_MAX - 2, "s.json"));
    EXPECT_FALSE(budget.take(ELoadCount::Instances, 2, "s.json"));
    EXPECT_EQ(load_count_add(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(load_count_mul(uint64_t(1) << 40, uint64_t(1) << 40), UINT64_MAX);
    EXPECT_EQ(load_count_mul(0, UINT64_MAX), 0u);
    EXPECT_EQ(log.count_containing("Load of s.json refused: it would make more than 18446744073709551614 instances"), 1u)
        << log.dump();
}

// A decoder may need more while it runs than the content it keeps: the
// peak must fit above what the load holds, and only what is kept stays.
TEST(LoadBudget, BytesTakenWithAPeakKeepOnlyWhatIsKept) {
    test::CaptureLogger log;
    LoadBudget budget(ceilings_of(100));
    EXPECT_TRUE(budget.take_with_peak(ELoadCount::Bytes, 40, 100, "a.png"));
    EXPECT_EQ(budget.total(ELoadCount::Bytes), 40u);
    EXPECT_TRUE(budget.take_with_peak(ELoadCount::Bytes, 30, 60, "b.png"));
    EXPECT_EQ(budget.total(ELoadCount::Bytes), 70u);
    // 70 held and 31 more needed at once passes 100, though 10 would be kept.
    EXPECT_FALSE(budget.take_with_peak(ELoadCount::Bytes, 10, 31, "c.exr"));
    EXPECT_EQ(budget.total(ELoadCount::Bytes), 70u);
    EXPECT_EQ(log.count_containing("Load of c.exr refused: it would make more than 100 bytes of decoded content"), 1u) << log.dump();
}

// The largest item a load keeps is what its upload holds of one at a time;
// what it gives back before it ends is never that item.
TEST(LoadBudget, TheLargestKeptItemIsRemembered) {
    LoadBudget budget(ceilings_of(1000));
    EXPECT_TRUE(budget.take_with_peak(ELoadCount::Bytes, 40, 100, "a.png"));
    EXPECT_TRUE(budget.take(ELoadCount::Bytes, 70, "b.png"));
    EXPECT_TRUE(budget.take_for_a_while(ELoadCount::Bytes, 500, 600, "sky.hdr"));
    EXPECT_TRUE(budget.take(ELoadCount::Splats, 900, "c.ply"));
    EXPECT_EQ(budget.largest_kept(), 70u);
    EXPECT_EQ(budget.total(ELoadCount::Bytes), 610u);
    budget.give_back(ELoadCount::Bytes, 500);
    EXPECT_EQ(budget.total(ELoadCount::Bytes), 110u);
}

// The bytes' bound is named for what set it: the host's share of memory (the
// default's rule and the variable that sets another) or the device's heap,
// whichever is smaller.
TEST(LoadBudget, ARefusedByteCountNamesTheHostOrTheHeap) {
    struct Case {
        const char* device;
        DeviceLimits limits;
        HostLoadShare host;
        const char* message;
    };
    DeviceLimits smallHeap;
    smallHeap.maxDeviceLocalHeapSize = uint64_t(256) << 20;
    DeviceLimits largeHeap;
    largeHeap.maxDeviceLocalHeapSize = uint64_t(16) << 30;
    // Half of 2 GiB the process may use, and the same set by the variable.
    HostLoadShare machine;
    machine.bytes = uint64_t(1) << 30;
    machine.room = uint64_t(2) << 30;
    machine.roomBound = "physical memory";
    HostLoadShare set = machine;
    set.bytes = uint64_t(512) << 20;
    std::snprintf(set.setting, sizeof set.setting, "512M");
    const Case cases[] = {
        {"a 256 MiB heap", smallHeap, machine,
         "Load of big.png refused: it would make more than 268435456 bytes of decoded content (images, splats, parsed files), "
         "the most the device's largest device-local heap holds."},
        {"a 16 GiB heap", largeHeap, machine,
         "Load of big.png refused: it would make more than 1073741824 bytes of decoded content (images, splats, parsed files), "
         "the most one load may hold in host memory, half of the 2147483648 bytes the process may use (physical memory); "
         "VORN_LOAD_MEMORY_LIMIT sets another bound."},
        {"a 16 GiB heap and the variable", largeHeap, set,
         "Load of big.png refused: it would make more than 536870912 bytes of decoded content (images, splats, parsed files), "
         "the most one load may hold in host memory, as VORN_LOAD_MEMORY_LIMIT=512M sets it (without it, half of the 2147483648 "
         "bytes the process may use, physical memory)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        test::CaptureLogger log;
        LoadBudget budget(load_ceilings_for(c.limits, c.host));
        EXPECT_FALSE(budget.take(ELoadCount::Bytes, uint64_t(2) << 30, "big.png"));
        EXPECT_EQ(log.count(c.message), 1u) << log.dump();
    }
}

TEST(LoadBudget, SplatsPastTheDevicesBufferAreRefusedNamingIt) {
    test::CaptureLogger log;
    LoadBudget budget(load_ceilings_for(DeviceLimits{}));
    EXPECT_TRUE(budget.take(ELoadCount::Splats, 900000, "a.spz"));
    EXPECT_FALSE(budget.take(ELoadCount::Splats, 32068, "b.ply"));
    EXPECT_EQ(log.count("Load of b.ply refused: it would make more than 932067 Gaussian splats, the most one splat buffer of "
                        "the device holds."),
              1u)
        << log.dump();
}

class ScopedLoadBudgets : public test::AssetTest {};

TEST_F(ScopedLoadBudgets, NestedScopesShareTheOutermostWhichReadsTheDatabasesCeilings) {
    db().set_load_ceilings(ceilings_of(5));
    {
        ScopedLoadBudget outer;
        EXPECT_TRUE(outer.outermost());
        EXPECT_EQ(outer->ceilings()[ELoadCount::Nodes], 5u);
        EXPECT_TRUE(outer->take(ELoadCount::Nodes, 3, "scene.json"));
        {
            ScopedLoadBudget inner;
            EXPECT_FALSE(inner.outermost());
            EXPECT_EQ(&*inner, &*outer);
            EXPECT_EQ(inner->total(ELoadCount::Nodes), 3u);
            test::CaptureLogger log;
            EXPECT_FALSE(inner->take(ELoadCount::Nodes, 3, "model.gltf"));
        }
        EXPECT_TRUE(outer->refused());
    }
    // The next load starts afresh.
    ScopedLoadBudget next;
    EXPECT_TRUE(next.outermost());
    EXPECT_FALSE(next->refused());
    EXPECT_EQ(next->total(ELoadCount::Nodes), 0u);
}

TEST(ScopedLoadBudget, WithoutADatabaseTakesTheLeastDevicesCeilings) {
    ScopedLoadBudget budget;
    EXPECT_EQ(budget->ceilings()[ELoadCount::Instances], load_ceilings_for(DeviceLimits{})[ELoadCount::Instances]);
}

}  // namespace
}  // namespace vorn
