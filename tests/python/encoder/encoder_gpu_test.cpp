#include "tests/python/encoder/encoder_gpu_test.h"

namespace vorn::test {

GraphicsBuffer* EncoderGpuTest::make_device_buffer(const std::vector<uint8_t>& data, uint64_t size) {
    GraphicsBuffer* buffer = create_buffer(mDevice, size, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "device");
    GraphicsBuffer* upload = make_upload_buffer(data.data(), data.size());
    if (buffer == nullptr || upload == nullptr) return buffer;
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer(mGraphicsCommands, upload, 0, buffer, 0, data.size());
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);
    destroy_buffer(upload);
    return buffer;
}

Texture* EncoderGpuTest::make_rgba_texture(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = rgb[i * 3 + c];
    const float4 clear = {0.0f, 0.0f, 0.0f, 1.0f};
    Texture* texture = create_texture(mDevice, ETextureType::Texture2D, width, height, 1, 1, false, EFormat::RGBA8_UNORM, &clear, "rgba");
    GraphicsBuffer* upload = make_upload_buffer(rgba.data(), rgba.size());
    if (texture == nullptr || upload == nullptr) return texture;
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer_to_texture(mGraphicsCommands, upload, 0, texture, 0, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);
    destroy_buffer(upload);
    return texture;
}

std::vector<uint8_t> EncoderGpuTest::read_device_buffer(GraphicsBuffer* buffer, uint64_t size) {
    GraphicsBuffer* readback = create_buffer(mDevice, size, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
    if (readback == nullptr) return {};
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer(mGraphicsCommands, buffer, 0, readback, 0, size);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);
    std::vector<uint8_t> bytes = read_buffer(readback, size);
    destroy_buffer(readback);
    return bytes;
}

}  // namespace vorn::test
