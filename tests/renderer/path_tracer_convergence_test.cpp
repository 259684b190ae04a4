// The two path tracers converge to the same image: on a Cornell box (five
// diffuse walls, a short and a tall block, a point light under the ceiling,
// no environment) the fast path tracer's mean over consecutive frames and
// the reference path tracer's, at equal samples, agree on the mean radiance
// of every region the camera sees, the faces lit by bounced light alone
// included.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::RenderModesTest;
using test::Rgba8;

constexpr uint32_t kSize = 64;

constexpr float kWhite[3] = {0.725f, 0.71f, 0.68f};
constexpr float kS90 = 0.70710678f;

std::string cornell_box() {
    const test::ScenePart parts[] = {
        {"plane", {0, -1, -2.75f}, {0, 0, 0, 1}, {2, 1, 2}, {kWhite[0], kWhite[1], kWhite[2]}},
        {"plane", {0, 1, -2.75f}, {1, 0, 0, 0}, {2, 1, 2}, {kWhite[0], kWhite[1], kWhite[2]}},
        {"plane", {0, 0, -3.75f}, {kS90, 0, 0, kS90}, {2, 1, 2}, {kWhite[0], kWhite[1], kWhite[2]}},
        {"plane", {-1, 0, -2.75f}, {0, 0, -kS90, kS90}, {2, 1, 2}, {0.63f, 0.065f, 0.05f}},
        {"plane", {1, 0, -2.75f}, {0, 0, kS90, kS90}, {2, 1, 2}, {0.14f, 0.45f, 0.091f}},
        {"box", {0.35f, -0.7f, -2.55f}, {0, -0.15643447f, 0, 0.98768834f}, {0.6f, 0.6f, 0.6f}, {kWhite[0], kWhite[1], kWhite[2]}},
        {"box", {-0.33f, -0.4f, -3.1f}, {0, 0.13917310f, 0, 0.99026807f}, {0.6f, 1.2f, 0.6f}, {kWhite[0], kWhite[1], kWhite[2]}},
    };
    return test::parts_json(parts, 1.0f);
}

float linear(uint8_t byte) { return gpu::srgb_decode(float(byte) / 255.0f); }

class PathTracerConvergenceTest : public RenderModesTest {
protected:
    // The mean linear radiance (over RGB) of frames of the camera.
    std::vector<double> mean_of_frames(uint32_t frames) {
        std::vector<double> mean(size_t(kSize) * kSize, 0.0);
        for (uint32_t f = 0; f < frames; ++f) {
            const std::vector<Rgba8> image = render(0);
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x) {
                    const Rgba8 t = texel(image, x, y);
                    mean[y * kSize + x] += (linear(t.r) + linear(t.g) + linear(t.b)) / (3.0 * frames);
                }
        }
        return mean;
    }

    void set_spp(uint32_t spp) {
        CameraManager& cameras = renderer().rendering_scene().cameras();
        cameras.edit_camera(0).spp = uint16_t(spp);
        upload_cameras();
    }
};

// 512 samples a pixel in both: the fast tracer's 32 frames of 16, the
// reference's 4 frames of 128. Regions are what the debug views tell apart
// (each wall and block by its meshlet colour, a block's faces by their
// normal), a pixel away from their outlines. A tracer that ends its paths
// after fewer bounces than the reference loses 5 to 12% on them.
TEST_F(PathTracerConvergenceTest, TheFastPathTracerConvergesToTheReferenceOnEveryRegionOfACornellBox) {
    load(cornell_box(),
         R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": [64, 64], "near_plane": 0.1, "far_plane": 100, "spp": 16})",
         R"(, "light_array": [{"type": "point", "position": [0, 0.85, -2.75], "intensity": 1.5, "color": [1, 1, 1], "range": 0,)"
         R"( "shadow": true}])");
    neutral();
    // Region keys from the meshlet and world-normal debug views.
    std::vector<uint64_t> key(size_t(kSize) * kSize, 0);
    mode(ERenderMode::Debug);
    for (EDebugView view : {EDebugView::Meshlet, EDebugView::NormalWS}) {
        renderer().settings().debugView = uint32_t(view);
        const std::vector<Rgba8> image = render(0);
        for (uint32_t i = 0; i < key.size(); ++i) {
            const Rgba8 t = texel(image, i % kSize, i / kSize);
            key[i] = key[i] << 24 | uint64_t(t.r) << 16 | uint64_t(t.g) << 8 | t.b;
        }
    }
    mode(ERenderMode::FastPathTracer);
    set_spp(16);
    const std::vector<double> fast = mean_of_frames(32);
    mode(ERenderMode::RefPathTracer);
    set_spp(128);
    const std::vector<double> reference = mean_of_frames(4);

    struct Sum {
        double fast = 0.0, reference = 0.0;
        uint32_t pixels = 0;
    };
    std::map<uint64_t, Sum> regions;
    for (uint32_t y = 1; y + 1 < kSize; ++y)
        for (uint32_t x = 1; x + 1 < kSize; ++x) {
            const uint64_t k = key[y * kSize + x];
            bool interior = k != 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) interior = interior && key[(y + dy) * kSize + x + dx] == k;
            if (!interior) continue;
            Sum& sum = regions[k];
            sum.fast += fast[y * kSize + x];
            sum.reference += reference[y * kSize + x];
            ++sum.pixels;
        }
    uint32_t compared = 0;
    for (const auto& [k, sum] : regions) {
        if (sum.pixels < 40) continue;
        ++compared;
        EXPECT_NEAR(sum.fast / sum.reference, 1.0, 0.05)
            << "region " << std::hex << k << std::dec << " of " << sum.pixels << " pixels: " << sum.fast / sum.pixels << " vs "
            << sum.reference / sum.pixels;
    }
    // Five walls and the blocks' faces.
    EXPECT_GE(compared, 7u);
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
