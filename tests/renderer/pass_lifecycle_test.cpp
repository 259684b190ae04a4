// What every pass shares: handles null until init, pipelines made again by
// reload, a start without a shader library that records on with null
// pipelines, and shutdown.

#include <gtest/gtest.h>

#include "assets/shader_library.h"
#include "gfx/graphics_pipeline_desc.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/batch_pass.h"
#include "renderer/debug_view_pass.h"
#include "renderer/render_modes.h"
#include "renderer/vg_pass.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;

class PassLifecycleTest : public test::PassTest {};

TEST_F(PassLifecycleTest, ConstructedPassesHoldNothing) {
    BatchPass batch(allocator());
    DebugViewPass debug(allocator());
    VGPass visibility(allocator());
    EXPECT_EQ(batch.device(), nullptr);
    EXPECT_EQ(batch.count_pipeline(), nullptr);
    EXPECT_EQ(debug.color_format(), EFormat::Undefined);
    EXPECT_EQ(debug.depth_format(), EFormat::Undefined);
    EXPECT_EQ(debug.pipeline(), nullptr);
    for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(visibility.batch_pipeline(b), nullptr);
    EXPECT_EQ(visibility.resolve_pipeline(), nullptr);
}

TEST_F(PassLifecycleTest, ReloadMakesEveryPipelineAgain) {
    VGPass visibility(allocator());
    ASSERT_TRUE(visibility.init(mDevice));
    const uint32_t pipelines = mDevice->mLiveGraphicsPipelines.load(), shaders = mDevice->mLiveComputeShaders.load();
    test::EntryTableRecorder recorder;
    visibility.reload();
    EXPECT_EQ(recorder.count("destroy_graphics_pipeline"), 4u);
    EXPECT_EQ(recorder.count("destroy_compute_shader"), 1u);
    const auto created = recorder.calls_of("create_graphics_pipeline");
    ASSERT_EQ(created.size(), 4u);
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(created[b]->result_as<GraphicsPipeline*>(), visibility.batch_pipeline(b));
        const GraphicsPipelineDesc desc = created[b]->argument(1).pointee<GraphicsPipelineDesc>();
        EXPECT_EQ(desc.colorTargetCount, 3u);
        EXPECT_EQ(desc.colorFormats[0], EFormat::R32_UINT);
        EXPECT_EQ(desc.colorFormats[1], EFormat::RG32_UINT);
        EXPECT_EQ(desc.colorFormats[2], EFormat::R32_UINT);
        EXPECT_EQ(desc.depthFormat, EFormat::D32_Float);
        EXPECT_TRUE(desc.depthTest && desc.depthWrite);
        EXPECT_EQ(desc.depthCompare, EDepthTest::LessOrEqual);
        EXPECT_FALSE(desc.blendEnable);
        EXPECT_FALSE(desc.stencilTest);
        // Batches 0 and 2 cull back faces, 1 and 3 nothing.
        EXPECT_EQ(desc.cullMode, b % 2 == 0 ? kCullBackFaces : 0u) << b;
    }
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), pipelines);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders);
    visibility.shutdown();
}

TEST_F(PassLifecycleTest, WithoutAShaderLibraryPassesRecordOnWithNullPipelines) {
    load_instances({primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, -4.0f})}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    ShaderLibrary::destroy_instance();
    BatchPass batch(allocator());
    DebugViewPass debug(allocator());
    VGPass visibility(allocator());
    batch.init(mDevice);
    debug.init(mDevice, EFormat::RGBA8_SRGB, EFormat::D32_Float);
    visibility.init(mDevice);
    EXPECT_EQ(mLog->count("Singleton not initialized."), 3u) << mLog->dump();
    EXPECT_EQ(batch.scatter_pipeline(), nullptr);
    EXPECT_EQ(debug.pipeline(), nullptr);
    EXPECT_EQ(visibility.batch_pipeline(0), nullptr);

    const float4 clear = {};
    auto target = [&](EFormat format) {
        return create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, false, format,
                                     &clear, "target");
    };
    RenderTexture* color = target(EFormat::RGBA8_SRGB);
    RenderTexture* depth = target(EFormat::D32_Float);
    RenderTexture* ids = target(EFormat::R32_UINT);
    RenderTexture* gbuffer0 = target(EFormat::RG32_UINT);
    RenderTexture* gbuffer1 = target(EFormat::R32_UINT);
    GraphicsBuffer* records = create_buffer(mDevice, 64, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "records");
    GraphicsBuffer* indirection = create_buffer(mDevice, 32, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "indirection");
    run([&](CommandBuffer* commands) {
        mGlobals.upload_global_constants(commands, constants(0, uint32_t(EDebugView::Albedo)));
        batch.execute(*mScene, mGlobals, mPool, commands, records, indirection);
        visibility.execute(*mScene, mGlobals, commands, 16, 16, records, indirection, ids, gbuffer0, gbuffer1, depth);
        debug.execute(*mScene, mGlobals, commands, 16, 16, color, depth);
    });
    // Each command on a missing pipeline was reported and skipped; the
    // clears ran.
    EXPECT_EQ(mLog->count("Vulkan API: The compute pipeline was not created; the command is skipped."), 4u);
    EXPECT_EQ(mLog->count("Vulkan API: The graphics pipeline was not created; the draw is skipped."), 5u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    const std::vector<uint32_t> visible = read_texture_as<uint32_t>(ids);
    EXPECT_EQ(visible[0], 0xFFFFFFFFu);
    mLog->clear();
    for (RenderTexture* texture : {color, depth, ids, gbuffer0, gbuffer1}) destroy_render_texture(texture);
    destroy_buffer(records);
    destroy_buffer(indirection);
    batch.shutdown();
    debug.shutdown();
    visibility.shutdown();
}

}  // namespace
}  // namespace vorn
