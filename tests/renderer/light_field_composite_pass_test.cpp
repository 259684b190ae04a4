// The light-field composite on hand-made images: the copy and the blend
// against their formulas inside the camera image and nothing outside it,
// nothing recorded when nothing was drawn and no coverage is given, and the
// blend on every frame with coverage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/colour_packing.h"
#include "core/half.h"
#include "shaders/shared/light_field_shared.h"
#include "tests/renderer/light_field_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

// The camera image is smaller than the textures, which are kViewport square. Pixels with x >= 40
// or y >= 24 lie outside it and must keep their uploaded words.
constexpr uint32_t kWidth = 40, kHeight = 24;

// Adds a coverage and a background image to the fixture's light-field and colour images. Fills all
// four with seeded random contents, and keeps the uploaded values on the CPU so the expected
// results can be computed from them.
class CompositeTest : public test::LightFieldPassTest {
protected:
    void SetUp() override {
        test::LightFieldPassTest::SetUp();
        if (HasFatalFailure()) return;
        const float4 clear = {};
        // RG8 gives two bytes per pixel. The formulas read only the first byte as coverage, so the
        // second byte is filled but never checked.
        mCoverage = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, true,
                                          EFormat::RG8_UNORM, &clear, "coverage");
        mBackground = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, true,
                                            EFormat::RG11B10_Float, &clear, "background");
        // The fixed seed makes the images, and any failure, repeat from run to run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const uint32_t pixels = kViewport * kViewport;
        mLightFieldTexels.resize(pixels);
        mColorWords.resize(pixels);
        mBackgroundWords.resize(pixels);
        mCoverageTexels.resize(2 * pixels);
        for (uint32_t i = 0; i < pixels; ++i) {
            // Premultiplied: no channel above alpha.
            const float alpha = unit(random);
            // With alpha 0.5, for example, each colour channel is 0.5 times a unit draw, so it
            // lies in [0, 0.5].
            for (uint32_t c = 0; c < 3; ++c) mLightFieldTexels[i].bits[c] = float_to_half(alpha * unit(random));
            mLightFieldTexels[i].bits[3] = float_to_half(alpha);
            // Red reaches 4 and blue reaches 2, so values above 1 are composited. Every value is
            // non-negative, which the unsigned packed-float format needs.
            mColorWords[i] = float3_to_r11g11b10f({4.0f * unit(random), unit(random), 2.0f * unit(random)});
            mBackgroundWords[i] = float3_to_r11g11b10f({unit(random), 3.0f * unit(random), unit(random)});
            mCoverageTexels[2 * i] = uint8_t(random() % 256);
            mCoverageTexels[2 * i + 1] = uint8_t(random() % 256);
        }
        // The byte sizes are 8 per RGBA16F texel, 4 per packed R11G11B10 word and 2 per RG8 texel.
        upload(mLightField, mLightFieldTexels.data(), pixels * 8);
        upload(mColor, mColorWords.data(), pixels * 4);
        upload(mBackground, mBackgroundWords.data(), pixels * 4);
        upload(mCoverage, mCoverageTexels.data(), pixels * 2);
    }
    void TearDown() override {
        // If SetUp returned early, these members are still null and are skipped here.
        for (RenderTexture* texture : {mCoverage, mBackground})
            if (texture != nullptr) destroy_render_texture(texture);
        test::LightFieldPassTest::TearDown();
    }

    // The staging buffer is destroyed only after run returns, once the copy has been recorded and
    // run.
    void upload(RenderTexture* texture, const void* data, uint64_t size) {
        GraphicsBuffer* staging = make_upload_buffer(data, size);
        run([&](CommandBuffer* commands) { cmdb_copy_buffer_to_texture(commands, staging, 0, texture, 0, 0); });
        destroy_buffer(staging);
    }
    // The pass gets the drawn flag and the optional coverage and background images as given. Any
    // error logged while it records fails the test.
    void composite(bool drawn, RenderTexture* coverage, RenderTexture* background) {
        run([&](CommandBuffer* commands) {
            mComposite.execute(kWidth, kHeight, drawn, commands, mColor, mLightField, coverage, background);
        });
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    // Compares the colour image with the formula inside the camera image and
    // with what it held outside it.
    template <class Formula>
    void expect_colour(Formula formula) {
        // Outside the camera image the readback must equal the original word bit for bit. Inside
        // it, each channel counts separately, so one pixel can add up to 3 to wrong.
        const std::vector<uint32_t> result = read_texture_as<uint32_t>(mColor);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kViewport; ++y) {
            for (uint32_t x = 0; x < kViewport; ++x) {
                const uint32_t i = y * kViewport + x;
                if (x >= kWidth || y >= kHeight) {
                    wrong += result[i] != mColorWords[i] ? 1 : 0;
                    continue;
                }
                const float3 expected = formula(i);
                const float3 got = r11g11b10f_to_float3(result[i]);
                // 6 mantissa bits for red and green, 5 for blue.
                for (uint32_t c = 0; c < 3; ++c)
                    if (std::fabs(got[c] - expected[c]) > expected[c] / 32.0f + 1e-3f) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    float4 light_field(uint32_t i) const { return mLightFieldTexels[i].value(); }
    // Reads the colour as uploaded, before any composite, because mColorWords is never rewritten.
    float3 color(uint32_t i) const { return r11g11b10f_to_float3(mColorWords[i]); }

    RenderTexture* mCoverage = nullptr;
    RenderTexture* mBackground = nullptr;
    std::vector<test::Rgba16> mLightFieldTexels;
    std::vector<uint32_t> mColorWords;
    std::vector<uint32_t> mBackgroundWords;
    std::vector<uint8_t> mCoverageTexels;
};

// Without coverage or background, the composite must be one copy dispatch with two bindings, then
// one barrier on the colour image.
TEST_F(CompositeTest, CopyPutsTheLightFieldOverTheColour) {
    test::EntryTableRecorder recorder;
    composite(true, nullptr, nullptr);
    expect_colour([&](uint32_t i) { return gpu::lf_composite_copy(light_field(i), color(i)); });

    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0]->argument(1).as<ComputeShader*>(), mComposite.copy_pipeline());
    EXPECT_EQ(recorder.bindings_of(*work[0]), (std::vector<std::string>{"_LightFieldTexture", "_ColorTextureRW"}));
    // The group counts 5 and 3 are the camera image's 40 and 24 divided by 8.
    EXPECT_EQ(work[0]->argument(2).integer, 5u);
    EXPECT_EQ(work[0]->argument(3).integer, 3u);
    uint32_t push[16];
    // The first push-constant call carries 64 bytes, read as 16 words: width, height, then zeros.
    std::memcpy(push, recorder.calls_of("cmdb_set_compute_shader_push_constants")[0]->argument(2).bytes.data(), 64);
    EXPECT_EQ(push[0], kWidth);
    EXPECT_EQ(push[1], kHeight);
    for (uint32_t i = 2; i < 16; ++i) EXPECT_EQ(push[i], 0u);
    const auto barriers = recorder.calls_of("cmdb_render_texture_barrier");
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0]->argument(1).as<RenderTexture*>(), mColor);
}

// With both images given, the blend pipeline runs and binds coverage and background as well. The
// first coverage byte is scaled by 1/255.
TEST_F(CompositeTest, BlendPutsTheLightFieldOverColourAndBackgroundMixedByCoverage) {
    test::EntryTableRecorder recorder;
    composite(true, mCoverage, mBackground);
    expect_colour([&](uint32_t i) {
        return gpu::lf_composite_blend(light_field(i), color(i), float(mCoverageTexels[2 * i]) / 255.0f,
                                       r11g11b10f_to_float3(mBackgroundWords[i]));
    });
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0]->argument(1).as<ComputeShader*>(), mComposite.blend_pipeline());
    EXPECT_EQ(recorder.bindings_of(*work[0]),
              (std::vector<std::string>{"_LightFieldTexture", "_CoverageTexture", "_BackgroundTexture", "_ColorTextureRW"}));
}

// The light field is cleared to transparent, so the expected value is only the coverage mix. A
// coverage byte of 255 keeps the colour, and 0 gives the background. The single dispatch shows the
// blend runs although drawn is false.
TEST_F(CompositeTest, WithCoverageTheBlendRunsEvenWhenNothingWasDrawn) {
    const float4 transparent = {};
    run([&](CommandBuffer* commands) { cmdb_clear_render_texture(commands, mLightField, &transparent); });
    test::EntryTableRecorder recorder;
    composite(false, mCoverage, mBackground);
    EXPECT_EQ(recorder.work().size(), 1u);
    expect_colour([&](uint32_t i) {
        const float c = float(mCoverageTexels[2 * i]) / 255.0f;
        return c * color(i) + (1.0f - c) * r11g11b10f_to_float3(mBackgroundWords[i]);
    });
}

// The only cmdb_ calls allowed are the fixture's reset and close, and the colour must come back
// unchanged bit for bit.
TEST_F(CompositeTest, NothingDrawnAndNoCoverageRecordsNothing) {
    test::EntryTableRecorder recorder;
    composite(false, nullptr, nullptr);
    // The command buffer's reset and close are the fixture's.
    EXPECT_EQ(recorder.count_prefix("cmdb_"), recorder.count("cmdb_reset") + recorder.count("cmdb_close"));
    EXPECT_EQ(read_texture_as<uint32_t>(mColor), mColorWords);
}

// A scene with no light fields leaves both the splats and the trace without output. The composite,
// given no coverage, then records no work.
TEST_F(CompositeTest, AFrameWithoutSplatsOrLightFieldLeavesTheColourAlone) {
    load_light_fields({}, test::origin_camera(kWidth, kHeight));
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    const test::LightFieldPassTest::Tail tail = common_tail(kWidth, kHeight);
    EXPECT_FALSE(tail.splatsDrew);
    EXPECT_FALSE(tail.traced);
    EXPECT_EQ(recorder.work().size(), 0u);
    EXPECT_EQ(read_texture_as<uint32_t>(mColor), mColorWords);
}

}  // namespace
}  // namespace vorn
