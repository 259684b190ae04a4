// The readback component: whole frames, regions and packed regions in host
// memory after each frame, and regions that do not fit the viewport.

#include <cstring>

#include "gfx/graphics_api.h"
#include "renderer/readback_component.h"
#include "tests/renderer/engine_fixture.h"

namespace vorn {
namespace {

using test::camera_json;

// Fixture that starts the engine with the readback feature at 64 x 32. Its helpers fill and read
// the component's host buffer, so each test can see which bytes a frame's copy wrote.
class ReadbackComponentTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        ASSERT_TRUE(start(kFeatureReadback, 64, 32)) << mLog->dump();
        mReadback = mServer->readback_component();
        ASSERT_NE(mReadback, nullptr);
        // Colours that differ texel by texel: the debug view's triangle hash.
        load(R"({"instance_type": "primitive", "primitive_type": "sphere", "position": [0, 0, -3], "scale": [3, 3, 3]})",
             camera_json({0, 0, 0}, {}, 64, 32));
        // The debug triangle view gives neighbouring texels different colours, so a copy shifted
        // by a texel or a row would not match the colour target.
        renderer().settings().renderMode = uint32_t(ERenderMode::Debug);
        renderer().settings().debugView = uint32_t(EDebugView::Triangle);
    }
    // Writes one byte value over the whole mapped host buffer. Any byte still holding it after a
    // frame was not written by the copy. An assertion failure here returns from this helper only.
    void fill_host(uint8_t value) {
        void* mapped = map_buffer(mReadback->hostBuffer);
        ASSERT_NE(mapped, nullptr);
        std::memset(mapped, value, get_buffer_size(mReadback->hostBuffer));
        unmap_buffer(mReadback->hostBuffer);
    }
    // Takes a byte-for-byte snapshot of the host buffer. If mapping fails, the vector keeps its
    // zero-initialised bytes at the buffer's size.
    std::vector<uint8_t> host() {
        const uint64_t size = get_buffer_size(mReadback->hostBuffer);
        std::vector<uint8_t> bytes(size);
        const void* mapped = map_buffer(mReadback->hostBuffer);
        if (mapped != nullptr) std::memcpy(bytes.data(), mapped, size);
        unmap_buffer(mReadback->hostBuffer);
        return bytes;
    }
    // Zero width and height are the defaults for Whole mode, which ignores the region. The buffer
    // is filled with 0xCD before rendering so the tests can tell copied bytes from untouched ones.
    void render_with(EReadbackMode mode, uint32_t x = 0, uint32_t y = 0, uint32_t width = 0, uint32_t height = 0) {
        mReadback->mode = mode;
        mReadback->regionX = x;
        mReadback->regionY = y;
        mReadback->regionWidth = width;
        mReadback->regionHeight = height;
        fill_host(0xCD);
        ASSERT_TRUE(mServer->render_frame(0)) << mLog->dump();
    }

    ReadbackComponent* mReadback = nullptr;
};

TEST_F(ReadbackComponentTest, StartsWithWholeCopiesOfAnRgbaFrame) {
    EXPECT_EQ(mReadback->mode, EReadbackMode::Whole);
    EXPECT_EQ(renderer().color_format(), EFormat::RGBA8_SRGB);
    // 64 * 32 texels at 4 bytes each is 8192 bytes.
    EXPECT_EQ(get_buffer_size(mReadback->hostBuffer), 64u * 32 * 4);
    render_with(EReadbackMode::Whole);
    const std::vector<test::Rgba8> image = read_color_target();
    const std::vector<uint8_t> bytes = host();
    ASSERT_EQ(bytes.size(), image.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), image.data(), bytes.size()), 0);
    // Requires some lit content, so the byte comparison is not between two nearly empty frames.
    EXPECT_GT(lit_texels(image) + texel(image, 32, 16).g, 0u);
}

TEST_F(ReadbackComponentTest, RegionsCopyAndPackTheirTexels) {
    for (EReadbackMode mode : {EReadbackMode::Region, EReadbackMode::RegionPack}) {
        SCOPED_TRACE(int(mode));
        // Its right edge is the viewport's.
        render_with(mode, 40, 10, 24, 9);
        const std::vector<test::Rgba8> image = read_color_target();
        const std::vector<uint8_t> bytes = host();
        // Region keeps 4 bytes per texel and RegionPack 3, with rows tightly packed at 24 texels.
        // For example, packed texel (2, 1) starts at (24 + 2) * 3 = 78.
        const uint32_t stride = mode == EReadbackMode::Region ? 4 : 3;
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 24; ++x) {
                const test::Rgba8 t = texel(image, 40 + x, 10 + y);
                const uint8_t* b = &bytes[(y * 24 + x) * stride];
                ASSERT_EQ(b[0], t.r) << x << ", " << y;
                ASSERT_EQ(b[1], t.g) << x << ", " << y;
                ASSERT_EQ(b[2], t.b) << x << ", " << y;
            }
        // A copy ends with the region; a pack brings the whole packing buffer.
        if (mode == EReadbackMode::Region) {
            // The region's copy ends at 24 * 9 * 4 = 864 bytes, so byte 864 still holds the fill.
            EXPECT_EQ(bytes[24 * 9 * stride], 0xCD);
        }
    }
    EXPECT_EQ(mLog->count("Readback component: Readback region exceeds viewport size."), 0u);
}

// 41 + 24 = 65 > 64 and 24 + 9 = 33 > 32. 0xFFFFFFF0 + 0x20 gives 0x10 in 32-bit arithmetic, and
// 0xFFFFFFFF + 2 gives 1. Both sums would look in range if added in 32 bits.
TEST_F(ReadbackComponentTest, RegionsOutsideTheViewportAreReportedAndNotCopied) {
    const struct {
        const char* name;
        uint32_t x, y, width, height;
    } cases[] = {
        {"one texel past the right edge", 41, 10, 24, 9},
        {"one row past the bottom", 0, 24, 8, 9},
        {"a width that wraps past 2^32", 0xFFFFFFF0u, 0, 0x20, 4},
        {"a height that wraps past 2^32", 0, 0xFFFFFFFFu, 4, 2},
    };
    for (EReadbackMode mode : {EReadbackMode::Region, EReadbackMode::RegionPack}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == EReadbackMode::Region ? " (copy)" : " (pack)"));
            // Clearing the log for each case makes the count of one belong to this case alone.
            mLog->clear();
            render_with(mode, c.x, c.y, c.width, c.height);
            EXPECT_EQ(mLog->count("Readback component: Readback region exceeds viewport size."), 1u);
            // Not one byte was written, in either the copy or the pack mode.
            for (uint8_t b : host()) ASSERT_EQ(b, 0xCD);
        }
    }
}

TEST_F(ReadbackComponentTest, AResizeMakesTheBuffersAgainAtTheNewSize) {
    EXPECT_TRUE(renderer().resize(32, 16));
    // 32 * 16 * 4 = 2048 bytes for each buffer.
    EXPECT_EQ(get_buffer_size(mReadback->hostBuffer), 32u * 16 * 4);
    EXPECT_EQ(get_buffer_size(mReadback->deviceBuffer), 32u * 16 * 4);
    mWidth = 32;
    mHeight = 16;
    // The camera's resolution matches the new viewport, so the whole frame is compared.
    renderer().rendering_scene().cameras().edit_camera(0).set_resolution(32, 16);
    render_with(EReadbackMode::Whole);
    const std::vector<test::Rgba8> image = read_color_target();
    EXPECT_EQ(std::memcmp(host().data(), image.data(), image.size() * 4), 0);
}

// A size whose images and readback buffers the device cannot make (65536 x
// 65536: 16 GiB each): the resize is refused naming the first, and the
// viewport keeps its size and its copies; a component left without buffers
// hands on no frame, and with them made again the frame is copied as before.
TEST_F(ReadbackComponentTest, BuffersTheDeviceCannotMakeRefuseTheResizeOrTheFrame) {
    mLog->clear();
    // 65536 * 65536 * 4 bytes is 16 GiB per image or buffer.
    EXPECT_FALSE(renderer().resize(65536, 65536));
    EXPECT_EQ(renderer().width(), 64u);
    EXPECT_EQ(renderer().height(), 32u);
    EXPECT_EQ(mLog->count_containing("The device could not make the images and buffers of 65536 x 65536 frames ("), 1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count_containing("the viewport stays 64 x 32"), 1u) << mLog->dump();
    // The refused resize left the 64 x 32 buffers in place.
    ASSERT_NE(mReadback->hostBuffer, nullptr);
    EXPECT_EQ(get_buffer_size(mReadback->hostBuffer), 64u * 32 * 4);
    render_with(EReadbackMode::Whole);
    std::vector<test::Rgba8> image = read_color_target();
    EXPECT_EQ(std::memcmp(host().data(), image.data(), image.size() * 4), 0);

    ResizeEvent huge = {65536, 65536};
    // Calling the component's handler directly skips the renderer's refusal. This exercises the
    // component's own failure path, which leaves it without either buffer.
    EXPECT_FALSE(ReadbackComponent::on_resize(&renderer(), &huge, mReadback));
    EXPECT_EQ(mLog->count_containing("the readback buffers of 65536 x 65536 frames could not be made"), 1u) << mLog->dump();
    EXPECT_EQ(mReadback->hostBuffer, nullptr);
    EXPECT_EQ(mReadback->deviceBuffer, nullptr);
    // A component with no buffers stops the frame through its callback instead of rendering
    // without a copy.
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::CallbackStopped) << "no frame without its copy";
    // Nor does a start-up without them succeed.
    StartupEvent hugeStart = {uint32_t(EFormat::RGBA8_SRGB), 65536, 65536, nullptr};
    EXPECT_FALSE(ReadbackComponent::on_startup(&renderer(), &hugeStart, mReadback));
    EXPECT_EQ(mReadback->hostBuffer, nullptr);
    ResizeEvent viewport = {64, 32};
    // Resizing back to the viewport's size makes both buffers again, and whole-frame copies work
    // as before.
    EXPECT_TRUE(ReadbackComponent::on_resize(&renderer(), &viewport, mReadback));
    render_with(EReadbackMode::Whole);
    image = read_color_target();
    EXPECT_EQ(std::memcmp(host().data(), image.data(), image.size() * 4), 0);
}

}  // namespace
}  // namespace vorn
