// The batch pass on the device: a scene of boxes spread over the four
// batches sorted into draw records and an indirection list, what it asks of
// the graphics layer, and a shader library whose shader lacks a binding.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "assets/shader_library.h"
#include "renderer/batch_pass.h"
#include "shaders/shared/batch_shared.h"
#include "tests/gfx/dispatch_cap.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;

// An instance's double-sided and clipping flags from its material override.
InstanceAsset box_of_batch(uint32_t batch, float x) {
    InstanceAsset box = primitive_instance(EPrimitiveType::Box, {x, 0.0f, 0.0f});
    box.matOverride.properties = EMaterialProperty::Sidedness | EMaterialProperty::Clipping;
    box.matOverride.sidedness = (batch & 1u) != 0 ? EMaterialSidedness::Double : EMaterialSidedness::Single;
    box.matOverride.clipping = batch >= 2 ? EMaterialClipping::On : EMaterialClipping::Off;
    return box;
}

class BatchPassTest : public test::PassTest {
protected:
    void SetUp() override {
        test::PassTest::SetUp();
        if (HasFatalFailure()) return;
        mPass.init(mDevice);
        mDrawRecords = create_buffer(mDevice, kBatchDrawRecordBufferBytes, 4, EBufferUsage::DeviceLocal,
                                     EBufferFlags::IndirectArguments, "draw records");
    }
    void TearDown() override {
        mPass.shutdown();
        if (mDrawRecords != nullptr) destroy_buffer(mDrawRecords);
        if (mIndirection != nullptr) destroy_buffer(mIndirection);
        test::PassTest::TearDown();
    }

    // A scene of boxes whose batches follow the list, one meshlet each.
    void load_boxes(const std::vector<uint32_t>& batches) {
        SceneAsset description(allocator());
        description.version = 1;
        for (uint32_t i = 0; i < batches.size(); ++i) description.instanceArray.push_back(box_of_batch(batches[i], float(i)));
        description.cameraArray.push_back(CameraAsset{});
        SceneInstance* scene = load_scene(write_scene(description));
        ASSERT_NE(scene, nullptr) << mLog->dump();
        load(*scene);
        const uint32_t n = mScene->instances().size();
        ASSERT_EQ(n, batches.size());
        mIndirection = create_buffer(mDevice, gpu::batch_indirection_bytes(n), 4, EBufferUsage::DeviceLocal, EBufferFlags::None,
                                     "indirection");
    }

    void execute() {
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, constants(0));
            mPass.execute(*mScene, mGlobals, mPool, commands, mDrawRecords, mIndirection);
        });
    }

    BatchPass mPass{allocator()};
    GraphicsBuffer* mDrawRecords = nullptr;
    GraphicsBuffer* mIndirection = nullptr;
};

TEST_F(BatchPassTest, InstancesSortIntoFourDrawsByBatch) {
    // 33 instances, uneven counts, batches interleaved: 12, 9, 7, 5.
    std::vector<uint32_t> batches;
    const uint32_t counts[4] = {12, 9, 7, 5};
    uint32_t left[4] = {12, 9, 7, 5};
    for (uint32_t i = 0; batches.size() < 33; ++i)
        if (left[(i * 3) % 4] > 0) --left[(i * 3) % 4], batches.push_back((i * 3) % 4);
    load_boxes(batches);
    if (HasFatalFailure()) return;
    // The scene packed each instance's flags as its batch asks.
    for (uint32_t i = 0; i < batches.size(); ++i) ASSERT_EQ(gpu::batch_of_instance_flags(mScene->instances()[i].flags), batches[i]) << i;

    // First with the count and scatter capped at one group, whose strides
    // then reach both groups of instances, then as the device dispatches.
    for (uint32_t cap : {1u, 0u}) {
        SCOPED_TRACE(cap == 1 ? "one group per dispatch" : "the device's groups");
        std::optional<test::ScopedDispatchCap> lowered;
        if (cap != 0) lowered.emplace(mDevice, cap);
        // Nothing of the other run stays behind to pass for this one's.
        for (GraphicsBuffer* buffer : {mDrawRecords, mIndirection}) {
            const std::vector<uint8_t> zeros(get_buffer_size(buffer), 0);
            write_device(buffer, 0, zeros.data(), zeros.size());
        }
        execute();
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();

        const std::vector<uint32_t> records = read_back_as<uint32_t>(mDrawRecords, 16);
        uint32_t first = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            EXPECT_EQ(records[4 * b + 0], 192u) << b;
            EXPECT_EQ(records[4 * b + 1], counts[b]) << b;
            EXPECT_EQ(records[4 * b + 2], 0u) << b;
            EXPECT_EQ(records[4 * b + 3], first) << b;
            first += counts[b];
        }
        const std::vector<uint32_t> indirection = read_back_as<uint32_t>(mIndirection, 33 + 4);
        // Grouped by batch, each batch in ascending instance order: a stable
        // partition of 0..32.
        std::vector<uint32_t> expected(33);
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return batches[a] < batches[b]; });
        EXPECT_EQ(std::vector<uint32_t>(indirection.begin(), indirection.begin() + 33), expected);
        // The tail holds each batch's first entry.
        EXPECT_EQ(std::vector<uint32_t>(indirection.begin() + 33, indirection.end()), (std::vector<uint32_t>{0, 12, 21, 28}));
    }
}

TEST_F(BatchPassTest, RecordsTheFourStepsWithTheirBindingsAndBarriers) {
    load_boxes(std::vector<uint32_t>(33, 1));
    if (HasFatalFailure()) return;
    cmdb_reset(mCommands);
    mGlobals.upload_global_constants(mCommands, constants(0));
    test::EntryTableRecorder recorder;
    mPass.execute(*mScene, mGlobals, mPool, mCommands, mDrawRecords, mIndirection);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();

    // The classification buffer: (2 groups + 1) x 16 bytes.
    const auto created = recorder.calls_of("create_buffer");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->argument(1).integer, 48u);
    GraphicsBuffer* counters = created[0]->result_as<GraphicsBuffer*>();

    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 4u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(recorder.bindings_of(*work[0]), (Names{"_ClassificationBufferRW"}));
    EXPECT_EQ(recorder.bindings_of(*work[1]), (Names{"_GlobalCB", "_InstanceBuffer", "_ClassificationBufferRW"}));
    EXPECT_EQ(recorder.bindings_of(*work[2]), (Names{"_ClassificationBufferRW", "_IndDrawBuffRW", "_IndirectionBufferRW"}));
    EXPECT_EQ(recorder.bindings_of(*work[3]), (Names{"_GlobalCB", "_InstanceBuffer", "_ClassificationBufferRW",
                                                     "_IndirectionBufferRW", "_IndDrawBuffRW"}));
    const uint32_t groups[4] = {1, 2, 1, 2};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(work[i]->argument(2).integer, groups[i]) << i;
        EXPECT_EQ(work[i]->argument(3).integer, 1u) << i;
        EXPECT_EQ(work[i]->argument(5).integer, 1u) << "every dispatch moves to a fresh set";
    }
    EXPECT_EQ(recorder.binding_of(*work[2], "_IndDrawBuffRW")->argument(3).as<GraphicsBuffer*>(), mDrawRecords);

    // The buffers each step wrote, barriered before the next step reads them:
    // the arguments step writes all three.
    std::vector<std::vector<GraphicsBuffer*>> barriers(4);
    int step = -1;
    for (const test::RecordedCall& call : recorder.calls()) {
        if (std::strcmp(call.name, "cmdb_dispatch") == 0) ++step;
        if (std::strcmp(call.name, "cmdb_buffer_barrier") == 0 && step >= 0)
            barriers[step].push_back(call.argument(1).as<GraphicsBuffer*>());
    }
    using Buffers = std::vector<GraphicsBuffer*>;
    EXPECT_EQ(barriers[0], (Buffers{counters}));
    EXPECT_EQ(barriers[1], (Buffers{counters}));
    EXPECT_EQ(barriers[2], (Buffers{mDrawRecords, counters, mIndirection}));
    EXPECT_EQ(barriers[3], (Buffers{mIndirection, counters}));
    // The classification buffer went back to the pool.
    EXPECT_EQ(recorder.count("destroy_buffer"), 0u);
}

// More than 65,535 groups of 32 instances: the count and the scatter stop at
// the groups the device dispatches, their classification still one group
// of counters each. Never submitted: only what is recorded matters.
TEST_F(BatchPassTest, MoreGroupsOfInstancesThanTheDeviceDispatchesAreCapped) {
    load_boxes({0});
    if (HasFatalFailure()) return;
    const uint32_t cap = get_device_limits(mDevice).maxComputeWorkGroupCount[0];
    const uint32_t count = cap * gpu::kBatchGroupSize + 1;
    cmdb_reset(mCommands);
    test::EntryTableRecorder recorder;
    mPass.classify(count, mScene->instance_buffer(), mGlobals.global_constants(), mPool, mCommands, mDrawRecords, mIndirection);
    cmdb_close(mCommands);
    const auto created = recorder.calls_of("create_buffer");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->argument(1).integer, uint64_t(gpu::batch_classification_bytes(count)));
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 4u);
    const uint32_t groups[4] = {1, cap, 1, cap};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(work[i]->argument(2).integer, groups[i]) << i;
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// Without its classification buffer (the device out of memory) the pass
// records nothing and says so: draws from the records would read counts
// nothing wrote, which a GPU may take as millions of triangles.
TEST_F(BatchPassTest, WithoutItsClassificationBufferThePassRecordsNothingAndSaysSo) {
    load_boxes({0, 1});
    if (HasFatalFailure()) return;
    cmdb_reset(mCommands);
    test::EntryTableRecorder recorder;
    recorder.replace(&GraphicsEntryTable::create_buffer,
                     +[](GraphicsDevice*, uint64_t, uint32_t, EBufferUsage, EBufferFlags, const char*) -> GraphicsBuffer* { return nullptr; });
    mLog->clear();
    EXPECT_FALSE(mPass.execute(*mScene, mGlobals, mPool, mCommands, mDrawRecords, mIndirection));
    cmdb_close(mCommands);
    EXPECT_TRUE(recorder.work().empty());
    EXPECT_EQ(mLog->count_containing("The batch classification buffer could not be made; nothing is drawn from the batches."), 1u)
        << mLog->dump();
}

TEST_F(BatchPassTest, AnEmptySceneRecordsNothing) {
    load_boxes({});
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    mPass.execute(*mScene, mGlobals, mPool, mCommands, mDrawRecords, mIndirection);
    EXPECT_EQ(recorder.calls().size(), 0u);
}

TEST_F(BatchPassTest, AShaderWithoutABindingIsReportedAndThePassGoesOn) {
    load_boxes(std::vector<uint32_t>(5, 0));
    if (HasFatalFailure()) return;
    // A stale library whose scatter entry is the arguments shader, which
    // declares neither "_GlobalCB" nor "_InstanceBuffer".
    ShaderLibrary* library = ShaderLibrary::get_instance();
    const uint64_t scatter = library->mBuiltinTable[kShaderBatchScatter];
    library->mBuiltinTable[kShaderBatchScatter] = library->mBuiltinTable[kShaderBatchArguments];
    mPass.reload();
    library->mBuiltinTable[kShaderBatchScatter] = scatter;

    test::EntryTableRecorder recorder;
    execute();
    EXPECT_EQ(mLog->count("cmdb_set_compute_shader_cbuffer unknown binding _GlobalCB"), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count("cmdb_set_compute_shader_buffer unknown binding _InstanceBuffer"), 1u) << mLog->dump();
    EXPECT_EQ(recorder.work().size(), 4u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    mLog->clear();
}

TEST_F(BatchPassTest, ShutdownTwiceReleasesNothingTheSecondTime) {
    EXPECT_NE(mPass.scatter_pipeline(), nullptr);
    mPass.shutdown();
    EXPECT_EQ(mPass.clear_pipeline(), nullptr);
    EXPECT_EQ(mPass.scatter_pipeline(), nullptr);
    EXPECT_EQ(mPass.device(), mDevice);
    test::EntryTableRecorder recorder;
    mPass.shutdown();
    EXPECT_EQ(recorder.calls().size(), 0u);
}

}  // namespace
}  // namespace vorn
