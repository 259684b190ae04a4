// The images a frame composites over are written before they are read: with
// every pooled colour-format image holding NaN before the frame (what a real
// GPU's recycled memory may hold), the multisampled and reference paths'
// composite, which weighs the colour by the coverage and the background by
// its complement, still shows the sky where no geometry is.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;
using test::RenderModesTest;
using test::Rgba8;
using test::srgb_byte;

class CompositeInputsTest : public RenderModesTest {
protected:
    // Every slot of the pool's shader-writable images of the frame's colour
    // format cleared to NaN.
    void poison_colour_images() {
        TransientPool& pool = renderer().transient_pool();
        std::vector<TransientResource> images;
        for (uint32_t i = 0; i < kTransientPoolSlots; ++i)
            images.push_back(pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RG11B10_Float, 1));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float4 poison = {nan, nan, nan, nan};
        CommandBuffer* commands = create_command_buffer(device(), ECommandBufferType::Graphics);
        cmdb_reset(commands);
        for (TransientResource& image : images) {
            ASSERT_FALSE(image.empty());
            cmdb_clear_render_texture(commands, image.texture(), &poison);
        }
        cmdb_close(commands);
        submit_and_wait(renderer().queue(), commands);
        destroy_command_buffer(commands);
        for (TransientResource& image : images) pool.release(image);
    }
};

// A box in a uniform environment: the sky's radiance wherever the box is not,
// in the fast path tracer multisampled (its colour image untraced where no
// sample is covered) and single-sampled, the reference path tracer and
// Forward multisampled.
TEST_F(CompositeInputsTest, TheSkyShowsWhereNoGeometryIsWhateverThePooledImagesHeld) {
    load(primitive_json("box", {0, 0, -5}, {2, 2, 2}, 1, "box"), camera_json({0, 0, 0}, {}, 32, 32, R"(, "spp": 4)"),
         uniform_environment(0.25f));
    renderer().settings().envMapIndex = 0;
    const uint8_t sky = srgb_byte(0.25f);
    const struct {
        ERenderMode mode;
        uint32_t antiAliasing;
    } cases[] = {{ERenderMode::FastPathTracer, 4}, {ERenderMode::FastPathTracer, 0}, {ERenderMode::RefPathTracer, 0}, {ERenderMode::Forward, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(uint32_t(c.mode)) + " AA " + std::to_string(c.antiAliasing));
        mode(c.mode);
        neutral(c.antiAliasing);
        poison_colour_images();
        const std::vector<Rgba8> image = render(0);
        uint32_t skyTexels = 0;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                if ((x >= 6 && x < 26) || (y >= 6 && y < 26)) continue;  // the corners, away from the box
                const Rgba8 t = texel(image, x, y);
                ASSERT_NEAR(t.r, sky, 3) << x << ", " << y;
                ASSERT_NEAR(t.g, sky, 3) << x << ", " << y;
                ASSERT_NEAR(t.b, sky, 3) << x << ", " << y;
                ++skyTexels;
            }
        EXPECT_EQ(skyTexels, 4u * 36u);
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
