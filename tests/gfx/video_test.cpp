#include "tests/gfx/video_test.h"

#include <cstdlib>
#include <string>

namespace vorn::test {

namespace {

// The validation layer (placed by the environment, see gpu_test.cpp) hands
// the engine the driver's own handles, not wrapped ones (as newer releases do
// by default), so that the emulation's records name the objects the engine
// holds. Read when the first instance is made.
class UnwrappedHandles : public ::testing::Environment {
public:
    void SetUp() override {
        const char* disables = std::getenv("VK_LAYER_DISABLES");
        std::string disabled = disables != nullptr ? disables : "";
        if (disabled.find(kUnwrappedHandles) == std::string::npos) {
            disabled += (disabled.empty() ? "" : ",") + std::string(kUnwrappedHandles);
            setenv("VK_LAYER_DISABLES", disabled.c_str(), 1);
        }
    }

private:
    static constexpr const char* kUnwrappedHandles = "VK_VALIDATION_FEATURE_DISABLE_UNIQUE_HANDLES_EXT";
};

[[maybe_unused]] ::testing::Environment* const gUnwrappedHandles = ::testing::AddGlobalTestEnvironment(new UnwrappedHandles);

}  // namespace

void VideoTest::SetUp() {
    // The driver's shape is read when the device is made.
    ASSERT_TRUE(mEmulation.loaded()) << VORN_VULKAN_LAYER_LIBRARY;
    mEmulation.set_controls(mEmulationControls);
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    mEmulation.clear_logs();
    ASSERT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::VideoEncode)) << mLog->dump();
    mVideoQueue = get_queue(mDevice, ECommandBufferType::VideoEncode, 0);
    ASSERT_NE(mVideoQueue, nullptr);
    mGraphicsCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    mVideoCommands = create_command_buffer(mDevice, ECommandBufferType::VideoEncode);
    ASSERT_NE(mGraphicsCommands, nullptr);
    ASSERT_NE(mVideoCommands, nullptr);
}

void VideoTest::TearDown() {
    if (mVideoCommands != nullptr) destroy_command_buffer(mVideoCommands);
    if (mGraphicsCommands != nullptr) destroy_command_buffer(mGraphicsCommands);
    GpuTest::TearDown();
    // Everything the emulation made for the device went with it, and nothing
    // was recorded against the video extensions' rules.
    if (mEmulation.loaded()) {
        mEmulation.expect_nothing_live();
        EXPECT_EQ(mEmulation.stats().usageErrors, 0u);
        mEmulation.set_controls(0);
    }
}

VideoTest::Encoder VideoTest::make_encoder(uint32_t width, uint32_t height, uint32_t bitrate, uint32_t gopSize,
                                           uint64_t bitstreamBytes) {
    Encoder encoder;
    encoder.width = width;
    encoder.height = height;
    encoder.session = create_video_session(mDevice, width, height, bitrate, 30, gopSize);
    EXPECT_NE(encoder.session, nullptr) << mLog->dump();
    const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
    encoder.input = create_texture(mDevice, ETextureType::Texture2D, width, height, 1, 1, false, EFormat::NV12, &clear, "EncodeInTex");
    const uint64_t pictureBytes = uint64_t(width) * height * 3 / 2;
    if (bitstreamBytes == 0) bitstreamBytes = pictureBytes;
    encoder.upload = create_buffer(mDevice, pictureBytes, 1, EBufferUsage::Upload, EBufferFlags::None, "upload");
    encoder.bitstream = create_buffer(mDevice, bitstreamBytes, 1, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream, "bitstream");
    encoder.readback = create_buffer(mDevice, bitstreamBytes, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
    return encoder;
}

void VideoTest::destroy(Encoder& encoder) {
    if (encoder.session != nullptr) destroy_video_session(encoder.session);
    if (encoder.input != nullptr) destroy_texture(encoder.input);
    for (GraphicsBuffer* buffer : {encoder.upload, encoder.bitstream, encoder.readback})
        if (buffer != nullptr) destroy_buffer(buffer);
    // What was encoded stays for the test to look at.
    encoder.session = nullptr;
    encoder.input = nullptr;
    encoder.upload = encoder.bitstream = encoder.readback = nullptr;
}

uint32_t VideoTest::encode(Encoder& encoder, const std::vector<uint8_t>& nv12) {
    set_buffer_data(encoder.upload, nv12.data(), nv12.size(), 0);
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer_to_texture(mGraphicsCommands, encoder.upload, 0, encoder.input, 0, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);

    const bool idr = is_next_video_frame_idr(encoder.session);
    // The coded bytes are read back on the video queue where its family runs
    // copies, else on the graphics queue once the encode is done.
    const bool copyOnVideoQueue = has_device_capabilities(mDevice, EDeviceCapability::VideoEncodeTransfer);
    cmdb_reset(mVideoCommands);
    cmdb_encode_video_frame(mVideoCommands, encoder.session, encoder.input, encoder.bitstream);
    if (copyOnVideoQueue) {
        cmdb_buffer_barrier(mVideoCommands, encoder.bitstream);
        cmdb_copy_buffer(mVideoCommands, encoder.bitstream, 0, encoder.readback, 0, UINT64_MAX);
    }
    cmdb_close(mVideoCommands);
    submit_command_buffer(mVideoQueue, mVideoCommands);
    wait_for_queue(mVideoQueue);
    if (!copyOnVideoQueue) {
        cmdb_reset(mGraphicsCommands);
        cmdb_copy_buffer(mGraphicsCommands, encoder.bitstream, 0, encoder.readback, 0, UINT64_MAX);
        cmdb_close(mGraphicsCommands);
        submit_and_wait(mGraphicsCommands);
    }

    const uint32_t bytes = get_video_encode_stats(encoder.session);
    encoder.frameBytes.push_back(bytes);
    if (bytes == 0) return 0;
    if (idr) {
        uint32_t length = 0;
        const uint8_t* parameters = get_video_session_parameters(encoder.session, &length);
        encoder.stream.insert(encoder.stream.end(), parameters, parameters + length);
    }
    const std::vector<uint8_t> coded = read_buffer(encoder.readback, bytes);
    encoder.stream.insert(encoder.stream.end(), coded.begin(), coded.end());
    return bytes;
}

}  // namespace vorn::test
