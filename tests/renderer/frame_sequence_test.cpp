// Consecutive frames of a still scene camera: each frame samples anew, so
// the path tracers' frames differ from one to the next and their mean
// approaches the converged image as 1 / sqrt(frames), and the sensor noise
// changes with every frame.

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
