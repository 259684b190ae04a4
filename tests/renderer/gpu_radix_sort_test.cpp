// The GPU radix sort against std::stable_sort: keys ascending as unsigned
// integers and the payload the stable permutation, over partition
// boundaries and the key patterns that break digit passes; and what it
// records: one pass histogram word per digit and partition, barriers on
// everything a later dispatch reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "gfx/vulkan/vk_device.h"
#include "renderer/gpu_radix_sort.h"
#include "renderer/transient_pool.h"
#include "tests/renderer/scene_gpu_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::EntryTableRecorder;

enum class EKeys { Random, AllEqual, Descending, Extremes, TopByteOnly };
const char* const kKeyNames[] = {"Random", "AllEqual", "Descending", "Extremes", "TopByteOnly"};

std::vector<uint32_t> make_keys(EKeys pattern, uint32_t n) {
    std::mt19937 random(n * 7919u + uint32_t(pattern));
    std::vector<uint32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) {
        switch (pattern) {
            case EKeys::Random: keys[i] = uint32_t(random()); break;
            case EKeys::AllEqual: keys[i] = 0x5A5A5A5Au; break;
            case EKeys::Descending: keys[i] = ~0u - i * 977u; break;
            // Mostly the two ends of the range, with a few keys between.
            case EKeys::Extremes: keys[i] = random() % 3 == 0 ? uint32_t(random()) : (random() % 2 ? 0u : ~0u); break;
            // Equal in the three digits sorted first: only the last pass moves keys.
            case EKeys::TopByteOnly: keys[i] = uint32_t(random() % 256) << 24 | 0x00ABCDEFu; break;
        }
    }
    return keys;
}

class RadixSortTest : public test::SceneGpuTest {
protected:
    void SetUp() override {
        test::SceneGpuTest::SetUp();
        if (HasFatalFailure()) return;
        mPool.init(mDevice, 64, 64);
        mSort.init(mDevice);
        ASSERT_NE(mSort.downsweep_pipeline(), nullptr) << mLog->dump();
    }
    void TearDown() override {
        mSort.shutdown();
        mPool.shutdown();
        for (GraphicsBuffer* buffer : mBuffers) destroy_buffer(buffer);
        test::SceneGpuTest::TearDown();
    }

    GraphicsBuffer* device_buffer(const std::vector<uint32_t>& words) {
        GraphicsBuffer* buffer = create_buffer(mDevice, words.size() * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "sort");
        mBuffers.push_back(buffer);
        write_device(buffer, 0, words.data(), words.size() * 4);
        return buffer;
    }

    // Sorts keys with the payload 0 .. n-1 and compares with std::stable_sort.
    void expect_sorted(const std::vector<uint32_t>& keys) {
        const uint32_t n = uint32_t(keys.size());
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        GraphicsBuffer* keyBuffer = device_buffer(keys);
        GraphicsBuffer* payloadBuffer = device_buffer(order);
        cmdb_reset(mCommands);
        mSort.sort(mPool, n, mCommands, keyBuffer, payloadBuffer);
        cmdb_close(mCommands);
        submit_and_wait(mCommands);

        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        const std::vector<uint32_t> sortedKeys = read_back_as<uint32_t>(keyBuffer, n);
        const std::vector<uint32_t> payload = read_back_as<uint32_t>(payloadBuffer, n);
        uint32_t wrong = 0, first = n;
        for (uint32_t i = 0; i < n; ++i) {
            if (payload[i] != order[i] || sortedKeys[i] != keys[order[i]]) {
                if (wrong++ == 0) first = i;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first wrong position " << first << " of " << n;
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }

    TransientPool mPool{allocator()};
    GPURadixSort mSort{allocator()};
    std::vector<GraphicsBuffer*> mBuffers;
};

class RadixSortKeys : public RadixSortTest, public ::testing::WithParamInterface<EKeys> {};

TEST_P(RadixSortKeys, MatchesStableSortAcrossPartitionBoundaries) {
    // One key, one partition full, one key past it, several partitions with
    // a partial last one, and a million keys.
    for (uint32_t n : {1u, 2u, 3840u, 3841u, 10000u, 1u << 20}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        expect_sorted(make_keys(GetParam(), n));
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, RadixSortKeys,
                         ::testing::Values(EKeys::Random, EKeys::AllEqual, EKeys::Descending, EKeys::Extremes, EKeys::TopByteOnly),
                         [](const ::testing::TestParamInfo<EKeys>& info) { return std::string(kKeyNames[int(info.param)]); });

TEST_F(RadixSortTest, RecordsFourPassesWithBarriersOnEverythingReadLater) {
    const std::vector<uint32_t> keys = make_keys(EKeys::Random, 3841);
    std::vector<uint32_t> payload(keys.size(), 0);
    GraphicsBuffer* keyBuffer = device_buffer(keys);
    GraphicsBuffer* payloadBuffer = device_buffer(payload);
    EntryTableRecorder recorder;
    cmdb_reset(mCommands);
    mSort.sort(mPool, 3841, mCommands, keyBuffer, payloadBuffer);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);

    // Two partitions: a 2048-byte pass histogram beside the 4096-byte global one.
    const std::vector<const test::RecordedCall*> created = recorder.calls_of("create_buffer");
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(created[0]->argument(1).integer, 3841u * 4);
    EXPECT_EQ(created[1]->argument(1).integer, 3841u * 4);
    EXPECT_EQ(created[2]->argument(1).integer, 2048u);
    EXPECT_EQ(created[3]->argument(1).integer, 4096u);
    GraphicsBuffer* alternateKeys = created[0]->result_as<GraphicsBuffer*>();
    GraphicsBuffer* alternatePayload = created[1]->result_as<GraphicsBuffer*>();
    GraphicsBuffer* passHist = created[2]->result_as<GraphicsBuffer*>();
    GraphicsBuffer* globalHist = created[3]->result_as<GraphicsBuffer*>();

    // The global histogram cleared once, then per pass the three kernels.
    const std::vector<const test::RecordedCall*> dispatches = recorder.calls_of("cmdb_dispatch");
    ASSERT_EQ(dispatches.size(), 13u);
    EXPECT_EQ(dispatches[0]->argument(1).as<ComputeShader*>(), mSort.clear_pipeline());
    for (uint32_t pass = 0; pass < 4; ++pass) {
        const test::RecordedCall* const* kernels = &dispatches[1 + 3 * pass];
        EXPECT_EQ(kernels[0]->argument(1).as<ComputeShader*>(), mSort.upsweep_pipeline());
        EXPECT_EQ(kernels[0]->argument(2).integer, 2u);
        EXPECT_EQ(kernels[1]->argument(1).as<ComputeShader*>(), mSort.scan_pipeline());
        EXPECT_EQ(kernels[1]->argument(2).integer, 256u);
        EXPECT_EQ(kernels[2]->argument(1).as<ComputeShader*>(), mSort.downsweep_pipeline());
        EXPECT_EQ(kernels[2]->argument(2).integer, 2u);
    }
    // Every kernel's push block: the key count, the partitions and the shift.
    const std::vector<const test::RecordedCall*> pushes = recorder.calls_of("cmdb_set_compute_shader_push_constants");
    ASSERT_EQ(pushes.size(), 12u);
    for (uint32_t i = 0; i < 12; ++i) {
        const std::vector<uint8_t>& block = pushes[i]->argument(2).bytes;
        ASSERT_EQ(block.size(), 64u);
        uint32_t words[16];
        std::memcpy(words, block.data(), sizeof(words));
        EXPECT_EQ(words[0], 3841u);
        EXPECT_EQ(words[1], 2u);
        EXPECT_EQ(words[2], 8u * (i / 3));
        for (uint32_t w = 3; w < 16; ++w) EXPECT_EQ(words[w], 0u);
    }

    // Barriers in order: after the clear, then per pass the histograms after
    // the upsweep (the global one too: the upsweep adds into it), the pass
    // histogram after the scan, and after the downsweep both its outputs and
    // everything it read, which the next pass writes.
    std::vector<GraphicsBuffer*> barriers;
    for (const test::RecordedCall* call : recorder.calls_of("cmdb_buffer_barrier")) barriers.push_back(call->argument(1).as<GraphicsBuffer*>());
    std::vector<GraphicsBuffer*> expected = {globalHist};
    for (uint32_t pass = 0; pass < 4; ++pass) {
        const bool even = pass % 2 == 0;
        GraphicsBuffer* inKeys = even ? keyBuffer : alternateKeys;
        GraphicsBuffer* inPayload = even ? payloadBuffer : alternatePayload;
        GraphicsBuffer* outKeys = even ? alternateKeys : keyBuffer;
        GraphicsBuffer* outPayload = even ? alternatePayload : payloadBuffer;
        expected.insert(expected.end(), {passHist, globalHist, passHist, outPayload, outKeys, inKeys, inPayload, passHist, globalHist});
    }
    EXPECT_EQ(barriers, expected);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// The downsweep keeps 18,564 bytes of shared memory: more than the 16 KiB
// every device has. A device with no more refuses it when the sort is made,
// saying so, and the sort's downsweeps are then skipped as every command on
// a pipeline that was not made is.
TEST_F(RadixSortTest, ADeviceWithTooLittleSharedMemoryRefusesTheDownsweep) {
    const uint32_t shared = mDevice->mLimits.maxComputeSharedMemorySize;
    mDevice->mLimits.maxComputeSharedMemorySize = 16384;
    mSort.reload();
    mDevice->mLimits.maxComputeSharedMemorySize = shared;
    EXPECT_EQ(mLog->count_containing("The shader radix_downsweep.comp declares 18564 bytes of shared memory, more than the device has "
                                     "(16384); its pipeline is not created."),
              1u)
        << mLog->dump();
    EXPECT_FALSE(is_compute_shader_usable(mSort.downsweep_pipeline()));
    EXPECT_TRUE(is_compute_shader_usable(mSort.upsweep_pipeline()));
    mLog->clear();
    GraphicsBuffer* keys = device_buffer({3, 1, 2, 0});
    GraphicsBuffer* payload = device_buffer({0, 1, 2, 3});
    EntryTableRecorder recorder;
    cmdb_reset(mCommands);
    mSort.sort(mPool, 4, mCommands, keys, payload);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    // Nothing reaches a pipeline: the sort says why once and leaves the keys as they were.
    EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
    EXPECT_EQ(recorder.count("cmdb_set_compute_shader_buffer"), 0u);
    EXPECT_EQ(mLog->count("The sort cannot run on this device; nothing is sorted. The shader radix_downsweep.comp declares "
                          "18564 bytes of shared memory, more than the device has (16384)."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    EXPECT_EQ(read_back_as<uint32_t>(keys, 4), (std::vector<uint32_t>{3, 1, 2, 0}));
    mLog->clear();
    mSort.reload();
    EXPECT_TRUE(is_compute_shader_usable(mSort.downsweep_pipeline()));
}

TEST_F(RadixSortTest, NoKeysOrMoreThanOneDispatchCoversRecordNothing) {
    // Never submitted: only what is recorded matters.
    GraphicsBuffer* keys = device_buffer({0, 0, 0, 0});
    GraphicsBuffer* payload = device_buffer({0, 0, 0, 0});
    EntryTableRecorder recorder;
    cmdb_reset(mCommands);
    mSort.sort(mPool, 0, mCommands, nullptr, nullptr);
    EXPECT_EQ(mLog->error_count(), 0u);
    // One partition more than a dispatch takes groups (65535 along x on
    // every device), and keys whose four bytes would wrap the buffers'
    // 32-bit sizes.
    for (uint32_t count : {65535u * 3840u + 1u, 0x40000000u}) mSort.sort(mPool, count, mCommands, keys, payload);
    EXPECT_EQ(mLog->count_containing("keys are more than the sort takes"), 2u) << mLog->dump();
    cmdb_close(mCommands);
    EXPECT_EQ(recorder.count_prefix("cmdb_set_"), 0u);
    EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
    EXPECT_EQ(recorder.count("create_buffer"), 0u);
    mLog->clear();
}

}  // namespace
}  // namespace vorn
