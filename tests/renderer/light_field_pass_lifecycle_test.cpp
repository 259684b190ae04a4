// The splat, trace and composite passes and the radix sort through their
// lives: nothing held before init, every pipeline made by init, shutdown
// twice releasing nothing the second time, and a start without a shader
// library that records a whole tail on with null pipelines.

#include <gtest/gtest.h>

#include "assets/shader_library.h"
#include "gfx/vulkan/vk_device.h"
#include "tests/renderer/light_field_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

// Adds nothing to the fixture; its passes serve the second test only.
class LightFieldPassLifecycleTest : public test::LightFieldPassTest {};

// These passes are built apart from the fixture's, so their state before init is checked fresh.
TEST_F(LightFieldPassLifecycleTest, PassesHoldPipelinesFromInitToShutdownOnly) {
    GaussianSplattingPass splatting(allocator());
    VLFTracePass trace(allocator());
    LightFieldCompositePass composite(allocator());
    EXPECT_EQ(splatting.device(), nullptr);
    EXPECT_EQ(splatting.color_format(), EFormat::Undefined);
    EXPECT_EQ(splatting.depth_format(), EFormat::Undefined);
    EXPECT_EQ(splatting.keys_pipeline(), nullptr);
    EXPECT_EQ(splatting.splat_pipeline(), nullptr);
    EXPECT_EQ(splatting.radix_sort().downsweep_pipeline(), nullptr);
    EXPECT_EQ(trace.trace_pipeline(), nullptr);
    EXPECT_EQ(trace.properties(), nullptr);
    EXPECT_EQ(composite.blend_pipeline(), nullptr);

    // The live counters are read before init so that the eleven compute shaders and one graphics
    // pipeline expected from the three inits are counted apart from the fixture's own.
    const uint32_t shaders = mDevice->mLiveComputeShaders.load(), pipelines = mDevice->mLiveGraphicsPipelines.load();
    splatting.init(mDevice, EFormat::RGBA16_Float, EFormat::D32_Float);
    trace.init(mDevice);
    composite.init(mDevice);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders + 4 + 4 + 1 + 2);
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), pipelines + 1);
    EXPECT_NE(trace.properties(), nullptr);
    EXPECT_EQ(splatting.radix_sort().device(), mDevice);

    splatting.shutdown();
    trace.shutdown();
    composite.shutdown();
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders);
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), pipelines);
    EXPECT_EQ(trace.properties(), nullptr);
    // Shutdown releases pipelines but keeps the device pointer.
    EXPECT_EQ(splatting.device(), mDevice);
    // The recorder starts only after the first shutdown, so it sees just the second one, which
    // must make no entry calls at all.
    test::EntryTableRecorder recorder;
    splatting.shutdown();
    trace.shutdown();
    composite.shutdown();
    EXPECT_EQ(recorder.calls().size(), 0u);
}

// Loads one splat into a scene, then restarts the fixture's passes after the shader library is
// destroyed, so init runs with no library and leaves the pipelines null.
TEST_F(LightFieldPassLifecycleTest, WithoutAShaderLibraryTheTailRecordsOnWithNullPipelines) {
    const std::string splats = write_ply("field.ply", {test::ply_splat_at({0.0f, 0.0f, -3.0f}, {0.1f, 0.1f, 0.1f}, 0.9f)});
    load_light_fields({light_field(ELightFieldType::GaussianField, splats)}, test::origin_camera(kViewport, kViewport));
    if (HasFatalFailure()) return;
    ShaderLibrary::destroy_instance();
    mSplatting.shutdown();
    mTrace.shutdown();
    mComposite.shutdown();
    mSplatting.init(mDevice, EFormat::RGBA16_Float, EFormat::D32_Float);
    mTrace.init(mDevice);
    mComposite.init(mDevice);
    // The splatting pass and its sort, the trace, the composite.
    EXPECT_EQ(mLog->count("Singleton not initialized."), 4u) << mLog->dump();
    EXPECT_EQ(mSplatting.splat_pipeline(), nullptr);
    EXPECT_EQ(mSplatting.radix_sort().scan_pipeline(), nullptr);
    EXPECT_EQ(mTrace.trace_pipeline(), nullptr);
    EXPECT_EQ(mComposite.copy_pipeline(), nullptr);

    // Opaque black colour and far depth give the splat a target to draw over before the passes
    // run.
    const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
    run([&](CommandBuffer* commands) { cmdb_clear_render_texture(commands, mColor, &black); });
    clear_depth(1.0f);
    // Clearing here leaves only the lines logged while the tail records.
    mLog->clear();
    bool drawn = false;
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, constants(0));
        drawn = mSplatting.execute(*mScene, mGlobals, mPool, commands, kViewport, kViewport, mLightField, mDepth);
        mComposite.execute(kViewport, kViewport, drawn, commands, mColor, mLightField, nullptr, nullptr);
    });
    // Execute still reports drawing with a null pipeline, so the composite takes its drawn path
    // too.
    EXPECT_TRUE(drawn);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    // Every line is a skipped command: 18 dispatches, one draw and their bindings.
    EXPECT_EQ(mLog->count_containing("was not created"), mLog->lines.size()) << mLog->dump();
    EXPECT_EQ(mLog->count("Vulkan API: The compute pipeline was not created; the command is skipped."), 18u) << mLog->dump();
    EXPECT_EQ(mLog->count("Vulkan API: The graphics pipeline was not created; the draw is skipped."), 1u) << mLog->dump();
    mLog->clear();
}

}  // namespace
}  // namespace vorn
