#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

constexpr uint32_t kSize = 64;
constexpr uint32_t kRed = 0xFF0000FFu;    // RGBA8 bytes 255, 0, 0, 255 read as a little-endian word
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlack = 0xFF000000u;

// Near: the lower-left half of the target (x + y < 0 in clip space), red.
// Far: a triangle over the whole target, green.
constexpr gpu::TestVertex kNear[] = {
    {{-1, -1, 0.5f, 1}, {1, 0, 0, 1}}, {{1, -1, 0.5f, 1}, {1, 0, 0, 1}}, {{-1, 1, 0.5f, 1}, {1, 0, 0, 1}}};
constexpr gpu::TestVertex kFar[] = {
    {{-1, -1, 0.8f, 1}, {0, 1, 0, 1}}, {{3, -1, 0.8f, 1}, {0, 1, 0, 1}}, {{-1, 3, 0.8f, 1}, {0, 1, 0, 1}}};

class GraphicsPipelineTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        mColor = create_render_texture(mDevice, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count1, false,
                                       EFormat::RGBA8_UNORM, nullptr, "colour");
        mDepth = create_render_texture(mDevice, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count1, false,
                                       EFormat::D32_Float, nullptr, "depth");
        ASSERT_NE(mColor, nullptr);
        ASSERT_NE(mDepth, nullptr);
        mNear = vertices(kNear, sizeof(kNear));
        mFar = vertices(kFar, sizeof(kFar));
        mDraw = create_constant_buffer(mDevice, sizeof(gpu::DrawParams), EConstantBufferType::HostVisible);
        gpu::DrawParams params = {{0, 0, 0, 0}, {1, 1, 1, 1}};
        set_constant_buffer_data(mDraw, &params, sizeof(params));
    }
    void TearDown() override {
        if (mPipeline != nullptr) destroy_graphics_pipeline(mPipeline);
        if (mDraw != nullptr) destroy_constant_buffer(mDraw);
        if (mColor != nullptr) destroy_render_texture(mColor);
        if (mDepth != nullptr) destroy_render_texture(mDepth);
        PipelineTest::TearDown();
    }

    GraphicsBuffer* vertices(const void* data, uint64_t size) {
        GraphicsBuffer* buffer = make_storage_buffer(size);
        GraphicsBuffer* staging = make_upload_buffer(data, size);
        begin();
        cmdb_copy_buffer(mCommands, staging, 0, buffer, 0, size);
        finish();
        destroy_buffer(staging);
        return buffer;
    }

    void make_pipeline(bool depthTest) {
        GraphicsPipelineDesc desc;
        desc.colorFormats[0] = EFormat::RGBA8_UNORM;
        desc.depthFormat = EFormat::D32_Float;
        desc.depthTest = depthTest;
        desc.depthCompare = EDepthTest::Less;
        desc.cullMode = 0;
        mPipeline = create_graphics_pipeline(mDevice, &desc, shader(test::kTestShaderTriangleVertex),
                                             shader(test::kTestShaderTriangleFragment));
        ASSERT_NE(mPipeline, nullptr);
        ASSERT_NE(mPipeline->mPipeline, VkPipeline(VK_NULL_HANDLE));
    }

    void clear_targets() {
        float4 black = {0, 0, 0, 1};
        cmdb_clear_render_texture(mCommands, mColor, &black);
        cmdb_clear_render_texture_depth(mCommands, mDepth, 1.0f);
        cmdb_set_render_targets_2(mCommands, mColor, mDepth);
    }

    void draw(GraphicsBuffer* vertexBuffer) {
        cmdb_set_graphics_pipeline_cbuffer(mCommands, mPipeline, "_DrawCB", mDraw);
        cmdb_set_graphics_pipeline_buffer(mCommands, mPipeline, "_VertexBuffer", vertexBuffer, 0);
        cmdb_draw(mCommands, mPipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
    }

    std::vector<uint32_t> pixels() {
        GraphicsBuffer* readback =
            create_buffer(mDevice, kSize * kSize * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "pixels");
        begin();
        cmdb_copy_texture_to_buffer(mCommands, mColor, 0, 0, readback, 0);
        finish();
        std::vector<uint8_t> bytes = read_buffer(readback, kSize * kSize * 4);
        destroy_buffer(readback);
        std::vector<uint32_t> words(kSize * kSize);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }

    static bool in_near(uint32_t x, uint32_t y) {
        float cx = -1.0f + (2.0f * x + 1.0f) / kSize;
        float cy = -1.0f + (2.0f * y + 1.0f) / kSize;
        return cx + cy < -0.05f;
    }
    static bool in_far_only(uint32_t x, uint32_t y) {
        float cx = -1.0f + (2.0f * x + 1.0f) / kSize;
        float cy = -1.0f + (2.0f * y + 1.0f) / kSize;
        return cx + cy > 0.05f;
    }

    RenderTexture* mColor = nullptr;
    RenderTexture* mDepth = nullptr;
    GraphicsBuffer* mNear = nullptr;
    GraphicsBuffer* mFar = nullptr;
    ConstantBuffer* mDraw = nullptr;
    GraphicsPipeline* mPipeline = nullptr;
};

TEST_F(GraphicsPipelineTest, DepthTestKeepsTheNearerTriangle) {
    make_pipeline(true);
    // Both stages declare "_DrawCB": one binding.
    EXPECT_EQ(mPipeline->mBindings.size(), 2u);
    begin();
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    draw(mNear);
    // Rendering instances are not ordered by themselves: the next draw's depth
    // test and colour load wait for this draw's attachment writes.
    ASSERT_EQ(mCommands->mPendingMemoryBarriers.size(), 1u);
    const VkMemoryBarrier2& barrier = mCommands->mPendingMemoryBarriers[0];
    EXPECT_NE(barrier.srcAccessMask & VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, 0u);
    EXPECT_NE(barrier.srcStageMask & VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT, 0u);
    EXPECT_NE(barrier.dstStageMask & VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT, 0u);
    EXPECT_NE(barrier.dstAccessMask & VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT, 0u);
    draw(mFar);
    EXPECT_EQ(ring_index(mPipeline->mRing), 2u);
    EXPECT_EQ(mPipeline->mRing.mGroups.size(), 2u);
    finish();

    std::vector<uint32_t> image = pixels();
    uint32_t nearCount = 0, farCount = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            uint32_t pixel = image[y * kSize + x];
            if (in_near(x, y)) {
                ASSERT_EQ(pixel, kRed) << x << "," << y;
                ++nearCount;
            } else if (in_far_only(x, y)) {
                ASSERT_EQ(pixel, kGreen) << x << "," << y;
                ++farCount;
            }
        }
    }
    EXPECT_GT(nearCount, 1000u);
    EXPECT_GT(farCount, 1000u);
}

// A device whose features leave the polygon mode and the sample count to the
// pipeline: pipelines declare neither as dynamic, a draw into a 4-sample
// target binds a variant of the pipeline made for 4 samples, and a draw that
// asks for lines is filled, said once.
TEST_F(GraphicsPipelineTest, WithoutDynamicPolygonModeAndSamplesPipelinesCarryTheirOwn) {
    mDevice->mDynamicPolygonMode = false;
    mDevice->mDynamicRasterizationSamples = false;
    make_pipeline(false);
    RenderTexture* multisampled = create_render_texture(mDevice, ETextureType::Texture2D, kSize, kSize, 1, 1, ESampleCount::Count4, false,
                                                        EFormat::RGBA8_UNORM, nullptr, "multisampled");
    ASSERT_NE(multisampled, nullptr);
    const float4 black = {0, 0, 0, 1};
    begin();
    cmdb_clear_render_texture(mCommands, multisampled, &black);
    cmdb_set_render_targets_1(mCommands, multisampled);
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    draw(mNear);
    cmdb_resolve_render_texture(mCommands, multisampled, mColor, EResolveMode::Average);
    finish();
    EXPECT_NE(mPipeline->mSampleVariants[2], VkPipeline(VK_NULL_HANDLE));
    EXPECT_EQ(mPipeline->mSampleVariants[1], VkPipeline(VK_NULL_HANDLE));
    std::vector<uint32_t> image = pixels();
    uint32_t red = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            if (in_near(x, y)) red += image[y * kSize + x] == kRed ? 1 : 0;
    EXPECT_GT(red, 1000u);

    // Single-sampled, with lines asked for twice: filled, reported once.
    begin();
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    for (int i = 0; i < 2; ++i) {
        cmdb_set_graphics_pipeline_cbuffer(mCommands, mPipeline, "_DrawCB", mDraw);
        cmdb_set_graphics_pipeline_buffer(mCommands, mPipeline, "_VertexBuffer", mNear, 0);
        cmdb_draw(mCommands, mPipeline, 1, 1, EPrimitiveTopology::Triangles, 1);
    }
    finish();
    EXPECT_EQ(mLog->count("The device sets no polygon mode per draw: polygons are filled."), 1u) << mLog->dump();
    image = pixels();
    EXPECT_EQ(image[10 * kSize + 10], kRed) << "inside the triangle, away from its edges";
    mLog->clear();
    destroy_render_texture(multisampled);
}

// A fragment shader's image writes reach a compute shader that reads the
// image after the texture barrier.
TEST_F(GraphicsPipelineTest, FragmentShaderImageWritesAreSeenAfterTheTextureBarrier) {
    GraphicsPipelineDesc desc;
    desc.colorFormats[0] = EFormat::RGBA8_UNORM;
    desc.cullMode = 0;
    mPipeline = create_graphics_pipeline(mDevice, &desc, shader(test::kTestShaderTriangleVertex), shader_file("mark_image.frag"));
    ComputeShader* copy = create_compute_shader(mDevice, shader_file("copy_image.comp"));
    Texture* marks = create_texture(mDevice, ETextureType::Texture2D, kSize, kSize, 1, 1, true, EFormat::R32_UINT, nullptr, "marks");
    GraphicsBuffer* copied = make_storage_buffer(kSize * kSize * 4);
    ASSERT_NE(mPipeline->mPipeline, VkPipeline(VK_NULL_HANDLE));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(marks, nullptr);

    begin();
    cmdb_set_render_targets_1(mCommands, mColor);
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    cmdb_set_graphics_pipeline_texture(mCommands, mPipeline, "_MarkImage", marks);
    draw(mFar);
    cmdb_texture_barrier(mCommands, marks);
    cmdb_set_compute_shader_texture(mCommands, copy, "_SourceImage", marks);
    cmdb_set_compute_shader_buffer(mCommands, copy, "_OutputBuffer", copied);
    cmdb_dispatch(mCommands, copy, kSize / 8, kSize / 8, 1, true);
    cmdb_buffer_barrier(mCommands, copied);
    finish();

    std::vector<uint32_t> values = read_back_as<uint32_t>(copied, kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) ASSERT_EQ(values[y * kSize + x], 1 + x + 1000 * y) << x << "," << y;
    destroy_compute_shader(copy);
    destroy_texture(marks);
}

TEST_F(GraphicsPipelineTest, WithoutTheDepthTestTheLaterTriangleWins) {
    make_pipeline(false);
    begin();
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    draw(mNear);
    draw(mFar);
    finish();
    std::vector<uint32_t> image = pixels();
    for (uint32_t i = 0; i < kSize * kSize; ++i) ASSERT_EQ(image[i], kGreen) << i;
}

TEST_F(GraphicsPipelineTest, ARecordingAfterResetSetsTheViewportItDrawsWith) {
    make_pipeline(true);
    begin();
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize / 2, kSize);
    draw(mFar);
    finish();

    // The next recording sets no viewport: the kept rectangle (the left half)
    // is recorded again for its draw.
    begin();
    EXPECT_NE(mCommands->mViewportEpoch, mCommands->mEpoch);
    clear_targets();
    draw(mFar);
    EXPECT_EQ(mCommands->mViewportEpoch, mCommands->mEpoch);
    finish();
    std::vector<uint32_t> image = pixels();
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) ASSERT_EQ(image[y * kSize + x], x < kSize / 2 ? kGreen : kBlack) << x << "," << y;
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

TEST_F(GraphicsPipelineTest, IndirectDrawTakesItsCountsFromTheBuffer) {
    make_pipeline(false);
    // One triangle: vertex count 3, instance count 1, first vertex and instance 0.
    const uint32_t counts[4] = {3, 1, 0, 0};
    GraphicsBuffer* arguments = make_storage_buffer(sizeof(counts), EBufferFlags::IndirectArguments);
    GraphicsBuffer* upload = make_upload_buffer(counts, sizeof(counts));
    begin();
    cmdb_copy_buffer(mCommands, upload, 0, arguments, 0, sizeof(counts));
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    cmdb_set_graphics_pipeline_cbuffer(mCommands, mPipeline, "_DrawCB", mDraw);
    cmdb_set_graphics_pipeline_buffer(mCommands, mPipeline, "_VertexBuffer", mFar, 0);
    cmdb_draw_indirect(mCommands, mPipeline, arguments, 0, EPrimitiveTopology::Triangles, 0);
    EXPECT_EQ(ring_index(mPipeline->mRing), 1u);
    finish();
    destroy_buffer(upload);
    std::vector<uint32_t> image = pixels();
    for (uint32_t i = 0; i < kSize * kSize; ++i) ASSERT_EQ(image[i], kGreen) << i;
}

TEST_F(GraphicsPipelineTest, DrawsWithoutTargetsOrWithAnUnknownTopology) {
    make_pipeline(true);
    begin();
    // No target bound: reported, nothing recorded, the ring stays.
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    draw(mFar);
    EXPECT_EQ(mLog->count("Vulkan API: The API expects at least one render target."), 1u);
    EXPECT_EQ(ring_index(mPipeline->mRing), 0u);
    // An unknown topology draws nothing but still moves the ring on.
    clear_targets();
    cmdb_set_graphics_pipeline_cbuffer(mCommands, mPipeline, "_DrawCB", mDraw);
    cmdb_set_graphics_pipeline_buffer(mCommands, mPipeline, "_VertexBuffer", mFar, 0);
    cmdb_draw(mCommands, mPipeline, 1, 1, EPrimitiveTopology(3), 0);
    EXPECT_EQ(ring_index(mPipeline->mRing), 1u);
    finish();
    std::vector<uint32_t> image = pixels();
    for (uint32_t i = 0; i < kSize * kSize; ++i) ASSERT_EQ(image[i], kBlack) << i;
}

TEST_F(GraphicsPipelineTest, APipelineThatFailedIsReportedAndNeverDrawn) {
    Allocator* allocator = memory_globals::get_system_allocator();
    ShaderSource empty(allocator);
    GraphicsPipelineDesc desc;
    desc.colorFormats[0] = EFormat::RGBA8_UNORM;
    GraphicsPipeline* broken = create_graphics_pipeline(mDevice, &desc, shader(test::kTestShaderTriangleVertex), &empty);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->mPipeline, VkPipeline(VK_NULL_HANDLE));
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create shader module."), 1u);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create the graphics pipeline."), 1u);
    begin();
    clear_targets();
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    cmdb_draw(mCommands, broken, 1, 1, EPrimitiveTopology::Triangles, 0);
    EXPECT_EQ(mLog->count("Vulkan API: The graphics pipeline was not created; the draw is skipped."), 1u);
    EXPECT_EQ(ring_index(broken->mRing), 0u);
    finish();
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), 1u);
    destroy_graphics_pipeline(broken);
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), 0u);
}

TEST_F(GraphicsPipelineTest, DefaultsOfTheDescAndAPipelineWithoutBindings) {
    GraphicsPipelineDesc desc;
    EXPECT_EQ(desc.colorTargetCount, 1u);
    EXPECT_EQ(desc.colorFormats[0], EFormat::RGBA16_Float);
    EXPECT_EQ(desc.colorFormats[1], EFormat(0));
    EXPECT_EQ(desc.depthFormat, EFormat::D32_Float_S8_UINT);
    EXPECT_EQ(desc.depthCompare, EDepthTest::Always);
    EXPECT_TRUE(desc.depthWrite);
    EXPECT_EQ(desc.stencilCompareMask, 255);
    EXPECT_EQ(desc.colorSourceFactor, EBlendFactor::One);
    EXPECT_EQ(desc.cullMode, 2u);
    EXPECT_EQ(desc.topology, EPrimitiveTopology::Triangles);
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), 0u);
    make_pipeline(true);
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), 1u);
    EXPECT_EQ(mPipeline->mRing.mGroups.size(), 1u);
}

TEST_F(GraphicsPipelineTest, CopiesBetweenBuffersAndTexturesRoundTrip) {
    // Four mips of a 16 x 8 texture, each texel holding its mip and index.
    Texture* texture = create_texture(mDevice, ETextureType::Texture2D, 16, 8, 1, 4, false, EFormat::RGBA8_UNORM, nullptr, "mips");
    ASSERT_NE(texture, nullptr);
    std::vector<uint32_t> texels;
    std::vector<uint64_t> offsets;
    for (uint32_t mip = 0; mip < 4; ++mip) {
        offsets.push_back(texels.size() * 4);
        uint32_t w = std::max(1u, 16u >> mip), h = std::max(1u, 8u >> mip);
        for (uint32_t i = 0; i < w * h; ++i) texels.push_back(mip << 24 | i);
    }
    GraphicsBuffer* upload = make_upload_buffer(texels.data(), texels.size() * 4);
    GraphicsBuffer* readback = create_buffer(mDevice, 16 * 8 * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    begin();
    cmdb_copy_buffer_to_texture_all_mips(mCommands, upload, 0, texture);
    EXPECT_EQ(texture->mLayout, VK_IMAGE_LAYOUT_GENERAL);
    cmdb_copy_texture_to_buffer(mCommands, texture, 0, 2, readback, 0);
    finish();
    std::vector<uint8_t> bytes = read_buffer(readback, 4 * 2 * 4);
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + 4 * i, 4);
        EXPECT_EQ(word, 2u << 24 | i);
    }

    // Mip 1 alone, then a region of mip 0 with a row length.
    begin();
    cmdb_copy_buffer_to_texture_mip(mCommands, upload, offsets[1] + 4, texture, 1);
    int2 offset = {4, 2};
    uint2 size = {3, 2};
    cmdb_copy_texture_region_to_buffer(mCommands, texture, 0, &offset, &size, readback, 0, 8);
    cmdb_copy_texture_to_buffer(mCommands, texture, 0, 1, readback, 256);
    finish();
    bytes = read_buffer(readback, 16 * 8 * 4);
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t x = 0; x < 3; ++x) {
            uint32_t word;
            std::memcpy(&word, bytes.data() + 4 * (row * 8 + x), 4);
            EXPECT_EQ(word, (2 + row) * 16 + 4 + x);
        }
    }
    uint32_t first;
    std::memcpy(&first, bytes.data() + 256, 4);
    EXPECT_EQ(first, 1u << 24 | 1);  // mip 1 now starts one texel further into its upload

    destroy_buffer(readback);
    destroy_buffer(upload);
    destroy_texture(texture);
}

}  // namespace
}  // namespace vorn
