/*
 * Tests the cmdb_set_* commands that write buffers, textures and samplers into a pipeline's
 * descriptor sets by binding name, using a compute shader built from the reflection test shader
 * and, when a test asks, a graphics and a ray-tracing pipeline. A name is matched against the
 * shader's reflected bindings; an unknown name, a descriptor type the binding does not declare, a
 * bindless array longer than declared, an invalid mip and a misaligned or out-of-range offset are
 * each reported as a warning that the tests count by exact text or by substring. Commands on a
 * pipeline that is null, or that the device refused, are reported and skipped without writing a
 * set or changing a texture's layout. Every test records into mCommands, opened by begin() in
 * SetUp; TearDown closes and submits it before destroying what it may reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

class BindingCommandsTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // If the base fixture failed an assertion, its device may not exist, so nothing else is
        // created.
        if (HasFatalFailure()) return;
        mShader = create_compute_shader(mDevice, shader(test::kTestShaderReflectionCases));
        ASSERT_NE(mShader, nullptr);
        // Mip 1 is accepted and mip 2 refused in CountZeroAndInvalidMipsLeaveTheRingAlone, so this
        // texture must have exactly two mip levels.
        mTexture = create_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 2, true, EFormat::RGBA8_UNORM, nullptr, "bound");
        ASSERT_NE(mTexture, nullptr);
        mConstants = create_constant_buffer(mDevice, 16, EConstantBufferType::HostVisible);
        begin();
    }
    void TearDown() override {
        // The recording is closed and waited on first, so the GPU is done with the pipelines and
        // resources destroyed after it.
        if (mCommands != nullptr) {
            cmdb_close(mCommands);
            submit_and_wait(mCommands);
        }
        if (mRt != nullptr) destroy_rt_pipeline(mRt);
        if (mGraphics != nullptr) destroy_graphics_pipeline(mGraphics);
        if (mConstants != nullptr) destroy_constant_buffer(mConstants);
        if (mTexture != nullptr) destroy_texture(mTexture);
        if (mShader != nullptr) destroy_compute_shader(mShader);
        PipelineTest::TearDown();
    }

    // Counts log lines whose whole text equals the argument; count_containing is used where only
    // part of the message is fixed.
    size_t warnings(const char* text) { return mLog->count(text); }

    // A pipeline of each of the other two kinds, destroyed at tear-down.
    void make_graphics_and_rt_pipelines() {
        // A default description is enough for the binding tests; only the pipelines' reflected
        // bindings matter here.
        GraphicsPipelineDesc desc;
        mGraphics = create_graphics_pipeline(mDevice, &desc, shader(test::kTestShaderTriangleVertex),
                                             shader(test::kTestShaderTriangleFragment));
        mRt = create_rt_pipeline(mDevice, shader(test::kTestShaderRayGeneration), shader(test::kTestShaderMiss),
                                 shader(test::kTestShaderClosestHit));
        ASSERT_NE(mGraphics, nullptr);
        ASSERT_NE(mRt, nullptr);
    }

    ComputeShader* mShader = nullptr;
    Texture* mTexture = nullptr;
    ConstantBuffer* mConstants = nullptr;
    GraphicsPipeline* mGraphics = nullptr;
    RtPipeline* mRt = nullptr;
};

TEST_F(BindingCommandsTest, AnUnknownNameIsReportedAndStillRequestsTheLayout) {
    // Even with the name unknown, the command still moves the texture to the general layout and
    // queues one image barrier for it.
    cmdb_set_compute_shader_texture(mCommands, mShader, "_Missing", mTexture);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_texture unknown binding _Missing"), 1u);
    const test::LogLine* line = nullptr;
    // The last line mentioning an unknown binding is kept, so its tag and level can be checked.
    for (const test::LogLine& l : mLog->lines)
        if (l.message.find("unknown binding") != std::string::npos) line = &l;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->tag, "VulkanAPI");
    EXPECT_EQ(line->level, uint32_t(ELogLevel::Warning));
    EXPECT_EQ(mTexture->mLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(mCommands->mPendingImageBarriers.size(), 1u);

    GraphicsBuffer* buffer = make_storage_buffer(64);
    cmdb_set_compute_shader_cbuffer(mCommands, mShader, "_Nope", mConstants);
    cmdb_set_compute_shader_buffer(mCommands, mShader, "_Nope", buffer);
    cmdb_set_compute_shader_render_texture(mCommands, mShader, "_Nope", mTexture);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_cbuffer unknown binding _Nope"), 1u);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_buffer unknown binding _Nope"), 1u);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_render_texture unknown binding _Nope"), 1u);
}

TEST_F(BindingCommandsTest, TheDescriptorWrittenIsTheTypeTheShaderDeclares) {
    // A constant buffer offered to a storage-buffer binding, a buffer to a
    // constant buffer, a texture to a sampler: reported, nothing written.
    cmdb_set_compute_shader_cbuffer(mCommands, mShader, "_EntityBuffer", mConstants);
    // Each binding name is used with a kind it does not declare; the second half of the test uses
    // _GlobalCB as a constant buffer and _OutputImage as an image.
    cmdb_set_compute_shader_buffer(mCommands, mShader, "_GlobalCB", make_storage_buffer(64));
    cmdb_set_compute_shader_texture(mCommands, mShader, "_LinearSampler", mTexture);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_cbuffer binding _EntityBuffer is not a constant buffer."), 1u);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_buffer binding _GlobalCB is not a storage buffer."), 1u);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_texture binding _LinearSampler is not an image."), 1u);
    // The matching kinds write without a word (the validation layer checks the types).
    size_t before = mLog->lines.size();
    cmdb_set_compute_shader_cbuffer(mCommands, mShader, "_GlobalCB", mConstants);
    cmdb_set_compute_shader_texture(mCommands, mShader, "_OutputImage", mTexture);
    // A single mip of the texture is written into the bindless array binding, which also passes
    // without a message.
    cmdb_set_compute_shader_texture_mip(mCommands, mShader, "_MaterialTextures", mTexture, 1);
    EXPECT_EQ(mLog->lines.size(), before) << mLog->dump();
}

// A depth-stencil target is sampled as its depth: its view shows one aspect,
// as a descriptor requires (the validation layer checks the write).
TEST_F(BindingCommandsTest, DepthStencilTargetsBindAsTheirDepth) {
    // A depth-stencil format has two aspects, but the descriptor's view may show only one, the
    // depth.
    RenderTexture* depth = create_render_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::D32_Float_S8_UINT, nullptr, "depth stencil");
    ASSERT_NE(depth, nullptr);
    cmdb_set_compute_shader_render_texture(mCommands, mShader, "_MaterialTextures", depth);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    // The dispatch that would read it is not recorded: the set is only written.
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    begin();
    destroy_render_texture(depth);
}

TEST_F(BindingCommandsTest, BindlessArraysStopAtTheSizeTheShaderDeclares) {
    const uint32_t bindless = get_device_limits(mDevice).bindlessArraySize;
    if (bindless < 4) {
        // The shader's array of four does not fit the device's arrays.
        EXPECT_FALSE(is_compute_shader_usable(mShader));
        return;
    }
    // One texture pointer repeated bindless + 88 times is enough for the largest count passed
    // below.
    std::vector<Texture*> textures(bindless + 88, mTexture);
    // The shader declares _MaterialTextures with four elements, so of the six given the first four
    // are bound and the rest are dropped with one warning.
    cmdb_set_compute_shader_bindless_textures(mCommands, mShader, "_MaterialTextures", textures.data(), 6);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_bindless_textures binding _MaterialTextures holds 4 elements; 6 were given, "
                       "the rest is not bound."),
              1u);
    // An unsized array holds what its set layout holds: the device's bindless size.
    cmdb_set_compute_shader_bindless_textures(mCommands, mShader, "_BindlessTextures", textures.data(), bindless + 88);
    EXPECT_EQ(mLog->count_containing("_BindlessTextures holds " + std::to_string(bindless) + " elements; " +
                                     std::to_string(bindless + 88) + " were given"),
              1u);
    // Exactly the device's bindless size fits, so no new warning is logged and the lines
    // containing "holds" stay at the two above.
    cmdb_set_compute_shader_bindless_textures(mCommands, mShader, "_BindlessTextures", textures.data(), bindless);
    EXPECT_EQ(mLog->count_containing("holds"), 2u);
}

TEST_F(BindingCommandsTest, CountZeroAndInvalidMipsLeaveTheRingAlone) {
    // A new recording has not positioned the ring yet.
    EXPECT_EQ(vk_ring_cursor(mShader->mRing, mCommands), nullptr);
    cmdb_set_compute_shader_bindless_textures(mCommands, mShader, "_BindlessTextures", &mTexture, 0);
    cmdb_set_compute_shader_texture_mip(mCommands, mShader, "_OutputImage", mTexture, 2);
    // Mip 40 is far past the texture's two levels and is refused like mip 2, which gives two
    // warnings in all.
    cmdb_set_compute_shader_texture_mip(mCommands, mShader, "_OutputImage", mTexture, 40);
    EXPECT_EQ(warnings("cmdb_set_compute_shader_texture_mip invalid mip for binding _OutputImage."), 2u);
    EXPECT_EQ(vk_ring_cursor(mShader->mRing, mCommands), nullptr);
    EXPECT_TRUE(mCommands->mPendingImageBarriers.empty());
    cmdb_set_compute_shader_texture_mip(mCommands, mShader, "_OutputImage", mTexture, 1);
    // The first valid write is what positions the ring for this recording; the refused commands
    // above never did.
    EXPECT_NE(vk_ring_cursor(mShader->mRing, mCommands), nullptr);
}

// A storage-buffer descriptor starts at a multiple of the device's offset
// alignment; another offset is refused rather than written.
TEST_F(BindingCommandsTest, StorageBufferOffsetsKeepTheDevicesAlignment) {
    const uint64_t alignment = mDevice->mMinStorageBufferOffsetAlignment;
    // The offset 4 below is only misaligned if the alignment is larger than 4.
    ASSERT_GT(alignment, 4u);
    make_graphics_and_rt_pipelines();
    if (HasFatalFailure()) return;
    GraphicsBuffer* buffer = make_storage_buffer(1024);
    cmdb_set_graphics_pipeline_buffer(mCommands, mGraphics, "_VertexBuffer", buffer, 4);
    // alignment + 4 is past the first aligned offset but not a multiple of it; with an alignment
    // of 64 this is 68, and 68 % 64 is 4.
    cmdb_set_rt_pipeline_buffer(mCommands, mRt, "_HitBuffer", buffer, alignment + 4);
    EXPECT_EQ(mLog->count_containing("cmdb_set_graphics_pipeline_buffer offset 4 for binding _VertexBuffer is not a multiple of"), 1u);
    EXPECT_EQ(mLog->count_containing("cmdb_set_rt_pipeline_buffer offset " + std::to_string(alignment + 4) +
                                     " for binding _HitBuffer is not a multiple of"),
              1u);
    // Aligned offsets are written without a word (the validation layer checks the writes).
    size_t before = mLog->lines.size();
    cmdb_set_graphics_pipeline_buffer(mCommands, mGraphics, "_VertexBuffer", buffer, alignment);
    cmdb_set_rt_pipeline_buffer(mCommands, mRt, "_HitBuffer", buffer, 0);
    EXPECT_EQ(mLog->lines.size(), before) << mLog->dump();
}

TEST_F(BindingCommandsTest, GraphicsAndRayTracingFamiliesReportUnderTheirNames) {
    make_graphics_and_rt_pipelines();
    if (HasFatalFailure()) return;
    // Render-texture commands are reported under their texture command's name, as the expected
    // strings below show.
    cmdb_set_graphics_pipeline_render_texture(mCommands, mGraphics, "_Gone", mTexture);
    cmdb_set_rt_pipeline_render_texture(mCommands, mRt, "_Gone", mTexture);
    cmdb_set_graphics_pipeline_bindless_buffers(mCommands, mGraphics, "_Gone", nullptr, 1);
    cmdb_set_rt_pipeline_sampler(mCommands, mRt, "_Gone", nullptr);
    EXPECT_EQ(warnings("cmdb_set_graphics_pipeline_texture unknown binding _Gone"), 1u);
    EXPECT_EQ(warnings("cmdb_set_rt_pipeline_texture unknown binding _Gone"), 1u);
    EXPECT_EQ(warnings("cmdb_set_graphics_pipeline_bindless_buffers unknown binding _Gone"), 1u);
    EXPECT_EQ(warnings("cmdb_set_rt_pipeline_sampler unknown binding _Gone"), 1u);
    // A storage buffer from an offset covers the rest of the buffer.
    GraphicsBuffer* vertices = make_storage_buffer(256);
    // An offset equal to the buffer's size leaves nothing to cover, so 256 on a 256-byte buffer
    // counts as past the end.
    cmdb_set_graphics_pipeline_buffer(mCommands, mGraphics, "_VertexBuffer", vertices, 256);
    EXPECT_EQ(mLog->count_containing("offset 256 is past the end of the buffer for binding _VertexBuffer"), 1u);
}

TEST_F(BindingCommandsTest, CommandsOnAPipelineThatWasNotCreatedAreReportedAndSkipped) {
    // What a pass records when the shader library could not give it a pipeline.
    ComputeShader* compute = nullptr;
    GraphicsPipeline* graphics = nullptr;
    RtPipeline* rt = nullptr;
    const uint8_t block[64] = {};
    const VkImageLayout layout = mTexture->mLayout;
    cmdb_set_compute_shader_push_constants(mCommands, compute, block, sizeof block);
    cmdb_set_compute_shader_cbuffer(mCommands, compute, "_GlobalCB", mConstants);
    cmdb_set_compute_shader_texture(mCommands, compute, "_Image", mTexture);
    cmdb_set_compute_shader_bindless_textures(mCommands, compute, "_BindlessTextures2D", &mTexture, 1);
    cmdb_dispatch(mCommands, compute, 1, 1, 1, true);
    cmdb_set_graphics_pipeline_render_texture(mCommands, graphics, "_Image", mTexture);
    cmdb_set_graphics_pipeline_sampler(mCommands, graphics, "_Sampler", nullptr);
    cmdb_draw(mCommands, graphics, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_draw_indirect(mCommands, graphics, nullptr, 0, EPrimitiveTopology::Triangles, 0);
    cmdb_set_rt_pipeline_rtas(mCommands, rt, "_RTAS", nullptr);
    cmdb_trace_rays(mCommands, rt, 1, 1, 1);
    // Each of the eleven commands above reports once, dispatch and draws included.
    EXPECT_EQ(mLog->assertion_count(), 11u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("cmdb_set_compute_shader_texture on a pipeline that was not created"), 1u);
    EXPECT_EQ(mLog->count_containing("cmdb_set_rt_pipeline_rtas on a pipeline that was not created"), 1u);
    // Both cmdb_draw and cmdb_draw_indirect report this same message, hence two.
    EXPECT_EQ(mLog->count("Vulkan API: The graphics pipeline was not created; the draw is skipped."), 2u);
    // The texture was never bound, so it kept its layout.
    EXPECT_EQ(mTexture->mLayout, layout);
    // The expected messages are cleared before tear-down.
    mLog->clear();
}

// A pipeline object the device refused has a layout without sets: its
// binding commands and its dispatch or draw never reach a descriptor set.
// The first command is reported with the device's reason, the rest are
// skipped without a word.
TEST_F(BindingCommandsTest, CommandsOnAPipelineTheDeviceRefusedAreReportedOnceAndWriteNoSet) {
    // The device limits are saved and shrunk so that both pipelines are refused, then restored
    // before any ASSERT, so an early return cannot leave the device with the reduced limits.
    const VkPhysicalDeviceLimits limits = mDevice->mVkLimits;
    mDevice->mVkLimits.maxPerStageDescriptorStorageBuffers = 0;
    // The compute shader uses three sets, more than two; the fragment shader binds a storage
    // buffer, more than zero.
    mDevice->mVkLimits.maxBoundDescriptorSets = 2;
    ComputeShader* compute = create_compute_shader(mDevice, shader(test::kTestShaderReflectionCases));
    GraphicsPipelineDesc desc;
    desc.colorFormats[0] = EFormat::RGBA8_UNORM;
    GraphicsPipeline* graphics =
        create_graphics_pipeline(mDevice, &desc, shader(test::kTestShaderTriangleVertex), shader(test::kTestShaderTriangleFragment));
    mDevice->mVkLimits = limits;
    ASSERT_NE(compute, nullptr);
    ASSERT_NE(graphics, nullptr);
    // The pipelines are still created; their refusal is kept as a text that later commands report.
    EXPECT_STREQ(get_pipeline_refusal(compute), "The pipeline reflection_cases.comp uses 3 descriptor sets, more than the device binds (2)");
    ASSERT_NE(get_pipeline_refusal(graphics), nullptr);
    // rfind with position 0 is a starts-with test: the refusal text may go on after this prefix.
    EXPECT_EQ(std::string(get_pipeline_refusal(graphics)).rfind("The pipeline triangle.frag binds 1 storage buffers, more than the device "
                                                                "allows a stage (0)",
                                                                0),
              0u);
    // Creating a refused pipeline logs no assertion by itself; the report waits for the first
    // command on it.
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    mLog->clear();

    const uint8_t block[64] = {};
    const VkImageLayout layout = mTexture->mLayout;
    GraphicsBuffer* buffer = make_storage_buffer(256);
    // The second round shows that only the first command on each pipeline is reported, which makes
    // two assertions for the whole loop.
    for (uint32_t round = 0; round < 2; ++round) {
        cmdb_set_compute_shader_cbuffer(mCommands, compute, "_GlobalCB", mConstants);
        cmdb_set_compute_shader_texture(mCommands, compute, "_OutputImage", mTexture);
        cmdb_set_compute_shader_bindless_textures(mCommands, compute, "_BindlessTextures", &mTexture, 1);
        cmdb_set_compute_shader_buffer(mCommands, compute, "_EntityBuffer", buffer);
        cmdb_set_compute_shader_push_constants(mCommands, compute, block, sizeof block);
        cmdb_dispatch(mCommands, compute, 1, 1, 1, true);
        cmdb_set_graphics_pipeline_cbuffer(mCommands, graphics, "_DrawCB", mConstants);
        cmdb_set_graphics_pipeline_buffer(mCommands, graphics, "_VertexBuffer", buffer, 0);
        cmdb_draw(mCommands, graphics, 1, 1, EPrimitiveTopology::Triangles, 0);
    }
    EXPECT_EQ(mLog->assertion_count(), 2u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("Assertion failed"), 0u) << mLog->dump();
    EXPECT_EQ(mLog->count("Vulkan API: cmdb_set_compute_shader_cbuffer on a pipeline that was not created (The pipeline "
                          "reflection_cases.comp uses 3 descriptor sets, more than the device binds (2)); it and every later command "
                          "on that pipeline are skipped."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count_containing("cmdb_set_graphics_pipeline_cbuffer on a pipeline that was not created (The pipeline triangle.frag"),
              1u)
        << mLog->dump();
    // No ring cursor was created for either pipeline, so no descriptor set was taken.
    EXPECT_TRUE(compute->mRing.mCursors.empty());
    EXPECT_TRUE(graphics->mRing.mCursors.empty());
    EXPECT_EQ(mTexture->mLayout, layout);
    mLog->clear();
    destroy_graphics_pipeline(graphics);
    destroy_compute_shader(compute);
}

}  // namespace
}  // namespace vorn
