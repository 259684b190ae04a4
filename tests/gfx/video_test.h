#pragma once
// Set-up of the video-encode tests: a device whose video encode the platform
// layer supplies (the tests run with it enabled, the validation layer above
// it, and fail on any command the emulation finds against the rules),
// its video queue and command buffers, and an encoder driven the way the
// video encoder module drives one: upload on the graphics queue, encode and
// read back on the video queue, parameter sets ahead of every IDR picture.

#include <cstdint>
#include <vector>

#include "gfx/graphics_api.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/video_emulation.h"

namespace vorn::test {

class VideoTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Encoder {
        uint32_t width = 0;
        uint32_t height = 0;
        VideoSession* session = nullptr;
        Texture* input = nullptr;
        GraphicsBuffer* upload = nullptr;
        GraphicsBuffer* bitstream = nullptr;
        GraphicsBuffer* readback = nullptr;
        std::vector<uint8_t> stream;  // everything encoded so far
        std::vector<uint32_t> frameBytes;
    };
    // An encoder whose bitstream buffer holds bitstreamBytes (width × height ×
    // 3/2 when 0); the session must be created.
    Encoder make_encoder(uint32_t width, uint32_t height, uint32_t bitrate, uint32_t gopSize, uint64_t bitstreamBytes = 0);
    // Destroys what the encoder made; its stream stays.
    void destroy(Encoder& encoder);
    // Encodes one picture given as two-plane 4:2:0 bytes of the input's size;
    // returns the bytes get_video_encode_stats reported.
    uint32_t encode(Encoder& encoder, const std::vector<uint8_t>& nv12);

    VideoEmulation mEmulation{VORN_VULKAN_LAYER_LIBRARY};
    // The emulation's settings while the test runs (a driver's shape), set
    // before the device is made; fixtures change it in their constructor.
    uint32_t mEmulationControls = 0;
    CommandQueue* mVideoQueue = nullptr;
    CommandBuffer* mGraphicsCommands = nullptr;
    CommandBuffer* mVideoCommands = nullptr;
};

}  // namespace vorn::test
