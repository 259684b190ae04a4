// Consecutive frames of a still scene camera: each frame samples anew, so
// the path tracers' frames differ from one to the next and their mean
// approaches the converged image as 1 / sqrt(frames), every pixel meets in
// time the light its paths reach only rarely, and the sensor noise changes
// with every frame.

#include <cmath>
#include <string>
#include <vector>

#include "core/half.h"
#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::camera_json;
using test::RenderModesTest;
using test::Rgba8;

constexpr uint32_t kWidth = 48;
constexpr uint32_t kHeight = 32;
// The engine fixture's viewport, which "ColorRT" has.
constexpr uint32_t kViewportWidth = 64;

// A grey sphere on a grey floor in a dim uniform environment, seen by two
// cameras from one pose: camera 0 at one sample per pixel, camera 1 at 256.
class FrameSequenceTest : public RenderModesTest {
protected:
    void load_scene() {
        const char* material = R"("material_override": {"albedo_color": [0.6, 0.6, 0.6], "perceptual_roughness": 1, "metalness": 0})";
        const std::string instances =
            std::string(R"({"instance_type": "primitive", "primitive_type": "sphere", "position": [0, -0.2, -4], "uuid": 1, )") +
            material + R"(}, {"instance_type": "primitive", "primitive_type": "plane", "position": [0, -0.7, -4],)" +
            R"( "scale": [20, 1, 20], "uuid": 2, )" + material + "}";
        load(instances,
             camera_json({0, 0.5f, 0}, {-0.0998f, 0, 0, 0.995f}, kWidth, kHeight, R"(, "spp": 1)") + "," +
                 camera_json({0, 0.5f, 0}, {-0.0998f, 0, 0, 0.995f}, kWidth, kHeight, R"(, "spp": 256)"),
             uniform_environment(0.6f));
        renderer().settings().envMapIndex = 0;
        neutral();
    }
};

// The root mean square difference of the mean of frames from a reference,
// in bytes over every channel of the camera's image.
double rms(const std::vector<std::vector<Rgba8>>& frames, size_t count, const std::vector<Rgba8>& reference) {
    double sum = 0.0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kViewportWidth + x;
            double mean[3] = {};
            for (size_t f = 0; f < count; ++f) {
                mean[0] += frames[f][i].r;
                mean[1] += frames[f][i].g;
                mean[2] += frames[f][i].b;
            }
            const double expected[3] = {double(reference[i].r), double(reference[i].g), double(reference[i].b)};
            for (int c = 0; c < 3; ++c) sum += std::pow(mean[c] / double(count) - expected[c], 2.0);
        }
    return std::sqrt(sum / double(kWidth * kHeight * 3));
}

// Sixteen frames of one sample each: no two consecutive frames alike, and
// the mean of 4 and of 16 of them half and a quarter as far from 256
// samples as one frame is (with room for the reference's own noise and the
// bytes' rounding). Frames that repeat the first keep its error forever.
TEST_F(FrameSequenceTest, PathTracedFramesOfAStillCameraAverageTowardsTheConvergedImage) {
    load_scene();
    for (ERenderMode m : {ERenderMode::FastPathTracer, ERenderMode::RefPathTracer}) {
        SCOPED_TRACE("mode " + std::to_string(uint32_t(m)));
        mode(m);
        const std::vector<Rgba8> reference = render(1);
        std::vector<std::vector<Rgba8>> frames;
        for (int i = 0; i < 16; ++i) frames.push_back(render(0));
        for (size_t f = 1; f < frames.size(); ++f) {
            uint32_t changed = 0;
            for (size_t i = 0; i < frames[f].size(); ++i) changed += frames[f][i].g != frames[f - 1][i].g ? 1 : 0;
            EXPECT_GT(changed, kWidth * kHeight / 4) << "frame " << f;
        }
        const double one = rms(frames, 1, reference), four = rms(frames, 4, reference), sixteen = rms(frames, 16, reference);
        EXPECT_GT(one, 2.0);  // one sample is noisy
        EXPECT_LT(four, 0.7 * one) << one << " " << four << " " << sixteen;
        EXPECT_LT(sixteen, 0.4 * one) << one << " " << four << " " << sixteen;
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// A floor lit only by an emissive bar above it and to one side: a path from
// a floor pixel finds the bar in a few per cent of the directions it may
// take, one compact patch of them. Over 64 frames a pixel whose samples
// walk the blue-noise sequence in order lands in that patch about as often
// as its share says; samples that keep to one part of the sequence frame
// after frame miss it for ever in a third of the pixels at one sample per
// pixel. The fast path tracer leaves no more pixels unlit in all 64 frames
// than the reference path tracer does, at one and two samples per pixel
// (one and two indirect dispatches a frame).
TEST_F(FrameSequenceTest, EveryPixelMeetsTheLightItsPathsReachRarelyWithinSixtyFourFrames) {
    const char* floor = R"({"instance_type": "primitive", "primitive_type": "plane", "uuid": 1, "position": [0, 0, 0], "scale": [4, 1, 4],)"
                        R"( "material_override": {"albedo_color": [0.8, 0.8, 0.8], "perceptual_roughness": 1, "metalness": 0}})";
    const char* bar = R"({"instance_type": "primitive", "primitive_type": "box", "uuid": 2, "position": [0, 0.75, -0.75],)"
                      R"( "scale": [1.2, 0.2, 0.2], "material_override": {"albedo_color": [0, 0, 0], "emission": [4, 4, 4],)"
                      R"( "perceptual_roughness": 1, "metalness": 0}})";
    constexpr uint32_t kFrames = 64;
    for (uint32_t spp : {1u, 2u}) {
        SCOPED_TRACE("spp " + std::to_string(spp));
        load(std::string(floor) + "," + bar,
             camera_json({0, 1, 0.25f}, test::kLookDown, kViewport, kViewport, (R"(, "spp": )" + std::to_string(spp)).c_str()));
        neutral();
        double neverLit[2] = {};
        double litShare[2] = {};
        const ERenderMode modes[2] = {ERenderMode::FastPathTracer, ERenderMode::RefPathTracer};
        for (int m = 0; m < 2; ++m) {
            mode(modes[m]);
            std::vector<uint32_t> litFrames(size_t(kViewport) * kViewport, 0);
            for (uint32_t f = 0; f < kFrames; ++f) {
                const std::vector<Rgba8> image = render(0);
                for (size_t i = 0; i < litFrames.size(); ++i) litFrames[i] += image[i].r + image[i].g + image[i].b > 0 ? 1 : 0;
            }
            for (uint32_t count : litFrames) {
                neverLit[m] += count == 0 ? 1.0 / double(litFrames.size()) : 0.0;
                litShare[m] += double(count) / double(kFrames * litFrames.size());
            }
        }
        // The scene is what it should be: paths rarely find the bar.
        EXPECT_GT(litShare[1], 0.02 * spp);
        EXPECT_LT(litShare[1], 0.1 * spp);
        EXPECT_LE(neverLit[0], neverLit[1] + 0.02) << "fast " << neverLit[0] << ", reference " << neverLit[1];
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// The sensor's noise is drawn per frame: two consecutive Forward frames of a
// noisy sensor differ, in every mode's post-processing alike.
TEST_F(FrameSequenceTest, SensorNoiseChangesFromFrameToFrame) {
    load_scene();
    mode(ERenderMode::Forward);
    CameraManager& cameras = renderer().rendering_scene().cameras();
    cameras.edit_camera(0).noiseStrength = float_to_half(1.0f);
    upload_cameras();
    const std::vector<Rgba8> first = render(0);
    const std::vector<Rgba8> second = render(0);
    uint32_t changed = 0;
    for (size_t i = 0; i < first.size(); ++i) changed += first[i].g != second[i].g ? 1 : 0;
    EXPECT_GT(changed, kWidth * kHeight / 4);
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
