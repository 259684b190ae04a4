#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/arena_allocator.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/gpu_test.h"
#include "tests/gfx/recorded_commands.h"

namespace vorn {
namespace {

using test::GpuTest;

constexpr VkPipelineStageFlags2 kTop = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
constexpr VkPipelineStageFlags2 kBottom = VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT;
constexpr VkPipelineStageFlags2 kTransfer = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
constexpr VkPipelineStageFlags2 kAll = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
constexpr VkAccessFlags2 kTransferWrite = VK_ACCESS_2_TRANSFER_WRITE_BIT;
constexpr VkAccessFlags2 kMemoryReadWrite = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
constexpr VkAccessFlags2 kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;

class CommandBufferTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        mCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        ASSERT_NE(mCommands, nullptr);
        mTexture = create_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 2, true, EFormat::RGBA8_UNORM, nullptr, "tracked");
        ASSERT_NE(mTexture, nullptr);
    }
    void TearDown() override {
        if (mCommands != nullptr) destroy_command_buffer(mCommands);
        if (mTexture != nullptr) destroy_texture(mTexture);
        GpuTest::TearDown();
    }

    CommandBuffer* mCommands = nullptr;
    Texture* mTexture = nullptr;
};

TEST_F(CommandBufferTest, CreationGivesAPoolABufferAndReservedLists) {
    EXPECT_EQ(mCommands->mOwner, get_graphics_allocator());
    EXPECT_EQ(mCommands->mDevice, mDevice);
    EXPECT_EQ(mCommands->mType, ECommandBufferType::Graphics);
    EXPECT_NE(mCommands->mPool, VkCommandPool(VK_NULL_HANDLE));
    EXPECT_NE(mCommands->mCommandBuffer, VkCommandBuffer(VK_NULL_HANDLE));
    EXPECT_EQ(mCommands->mPendingMemoryBarriers.capacity(), 10u);
    EXPECT_EQ(mCommands->mPendingBufferBarriers.capacity(), 16u);
    EXPECT_EQ(mCommands->mPendingImageBarriers.capacity(), 32u);
    EXPECT_EQ(mCommands->mTrackedTextures.capacity(), 32u);
    EXPECT_EQ(mCommands->mEpoch, 0u);
    EXPECT_EQ(mCommands->mRenderTargetCount, 0u);
    EXPECT_FALSE(mCommands->mPresentRequested);
}

TEST_F(CommandBufferTest, TypesWithoutAQueueFamily) {
    // No video-encode family on this device: nothing could be recorded.
    EXPECT_EQ(create_command_buffer(mDevice, ECommandBufferType::VideoEncode), nullptr);
    EXPECT_EQ(mLog->count("VulkanAPI: The device has no queue family for this command buffer type."), 1u);
    // An unknown type is reported and recorded on family 0.
    CommandBuffer* unknown = create_command_buffer(mDevice, ECommandBufferType(9));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(mLog->count("VulkanAPI: Unsupported command buffer type."), 1u);
    EXPECT_NE(unknown->mCommandBuffer, VkCommandBuffer(VK_NULL_HANDLE));
    destroy_command_buffer(unknown);
}

TEST_F(CommandBufferTest, TransitionsOfOneTextureMergeIntoOneBarrier) {
    cmdb_reset(mCommands);
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(mTexture->mLayout, VK_IMAGE_LAYOUT_GENERAL);
    ASSERT_EQ(mCommands->mPendingImageBarriers.size(), 1u);
    ASSERT_EQ(mCommands->mTrackedTextures.size(), 1u);
    EXPECT_EQ(mCommands->mTrackedTextures[0], mTexture);
    EXPECT_EQ(mTexture->mPendingBarrier, 0u);
    const VkImageMemoryBarrier2& barrier = mCommands->mPendingImageBarriers[0];
    EXPECT_EQ(barrier.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(barrier.newLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(barrier.srcStageMask, kTop | kTransfer);
    EXPECT_EQ(barrier.srcAccessMask, kTransferWrite);
    EXPECT_EQ(barrier.dstStageMask, kTransfer | kAll);
    EXPECT_EQ(barrier.dstAccessMask, kTransferWrite | kMemoryReadWrite);
    EXPECT_EQ(barrier.image, mTexture->mImage);
    EXPECT_EQ(barrier.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(barrier.subresourceRange.levelCount, 2u);
    EXPECT_EQ(barrier.subresourceRange.layerCount, 1u);

    // Asking for the layout the texture already has adds nothing.
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(mCommands->mPendingImageBarriers.size(), 1u);
    EXPECT_EQ(mCommands->mPendingImageBarriers[0].dstAccessMask, kTransferWrite | kMemoryReadWrite);

    // A same-layout shader barrier joins the pending one. It waits for the
    // writes of every shader stage the device has, ray tracing included here.
    ASSERT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing));
    cmdb_texture_barrier(mCommands, mTexture);
    ASSERT_EQ(mCommands->mPendingImageBarriers.size(), 1u);
    constexpr VkPipelineStageFlags2 kShaders = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR;
    EXPECT_EQ(mCommands->mPendingImageBarriers[0].srcStageMask, kTop | kTransfer | kShaders);
    EXPECT_EQ(mCommands->mPendingImageBarriers[0].newLayout, VK_IMAGE_LAYOUT_GENERAL);

    // A second texture gets a barrier of its own.
    RenderTexture* target = create_render_texture(mDevice, ETextureType::Texture2D, 8, 8, 1, 1, ESampleCount::Count1, false,
                                                  EFormat::RGBA8_UNORM, nullptr, "target");
    ASSERT_NE(target, nullptr);
    vk_cmdb_transition_texture(mCommands, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(target->mPendingBarrier, 1u);
    EXPECT_EQ(mCommands->mPendingImageBarriers[1].dstStageMask, kTransfer);
    EXPECT_EQ(mCommands->mPendingImageBarriers[1].dstAccessMask, VkAccessFlags2(VK_ACCESS_2_TRANSFER_READ_BIT));

    cmdb_close(mCommands);
    EXPECT_TRUE(mCommands->mPendingImageBarriers.empty());
    EXPECT_TRUE(mCommands->mTrackedTextures.empty());
    EXPECT_EQ(mTexture->mPendingBarrier, kVkNoPendingBarrier);
    EXPECT_EQ(target->mPendingBarrier, kVkNoPendingBarrier);
    EXPECT_GE(mCommands->mPendingImageBarriers.capacity(), 32u);
    submit_and_wait(mCommands);
    destroy_render_texture(target);
}

TEST_F(CommandBufferTest, LayoutTablesGiveTheSourceAndDestinationScopes) {
    struct Case {
        VkImageLayout from, to;
        VkPipelineStageFlags2 srcStage;
        VkAccessFlags2 srcAccess;
        VkPipelineStageFlags2 dstStage;
        VkAccessFlags2 dstAccess;
    };
    // Depth/stencil attachments: the fragment tests (0x300), and the
    // colour-attachment stage and accesses (0x400; 0x80, 0x100) of a resolve.
    constexpr VkPipelineStageFlags2 kDepthStencil = 0x700;
    const Case cases[] = {
        {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kAll, kMemoryReadWrite, 0x400, 0x180},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0x400, 0x100, kTransfer, 0x800},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, kDepthStencil, 0x500, kAll, kMemoryReadWrite},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kDepthStencil, 0x500, kTransfer,
         0x800},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, kTransfer, kTransferWrite, kBottom, 0x8000},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, kAll, kMemoryReadWrite, kDepthStencil, 0x780},
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kTransfer, 0, kTransfer, kTransferWrite},
        // Video coding waits for the layout changes of the pictures it reads and writes.
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR, kTop, 0, VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR,
         VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR, kTop, 0, VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR,
         VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR},
    };
    for (const Case& c : cases) {
        Texture texture = {};
        texture.mLayout = c.from;
        texture.mPendingBarrier = kVkNoPendingBarrier;
        texture.mMipCount = 1;
        texture.mDepthOrLayers = 1;
        vk_cmdb_transition_texture(mCommands, &texture, c.to);
        ASSERT_EQ(mCommands->mPendingImageBarriers.size(), 1u);
        const VkImageMemoryBarrier2& barrier = mCommands->mPendingImageBarriers[0];
        EXPECT_EQ(barrier.srcStageMask, c.srcStage) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.srcAccessMask, c.srcAccess) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.dstStageMask, c.dstStage) << c.from << " -> " << c.to;
        EXPECT_EQ(barrier.dstAccessMask, c.dstAccess) << c.from << " -> " << c.to;
        vk_cmdb_reset_layout_tracking(mCommands);
    }
}

TEST_F(CommandBufferTest, MemoryBarriersMergeAndBufferBarriersAppend) {
    VkMemoryBarrier2 first = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    first.srcStageMask = kTransfer;
    first.srcAccessMask = kTransferWrite;
    first.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    first.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
    VkMemoryBarrier2 second = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    second.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    second.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
    second.dstStageMask = kAll;
    second.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
    vk_cmdb_add_memory_barrier(mCommands, first);
    vk_cmdb_add_memory_barrier(mCommands, second);
    ASSERT_EQ(mCommands->mPendingMemoryBarriers.size(), 1u);
    const VkMemoryBarrier2& merged = mCommands->mPendingMemoryBarriers[0];
    EXPECT_EQ(merged.sType, VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    EXPECT_EQ(merged.srcStageMask, kTransfer | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
    EXPECT_EQ(merged.srcAccessMask, kTransferWrite | VK_ACCESS_2_SHADER_WRITE_BIT);
    EXPECT_EQ(merged.dstStageMask, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | kAll);
    EXPECT_EQ(merged.dstAccessMask, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_MEMORY_READ_BIT);

    GraphicsBuffer* indirect = create_buffer(mDevice, 64, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments, "args");
    GraphicsBuffer* plain = create_buffer(mDevice, 64, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "plain");
    cmdb_buffer_barrier(mCommands, indirect);
    cmdb_buffer_barrier(mCommands, plain);
    cmdb_buffer_barrier(mCommands, plain);
    ASSERT_EQ(mCommands->mPendingBufferBarriers.size(), 3u);
    const VkBufferMemoryBarrier2& args = mCommands->mPendingBufferBarriers[0];
    EXPECT_EQ(args.buffer, indirect->mBuffer);
    EXPECT_EQ(args.srcStageMask, kAll);
    EXPECT_EQ(args.dstStageMask, kAll);
    // Shader reads and writes (0x60), transfers on both sides, indirect reads (0x1).
    const VkAccessFlags2 kTransfers = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
    EXPECT_EQ(args.srcAccessMask, kShaderReadWrite | VK_ACCESS_2_TRANSFER_WRITE_BIT);
    EXPECT_EQ(args.dstAccessMask, VkAccessFlags2(0x61) | kTransfers);
    EXPECT_EQ(args.offset, 0u);
    EXPECT_EQ(args.size, VK_WHOLE_SIZE);
    EXPECT_EQ(mCommands->mPendingBufferBarriers[1].dstAccessMask, kShaderReadWrite | kTransfers);

    // A bitstream buffer orders the encoder's write before a transfer read.
    GraphicsBuffer bitstream = {};
    bitstream.mFlags = EBufferFlags::VideoBitstream;
    cmdb_buffer_barrier(mCommands, &bitstream);
    EXPECT_EQ(mCommands->mPendingBufferBarriers[3].srcAccessMask, VkAccessFlags2(VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR));
    EXPECT_EQ(mCommands->mPendingBufferBarriers[3].dstAccessMask, VkAccessFlags2(VK_ACCESS_2_TRANSFER_READ_BIT));
    mCommands->mPendingBufferBarriers.resize(3);

    // Everything pending goes out in one barrier command.
    cmdb_reset(mCommands);
    vk_cmdb_add_memory_barrier(mCommands, first);
    cmdb_buffer_barrier(mCommands, plain);
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_GENERAL);
    vk_cmdb_flush_barriers(mCommands);
    EXPECT_TRUE(mCommands->mPendingMemoryBarriers.empty());
    EXPECT_TRUE(mCommands->mPendingBufferBarriers.empty());
    EXPECT_TRUE(mCommands->mPendingImageBarriers.empty());
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    destroy_buffer(indirect);
    destroy_buffer(plain);
}

TEST_F(CommandBufferTest, VideoCommandBuffersRestrictTheirStages) {
    // The record alone: the barrier bookkeeping needs no Vulkan objects. The
    // video family here runs transfers, so their accesses stay.
    const EDeviceCapability capabilities = mDevice->mCapabilities;
    mDevice->mCapabilities |= EDeviceCapability::VideoEncodeTransfer;
    CommandBuffer video(get_graphics_allocator(), mDevice, ECommandBufferType::VideoEncode);
    EXPECT_EQ(vk_cmdb_restrict_stages(&video, kTransfer), kAll);
    EXPECT_EQ(vk_cmdb_restrict_stages(&video, kTop | VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR),
              kTop | VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR);
    EXPECT_EQ(vk_cmdb_restrict_stages(mCommands, kTransfer), kTransfer);

    Texture picture = {};
    picture.mLayout = VK_IMAGE_LAYOUT_GENERAL;
    picture.mPendingBarrier = kVkNoPendingBarrier;
    picture.mMipCount = 1;
    picture.mDepthOrLayers = 1;
    vk_cmdb_transition_texture(&video, &picture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    Texture reference = picture;
    reference.mLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    reference.mPendingBarrier = kVkNoPendingBarrier;
    vk_cmdb_transition_texture(&video, &reference, VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR);
    ASSERT_EQ(video.mPendingImageBarriers.size(), 2u);
    EXPECT_EQ(video.mPendingImageBarriers[0].dstStageMask, kAll);
    EXPECT_EQ(video.mPendingImageBarriers[0].dstAccessMask, VkAccessFlags2(VK_ACCESS_2_TRANSFER_READ_BIT));
    EXPECT_EQ(video.mPendingImageBarriers[1].srcStageMask, kTop);
    EXPECT_EQ(video.mPendingImageBarriers[1].dstStageMask, VkPipelineStageFlags2(VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR));

    GraphicsBuffer bitstream = {};
    vk_cmdb_add_transfer_barrier(&video, &bitstream);
    EXPECT_EQ(video.mPendingBufferBarriers[0].srcStageMask, kAll);
    EXPECT_EQ(video.mPendingBufferBarriers[0].srcAccessMask, kTransferWrite);
    EXPECT_EQ(video.mPendingBufferBarriers[0].dstAccessMask, kMemoryReadWrite);
    vk_cmdb_reset_layout_tracking(&video);
    EXPECT_EQ(picture.mPendingBarrier, kVkNoPendingBarrier);

    // A video family without transfers (AMD's): a video command buffer claims
    // no transfer access, which its queue never performs; graphics ones keep theirs.
    mDevice->mCapabilities = capabilities & ~EDeviceCapability::VideoEncodeTransfer;
    EXPECT_EQ(vk_cmdb_restrict_access(&video, kTransferWrite | kMemoryReadWrite | VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR),
              kMemoryReadWrite | VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR);
    EXPECT_EQ(vk_cmdb_restrict_access(mCommands, kTransferWrite), kTransferWrite);
    vk_cmdb_add_transfer_barrier(&video, &bitstream);
    EXPECT_EQ(video.mPendingBufferBarriers[0].srcAccessMask, VkAccessFlags2(0));
    EXPECT_EQ(video.mPendingBufferBarriers[0].dstAccessMask, kMemoryReadWrite);
    vk_cmdb_reset_layout_tracking(&video);
    mDevice->mCapabilities = capabilities;
}

TEST_F(CommandBufferTest, ResetDropsUnflushedRequestsAndRestoresRealLayouts) {
    cmdb_reset(mCommands);
    mCommands->mViewport = {1, 2, 30, 40};
    mCommands->mRenderTargets[0] = mTexture;
    mCommands->mRenderTargetCount = 1;
    mCommands->mPresentRequested = true;
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vk_cmdb_transition_texture(mCommands, mTexture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(mTexture->mLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);

    cmdb_reset(mCommands);
    EXPECT_EQ(mCommands->mEpoch, 2u);
    EXPECT_TRUE(mCommands->mPendingImageBarriers.empty());
    EXPECT_EQ(mTexture->mPendingBarrier, kVkNoPendingBarrier);
    // The requests never ran: the texture is still in the layout it really has.
    EXPECT_EQ(mTexture->mLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(mCommands->mRenderTargetCount, 0u);
    EXPECT_EQ(mCommands->mRenderTargets[0], nullptr);
    EXPECT_FALSE(mCommands->mPresentRequested);
    EXPECT_EQ(mCommands->mViewport.width, 30u);
    EXPECT_EQ(mCommands->mViewport.y, 2);

    // The next recording starts from the real layout; the validation layer
    // checks it at submission.
    std::vector<uint8_t> data(16 * 16 * 4);
    std::iota(data.begin(), data.end(), uint8_t(3));
    GraphicsBuffer* upload = make_upload_buffer(data.data(), data.size());
    GraphicsBuffer* readback = create_buffer(mDevice, data.size(), 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_copy_buffer_to_texture(mCommands, upload, 0, mTexture, 0, 0);
    cmdb_copy_texture_to_buffer(mCommands, mTexture, 0, 0, readback, 0);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    EXPECT_EQ(read_buffer(readback, data.size()), data);
    EXPECT_EQ(mTexture->mLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    destroy_buffer(upload);
    destroy_buffer(readback);
}

TEST_F(CommandBufferTest, BufferCopiesAreClampedToBothBuffers) {
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
    GraphicsBuffer* source = make_upload_buffer(data.data(), data.size());
    GraphicsBuffer* middle = create_buffer(mDevice, 1024, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "middle");
    GraphicsBuffer* readback = create_buffer(mDevice, 1024, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    cmdb_reset(mCommands);
    // An empty copy is not a Vulkan command: nothing is recorded or requested.
    cmdb_copy_buffer(mCommands, source, 0, middle, 0, 0);
    EXPECT_TRUE(mCommands->mPendingBufferBarriers.empty());
    cmdb_copy_buffer(mCommands, source, 0, middle, 0, ~0ull);
    ASSERT_EQ(mCommands->mPendingBufferBarriers.size(), 1u);
    EXPECT_EQ(mCommands->mPendingBufferBarriers[0].buffer, middle->mBuffer);
    EXPECT_EQ(mCommands->mPendingBufferBarriers[0].srcStageMask, kTransfer);
    EXPECT_EQ(mCommands->mPendingBufferBarriers[0].dstAccessMask, kMemoryReadWrite);
    cmdb_copy_buffer(mCommands, middle, 0, readback, 0, ~0ull);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    EXPECT_EQ(read_buffer(readback, 1024), std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    destroy_buffer(source);
    destroy_buffer(middle);
    destroy_buffer(readback);
}

// The fence a submission signals makes no device write visible to the host:
// the recording itself ends with the dependency that does, after everything.
TEST_F(CommandBufferTest, ARecordingEndsByMakingItsWritesVisibleToTheHost) {
    std::vector<uint8_t> data(256);
    std::iota(data.begin(), data.end(), uint8_t(9));
    GraphicsBuffer* upload = make_upload_buffer(data.data(), data.size());
    GraphicsBuffer* readback = create_buffer(mDevice, data.size(), 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    test::CommandRecorder recorder(mDevice);
    cmdb_reset(mCommands);
    cmdb_copy_buffer(mCommands, upload, 0, readback, 0, data.size());
    cmdb_close(mCommands);
    ASSERT_FALSE(recorder.commands().empty());
    const test::RecordedCommand* last = recorder.barrier_before(recorder.commands().size());
    ASSERT_NE(last, nullptr);
    std::vector<test::BarrierScope> scopes = last->scopes();
    EXPECT_TRUE(std::any_of(scopes.begin(), scopes.end(), [](const test::BarrierScope& scope) {
        return scope.waits_for(kTransfer, kTransferWrite) &&
               scope.makes_visible_to(VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    }));
    submit_and_wait(mCommands);
    EXPECT_EQ(read_buffer(readback, data.size()), data);
    destroy_buffer(upload);
    destroy_buffer(readback);
}

// Two command buffers recorded and reset alternately, frame after frame, as
// the renderer does: nothing is dropped, nothing grows and the driver's
// recording memory never exhausts the graphics arena.
TEST_F(CommandBufferTest, AlternatingRecordingsRunForHundredsOfFrames) {
    CommandBuffer* commands[2] = {mCommands, create_command_buffer(mDevice, ECommandBufferType::Graphics)};
    ASSERT_NE(commands[1], nullptr);
    std::vector<uint8_t> data(16 * 16 * 4);
    GraphicsBuffer* upload = create_buffer(mDevice, data.size(), 4, EBufferUsage::Upload, EBufferFlags::None, "upload");
    GraphicsBuffer* readback = create_buffer(mDevice, data.size(), 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    Texture* second = create_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "second");
    ASSERT_NE(second, nullptr);

    uint64_t steadyBytes = 0;
    constexpr uint32_t kFrames = 300;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        std::fill(data.begin(), data.end(), uint8_t(frame));
        set_buffer_data(upload, data.data(), data.size(), 0);
        CommandBuffer* current = commands[frame & 1];
        cmdb_reset(current);
        Texture* texture = (frame & 2) ? second : mTexture;
        cmdb_copy_buffer_to_texture(current, upload, 0, texture, 0, 0);
        cmdb_texture_barrier(current, texture);
        cmdb_copy_texture_to_buffer(current, texture, 0, 0, readback, 0);
        cmdb_buffer_barrier(current, readback);
        cmdb_close(current);
        submit_and_wait(current);
        ASSERT_EQ(read_buffer(readback, data.size()), data) << "frame " << frame;
        if (frame == 10) steadyBytes = memory_globals::get_allocated_bytes();
    }
    // The driver's own bookkeeping moves by a few hundred bytes from run to run
    // (other processes share its caches); a per-frame leak of even 64 bytes
    // would pass this bound after the 290 frames that follow.
    EXPECT_LE(memory_globals::get_allocated_bytes(), steadyBytes + 16 * 1024);
    EXPECT_EQ(mLog->count("Arena Allocator: Out of memory."), 0u);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();

    destroy_command_buffer(commands[1]);
    destroy_texture(second);
    destroy_buffer(upload);
    destroy_buffer(readback);
}

}  // namespace
}  // namespace vorn
