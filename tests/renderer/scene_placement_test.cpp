// One scene wherever it stands: small boxes, a stack of plates 3 mm apart
// and a slab 5 mm above a floor, lit by a point light with shadows and a dim
// environment, rendered at the origin and moved with its camera and light
// 60 m and 1 km away, light alike in every mode. Rays that start off the
// surfaces by a share of the distance from the origin (centimetres there)
// start beyond the plates and the slab and light what their shadows cover.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::RenderModesTest;
using test::Rgba8;

constexpr uint32_t kSize = 128;
constexpr uint32_t kTile = 16;
constexpr uint32_t kTiles = kSize / kTile;
// The way the scene moves: a unit vector with no zero coordinate.
constexpr float kWay[3] = {0.8f, 0.36f, -0.48f};

constexpr float kGrey[3] = {0.7f, 0.7f, 0.7f};
constexpr float kRed[3] = {0.8f, 0.3f, 0.2f};
constexpr float kBlue[3] = {0.3f, 0.6f, 0.8f};
constexpr float kYellow[3] = {0.85f, 0.85f, 0.3f};

// In metres: 2 cm cubes (one turned, one tilted into the floor), three
// plates 2 mm thick with 3 mm between them, a slab 4 mm thick 5 mm above
// the floor.
const test::ScenePart kParts[] = {
    {"plane", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, {kGrey[0], kGrey[1], kGrey[2]}},
    {"box", {-0.09f, 0.01f, 0.02f}, {0, 0, 0, 1}, {0.02f, 0.02f, 0.02f}, {kRed[0], kRed[1], kRed[2]}},
    {"box", {-0.06f, 0.01f, -0.04f}, {0, 0.21643961f, 0, 0.97629601f}, {0.02f, 0.02f, 0.02f}, {kRed[0], kRed[1], kRed[2]}},
    {"box", {-0.1f, 0.008f, -0.08f}, {0.15529143f, 0, 0.20705524f, 0.96592583f}, {0.02f, 0.02f, 0.02f}, {kRed[0], kRed[1], kRed[2]}},
    {"box", {0, 0.004f, -0.05f}, {0, 0, 0, 1}, {0.06f, 0.002f, 0.04f}, {kBlue[0], kBlue[1], kBlue[2]}},
    {"box", {0, 0.009f, -0.05f}, {0, 0, 0, 1}, {0.06f, 0.002f, 0.04f}, {kBlue[0], kBlue[1], kBlue[2]}},
    {"box", {0, 0.014f, -0.05f}, {0, 0, 0, 1}, {0.06f, 0.002f, 0.04f}, {kBlue[0], kBlue[1], kBlue[2]}},
    {"box", {0.07f, 0.007f, 0}, {0, 0, 0, 1}, {0.08f, 0.004f, 0.06f}, {kYellow[0], kYellow[1], kYellow[2]}},
};

float linear(uint8_t byte) { return gpu::srgb_decode(float(byte) / 255.0f); }

class ScenePlacementTest : public RenderModesTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(start(0, kSize, kSize)) << mLog->dump();
    }

    // The scene moved by distance along kWay, with its camera and light.
    void load_placed(float distance, uint32_t spp) {
        const float move[3] = {kWay[0] * distance, kWay[1] * distance, kWay[2] * distance};
        const std::string instances = test::parts_json(kParts, 0.7f, move);
        // Looking down 32 degrees from 30 cm: a pixel covers about 3 mm.
        char camera[320];
        std::snprintf(camera, sizeof(camera),
                      R"({"position": [%.9g, %.9g, %.9g], "rotation": [-0.27563736, 0, 0, 0.96126170], "resolution": [%u, %u],)"
                      R"( "near_plane": 0.01, "far_plane": 10, "spp": %u})",
                      double(move[0]), double(0.16f + move[1]), double(0.26f + move[2]), kSize, kSize, spp);
        char light[320];
        std::snprintf(light, sizeof(light),
                      R"(, "light_array": [{"type": "point", "position": [%.9g, %.9g, %.9g], "intensity": 0.15, "color": [1, 1, 1],)"
                      R"( "range": 0, "shadow": true}])",
                      double(0.25f + move[0]), double(0.25f + move[1]), double(0.2f + move[2]));
        load(instances, camera, light + uniform_environment(0.15f));
        renderer().settings().envMapIndex = 0;
        neutral();
    }

    // The mean linear radiance (over RGB) of frames of the camera.
    std::vector<double> mean_of_frames(uint32_t frames) {
        std::vector<double> mean(size_t(kSize) * kSize, 0.0);
        for (uint32_t f = 0; f < frames; ++f) {
            const std::vector<Rgba8> image = render(0);
            for (size_t i = 0; i < mean.size(); ++i)
                mean[i] += (linear(image[i].r) + linear(image[i].g) + linear(image[i].b)) / (3.0 * frames);
        }
        return mean;
    }
};

std::vector<double> tile_means(const std::vector<double>& image) {
    std::vector<double> tiles(size_t(kTiles) * kTiles, 0.0);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) tiles[(y / kTile) * kTiles + x / kTile] += image[y * kSize + x] / double(kTile * kTile);
    return tiles;
}

struct PlacementCase {
    ERenderMode mode;
    const char* name;
    uint32_t spp;
    uint32_t frames;
};

// Each mode draws the same samples at every placement (a scene loaded anew
// starts its camera's frames again), so far and near differ only by the
// placement: Forward within 0.5% on every 16-pixel tile, the path tracers
// within the noise of their tiles (three times the root mean square of the
// relative difference between two estimates of the near scene from
// different samples, and no less than 0.5%). No pixel lit near is black
// far: no ray starts inside its own surface or another. Where rays started
// a share of the distance off the surfaces, tiles at 60 m came out up to 5%
// brighter in Forward and 12% in the path tracers.
TEST_F(ScenePlacementTest, EveryModeLightsSmallPartsAlikeAtTheOriginAt60mAndAt1km) {
    const PlacementCase cases[] = {{ERenderMode::Forward, "Forward", 1, 1},
                                   {ERenderMode::FastPathTracer, "FastPathTracer", 16, 2},
                                   {ERenderMode::RefPathTracer, "RefPathTracer", 16, 2}};
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        load_placed(0.0f, c.spp);
        mode(c.mode);
        const std::vector<double> nearImage = mean_of_frames(c.frames);
        const std::vector<double> nearTiles = tile_means(nearImage);
        double noise = 0.0;
        if (c.mode != ERenderMode::Forward) {
            const std::vector<double> again = tile_means(mean_of_frames(c.frames));
            for (size_t t = 0; t < nearTiles.size(); ++t) noise += std::pow(again[t] / nearTiles[t] - 1.0, 2.0) / double(nearTiles.size());
            noise = std::sqrt(noise);
        }
        const double tolerance = std::fmax(0.005, 3.0 * noise);
        for (float distance : {60.0f, 1000.0f}) {
            SCOPED_TRACE(::testing::Message() << distance << " m");
            load_placed(distance, c.spp);
            mode(c.mode);
            const std::vector<double> farImage = mean_of_frames(c.frames);
            const std::vector<double> farTiles = tile_means(farImage);
            double worst = 1.0, sum = 0.0;
            for (size_t t = 0; t < nearTiles.size(); ++t) {
                ASSERT_GT(nearTiles[t], 0.01) << "tile " << t << " is dark";
                const double ratio = farTiles[t] / nearTiles[t];
                sum += ratio;
                if (std::fabs(ratio - 1.0) > std::fabs(worst - 1.0)) worst = ratio;
                EXPECT_NEAR(ratio, 1.0, tolerance) << "tile " << t % kTiles << ", " << t / kTiles;
            }
            std::printf("%s at %g m: far / near per tile, worst %.4f, mean %.4f (noise %.4f, tolerance %.4f)\n", c.name, double(distance),
                        worst, sum / double(nearTiles.size()), noise, tolerance);
            uint32_t black = 0;
            for (size_t i = 0; i < nearImage.size(); ++i) black += nearImage[i] > 0.03 && farImage[i] < 0.004 ? 1 : 0;
            EXPECT_EQ(black, 0u);
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
