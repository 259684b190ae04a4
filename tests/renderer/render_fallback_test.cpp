// What the render modes do when the device or the transient pool cannot give
// them an image: a camera whose MSAA sample count the device cannot make
// renders single-sampled with one warning in every mode that multisamples,
// and a mode that could not draw reports the frame as refused instead of
// leaving an earlier or a black frame behind as a success.

#include <string>
#include <vector>

#include "gfx/vulkan/vk_device.h"
#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;
using test::RenderModesTest;
using test::Rgba8;

constexpr uint32_t kSize = 32;

class RenderFallbackTest : public RenderModesTest {
protected:
    // A lit box seen by three cameras of one pose, with the given
    // anti-aliasing each (post-processing otherwise neutral).
    void load_box(const uint32_t (&antiAliasing)[3]) {
        std::string cameras;
        for (int i = 0; i < 3; ++i) cameras += (i > 0 ? "," : "") + camera_json({0, 0, 0}, {}, kSize, kSize, R"(, "spp": 4)");
        load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 1, "box"), cameras,
             R"(, "light_array": [{"type": "point", "position": [1, 2, 0], "intensity": 20, "range": 100}])");
        neutral();
        CameraManager& manager = renderer().rendering_scene().cameras();
        for (int32_t i = 0; i < 3; ++i) manager.edit_camera(i).toneMapping = antiAliasing[i] << 3 | gpu::kToneMapperOff;
        upload_cameras();
    }
};

// Cameras 1 and 2 ask for 2 and 8 samples, which not every device makes
// (lavapipe makes 4 only). Where the device's limits lack the count, the
// frame is the single-sampled camera's at the same frame index, byte for
// byte, said by one warning per count however many frames and modes ask, and
// no image of the count is ever requested; where it has the count, the frame
// is drawn multisampled.
TEST_F(RenderFallbackTest, CamerasAskingForSampleCountsTheDeviceLacksRenderSingleSampled) {
    load_box({0, 3, 5});
    const uint32_t deviceCounts = get_device_limits(device()).msaaSampleCounts;
    for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer}) {
        mode(m);
        CameraManager& cameras = renderer().rendering_scene().cameras();
        const uint32_t frameIndex = cameras.get_camera(0).get_frame_index();
        const std::vector<Rgba8> single = render(0);
        ASSERT_GT(lit_texels(single, 0, 0, kSize, kSize), 100u);
        for (int32_t camera : {1, 2}) {
            const uint32_t samples = camera == 1 ? 2 : 8;
            SCOPED_TRACE("mode " + std::to_string(uint32_t(m)) + " camera " + std::to_string(camera));
            const std::string warning = "MSAA with " + std::to_string(samples) + " samples is not available";
            for (int frame = 0; frame < 2; ++frame) {
                // "ColorRT" holds another image first, so that a frame left
                // undrawn cannot pass for the single-sampled one.
                mode(ERenderMode::Debug);
                render(0);
                mode(m);
                // The path tracer's samples are the frame index's.
                cameras.edit_camera(camera).set_frame_index(frameIndex);
                const std::vector<Rgba8> image = render(camera);
                if ((deviceCounts & samples) != 0) {
                    EXPECT_EQ(mLog->count_containing(warning), 0u);
                    EXPECT_GT(lit_texels(image, 0, 0, kSize, kSize), 100u);
                    continue;
                }
                EXPECT_EQ(mLog->count_containing(warning), 1u) << mLog->dump();
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x) {
                        const Rgba8 a = texel(single, x, y), b = texel(image, x, y);
                        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << ", " << y;
                    }
            }
        }
    }
    EXPECT_EQ(mLog->count_containing("the sample count is not supported"), 0u) << mLog->dump();
}

// With every depth image of the pool taken, no mode can draw: each frame is
// refused with the reason logged, whatever "ColorRT" held before; with them
// back the frame renders again.
TEST_F(RenderFallbackTest, AModeThatDrawsNothingRefusesTheFrame) {
    load_box({0, 0, 0});
    TransientPool& pool = renderer().transient_pool();
    for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug}) {
        SCOPED_TRACE("mode " + std::to_string(uint32_t(m)));
        mode(m);
        ASSERT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
        std::vector<TransientResource> taken;
        for (uint32_t i = 0; i < kTransientPoolSlots; ++i)
            taken.push_back(pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, false, EFormat::D32_Float, 1));
        const size_t before = mLog->count_containing("nothing was drawn");
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Refused);
        EXPECT_FALSE(mServer->render_frame(0));
        EXPECT_EQ(mLog->count_containing("nothing was drawn"), before + 2) << mLog->dump();
        for (TransientResource& image : taken) pool.release(image);
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
    }
}

// A device whose memory allocations run out (its maxMemoryAllocationCount
// reached, as the limits layer's profile makes it), from here on.
class AllocationsTaken {
public:
    explicit AllocationsTaken(GraphicsDevice* device, uint32_t spare = 0)
        : mDevice(device), mLimit(device->mVkLimits.maxMemoryAllocationCount) {
        const uint32_t live = device->mLiveAllocations.load();
        device->mVkLimits.maxMemoryAllocationCount = live > spare ? live - spare : 0;
    }
    ~AllocationsTaken() { restore(); }
    void restore() { mDevice->mVkLimits.maxMemoryAllocationCount = mLimit; }

private:
    GraphicsDevice* mDevice;
    uint32_t mLimit;
};

// A camera given MSAA after the load, which the load's images did not count,
// on a device without room for its images: the frame is refused naming
// them, never drawn single-sampled as if it were that camera's; the camera
// as it was draws as before, and with room the MSAA frame is drawn.
TEST_F(RenderFallbackTest, MsaaAskedAfterTheLoadWithoutRoomForItsImagesRefusesTheFrameNamingThem) {
    load_box({0, 0, 0});
    if ((get_device_limits(device()).msaaSampleCounts & 4) == 0) GTEST_SKIP() << "the device makes no 4-sample images";
    CameraManager& cameras = renderer().rendering_scene().cameras();
    for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer}) {
        SCOPED_TRACE("mode " + std::to_string(uint32_t(m)));
        mode(m);
        const uint32_t frameIndex = cameras.get_camera(0).get_frame_index();
        const std::vector<Rgba8> single = render(0);
        cameras.edit_camera(0).toneMapping = 4u << 3 | gpu::kToneMapperOff;  // MSAA, 4 samples
        upload_cameras();
        mLog->clear();
        {
            AllocationsTaken taken(device());
            EXPECT_EQ(renderer().render_frame(0), ERenderResult::Refused);
        }
        EXPECT_EQ(mLog->count_containing("the camera's images of MSAA with 4 samples"), 1u) << mLog->dump();
        EXPECT_EQ(mLog->count_containing("no frame is drawn"), 1u) << mLog->dump();
        // With room, the camera's MSAA frame.
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
        // The camera as it was: its frame as before, byte for byte.
        cameras.edit_camera(0).toneMapping = 0u << 3 | gpu::kToneMapperOff;
        cameras.edit_camera(0).set_frame_index(frameIndex);
        upload_cameras();
        const std::vector<Rgba8> again = render(0);
        ASSERT_EQ(again.size(), single.size());
        for (size_t i = 0; i < single.size(); ++i)
            ASSERT_TRUE(again[i].r == single[i].r && again[i].g == single[i].g && again[i].b == single[i].b) << i;
    }
}

// A resize makes the frames' images at the new size as a load does: on a
// device without room for them it is refused naming what could not be made,
// the viewport keeps its size, and with room its frames draw as before.
TEST_F(RenderFallbackTest, AResizeTheDeviceHasNoRoomForIsRefusedAndTheViewportKeepsItsSize) {
    load_box({0, 0, 0});
    mode(ERenderMode::Forward);
    const uint32_t frameIndex = renderer().rendering_scene().cameras().get_camera(0).get_frame_index();
    const std::vector<Rgba8> before = render(0);
    const uint32_t width = renderer().width(), height = renderer().height();
    mLog->clear();
    {
        // One allocation fewer than the renderer holds: what it gives back
        // for the resize cannot all be made again.
        AllocationsTaken taken(device(), 1);
        EXPECT_FALSE(renderer().resize(width + 16, height + 16));
    }
    EXPECT_EQ(renderer().width(), width);
    EXPECT_EQ(renderer().height(), height);
    EXPECT_EQ(mLog->count_containing("The device could not make the images and buffers of " + std::to_string(width + 16) + " x " +
                                     std::to_string(height + 16) + " frames ("),
              1u)
        << mLog->dump();
    // Named by the refusal, not by error lines of their own.
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    renderer().rendering_scene().cameras().edit_camera(0).set_frame_index(frameIndex);
    upload_cameras();
    const std::vector<Rgba8> after = render(0);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_TRUE(after[i].r == before[i].r && after[i].g == before[i].g && after[i].b == before[i].b) << i;
    // With room, the resize is made.
    EXPECT_TRUE(renderer().resize(width + 16, height + 16)) << mLog->dump();
    EXPECT_EQ(renderer().width(), width + 16);
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
}

}  // namespace
}  // namespace vorn
