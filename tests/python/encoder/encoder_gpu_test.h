#pragma once
// Set-up of the encoder's engine tests: a device whose video encode the
// platform layer supplies (tests/gfx/video_test.h), under the validation
// layer, and ways to put bytes into and read them out of device-local
// buffers and textures through the graphics queue.

#include <cstdint>
#include <vector>

#include "tests/gfx/video_test.h"

namespace vorn::test {

class EncoderGpuTest : public VideoTest {
protected:
    // A device-local buffer of size bytes (at least the data's) holding the data.
    GraphicsBuffer* make_device_buffer(const std::vector<uint8_t>& data, uint64_t size);
    // A W x H RGBA8 texture holding packed RGB pixels, alpha 255.
    Texture* make_rgba_texture(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height);
    // The first size bytes of any buffer, copied out on the graphics queue.
    std::vector<uint8_t> read_device_buffer(GraphicsBuffer* buffer, uint64_t size);
};

}  // namespace vorn::test
