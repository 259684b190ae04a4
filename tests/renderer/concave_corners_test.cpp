// Where boxes meet or pass through each other, as room walls built of boxes
// do, the raster-started modes light what the reference path tracer lights.
// A closed box of 2 cm boxes meeting edge to edge, seen so that the pixel
// centres on the image's diagonal meet the floor exactly where it meets a
// side wall; and a room of 10 cm boxes passing through each other at every
// edge, seen with a near plane of 0.1 mm, whose depth buffer cannot tell a
// wall from the face hidden inside it a few millimetres behind. A point
// light inside lights every surface either shows; rays that start inside
// the box next to a surface leave its pixel black.

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::RenderModesTest;
using test::Rgba8;

// Floor, ceiling, back wall, red and green side walls, and last a tall
// block turned 20 degrees about y. The floor ends where the side walls
// begin.
const test::ScenePart kClosedBox[] = {
    {"box", {0, -0.01f, 0}, {0, 0, 0, 1}, {2, 0.02f, 2}, {0.7f, 0.7f, 0.7f}},
    {"box", {0, 2.01f, 0}, {0, 0, 0, 1}, {2, 0.02f, 2}, {0.7f, 0.7f, 0.7f}},
    {"box", {0, 1, -1.01f}, {0, 0, 0, 1}, {2, 2, 0.02f}, {0.7f, 0.7f, 0.7f}},
    {"box", {-1.01f, 1, 0}, {0, 0, 0, 1}, {0.02f, 2, 2}, {0.7f, 0.1f, 0.1f}},
    {"box", {1.01f, 1, 0}, {0, 0, 0, 1}, {0.02f, 2, 2}, {0.1f, 0.7f, 0.1f}},
    {"box", {0.35f, 0.3f, -0.3f}, {0, 0.17364818f, 0, 0.98480775f}, {0.5f, 0.6f, 0.5f}, {0.7f, 0.7f, 0.7f}},
};

// A room 4 m wide and 2.5 m high inside walls 10 cm thick that run 10 cm
// past each other at every edge.
const test::ScenePart kRoom[] = {
    {"box", {0, -0.05f, 0}, {0, 0, 0, 1}, {4.2f, 0.1f, 4.2f}, {0.7f, 0.7f, 0.7f}},
    {"box", {0, 2.55f, 0}, {0, 0, 0, 1}, {4.2f, 0.1f, 4.2f}, {0.7f, 0.7f, 0.7f}},
    {"box", {-2.05f, 1.25f, 0}, {0, 0, 0, 1}, {0.1f, 2.7f, 4.2f}, {0.7f, 0.1f, 0.1f}},
    {"box", {2.05f, 1.25f, 0}, {0, 0, 0, 1}, {0.1f, 2.7f, 4.2f}, {0.1f, 0.7f, 0.1f}},
    {"box", {0, 1.25f, -2.05f}, {0, 0, 0, 1}, {4.2f, 2.7f, 0.1f}, {0.7f, 0.7f, 0.7f}},
    {"box", {0, 1.25f, 2.05f}, {0, 0, 0, 1}, {4.2f, 2.7f, 0.1f}, {0.7f, 0.7f, 0.7f}},
};

bool black(Rgba8 texel) { return texel.r == 0 && texel.g == 0 && texel.b == 0; }

class ConcaveCornersTest : public RenderModesTest {
protected:
    // A point light at position, shadows on or off, as a scene file's entry.
    static std::string light(const float (&position)[3], bool shadow) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      R"(, "light_array": [{"type": "point", "position": [%g, %g, %g], "intensity": 2, "color": [1, 1, 1], "range": 0,)"
                      R"( "shadow": %s}])",
                      double(position[0]), double(position[1]), double(position[2]), shadow ? "true" : "false");
        return text;
    }

    // The closed box's camera: 3.4 m in front of it at the height of its
    // middle, 60 degrees across a square image, so that the floor's edge at
    // the red wall runs through the pixel centres of the diagonal.
    std::string box_camera() {
        const std::string profile = write("sixty_degrees.json", R"({"version": 1, "lens": {"focal_length": 20.784610748291017},)"
                                                                 R"( "sensor": {"height": 24}})");
        return R"({"position": [0, 1, 3.4], "resolution": [64, 64], "near_plane": 0.1, "far_plane": 100, "spp": 64,)"
               R"( "camera_profile": ")" +
               profile + R"("})";
    }

    std::vector<Rgba8> render_in(ERenderMode renderMode) {
        mode(renderMode);
        return render(0);
    }
};

// The fast path tracer against the reference over the whole box; Forward,
// which lights by the analytic light alone, against itself without shadow
// rays in the box without its block, where the light reaches every point
// of every wall that faces it: a shadow ray blocked there started inside a
// wall. Before, the fast tracer left the pixel on the diagonal by the red
// wall black and Forward three such pixels.
TEST_F(ConcaveCornersTest, EveryPixelOfAClosedBoxOfBoxesIsLitWhereTheLightReachesIt) {
    const float lightPosition[3] = {0, 1.8f, 0};
    // A dim environment lights the outer faces of the box's rim, which the
    // reference's samples see across partly covered pixels.
    load(test::parts_json(kClosedBox, 1.0f), box_camera(), light(lightPosition, true) + uniform_environment(0.25f));
    renderer().settings().envMapIndex = 0;
    neutral();
    const std::vector<Rgba8> reference = render_in(ERenderMode::RefPathTracer);
    const std::vector<Rgba8> fast = render_in(ERenderMode::FastPathTracer);
    uint32_t lit = 0;
    for (uint32_t y = 0; y < mHeight; ++y) {
        for (uint32_t x = 0; x < mWidth; ++x) {
            if (black(texel(reference, x, y))) continue;
            ++lit;
            EXPECT_FALSE(black(texel(fast, x, y))) << "FastPathTracer, pixel " << x << ", " << y;
        }
    }
    EXPECT_GT(lit, mWidth * mHeight * 3 / 4);

    const std::string walls = test::parts_json(kClosedBox, std::size(kClosedBox) - 1, 1.0f);
    load(walls, box_camera(), light(lightPosition, false));
    renderer().settings().envMapIndex = -1;
    neutral();
    const std::vector<Rgba8> unshadowed = render_in(ERenderMode::Forward);
    load(walls, box_camera(), light(lightPosition, true));
    neutral();
    const std::vector<Rgba8> forward = render_in(ERenderMode::Forward);
    lit = 0;
    for (uint32_t y = 0; y < mHeight; ++y) {
        for (uint32_t x = 0; x < mWidth; ++x) {
            if (black(texel(unshadowed, x, y))) continue;
            ++lit;
            EXPECT_FALSE(black(texel(forward, x, y))) << "Forward, pixel " << x << ", " << y;
        }
    }
    // The box fills half the image.
    EXPECT_GT(lit, mWidth * mHeight / 2);
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

struct RoomView {
    const char* name;
    float position[3];
    float rotation[4];  // x, y, z, w
};

// A room of boxes seen with a near plane of 0.1 mm (about 1 cm of depth
// resolution at 4 m), towards a far corner and from a millimetre off a
// wall: no more black pixels in the fast path tracer or Forward than in the
// reference, which lights every pixel. Before, the corners' lines had 6 and
// 2 black pixels in each.
TEST_F(ConcaveCornersTest, ARoomOfBoxesSeenWithATinyNearPlaneHasNoMoreBlackPixelsThanTheReference) {
    const RoomView views[] = {
        {"towards a far corner", {0.3f, 1.3f, 1.8f}, {-0.12854321f, 0.17216259f, 0.02266564f, 0.97638259f}},
        {"a millimetre from a wall", {-1.999f, 1.3f, 1.5f}, {-0.12854321f, -0.17216259f, -0.02266564f, 0.97638259f}},
    };
    const float lightPosition[3] = {0.2f, 2.2f, 0.1f};
    for (const RoomView& view : views) {
        SCOPED_TRACE(view.name);
        char camera[320];
        std::snprintf(camera, sizeof(camera),
                      R"({"position": [%g, %g, %g], "rotation": [%.9g, %.9g, %.9g, %.9g], "resolution": [64, 64],)"
                      R"( "near_plane": 0.0001, "far_plane": 100, "spp": 16})",
                      double(view.position[0]), double(view.position[1]), double(view.position[2]), double(view.rotation[0]),
                      double(view.rotation[1]), double(view.rotation[2]), double(view.rotation[3]));
        load(test::parts_json(kRoom, 1.0f), camera, light(lightPosition, true));
        neutral();
        uint32_t counts[3] = {};
        const ERenderMode modes[3] = {ERenderMode::RefPathTracer, ERenderMode::FastPathTracer, ERenderMode::Forward};
        for (int m = 0; m < 3; ++m) {
            const std::vector<Rgba8> image = render_in(modes[m]);
            for (const Rgba8& texel : image) counts[m] += black(texel) ? 1 : 0;
        }
        EXPECT_EQ(counts[0], 0u) << "the reference";
        EXPECT_LE(counts[1], counts[0]) << "FastPathTracer";
        EXPECT_LE(counts[2], counts[0]) << "Forward";
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

// The room towards its far corner at near and far planes whose ratio
// reaches 10^9, in every mode, against the same room at far 100 with the
// same near plane: each 16 x 16 block's mean within 2% (and a byte), and no
// pixel black that is not black there. A camera ray's direction comes from
// the camera's rotation and field of view, whatever the planes; before,
// rays unprojected through the inverse view-projection came apart past a
// ratio of about 2 * 10^7, and the path tracers left whole frames black.
TEST_F(ConcaveCornersTest, TheRoomRendersAtEveryNearAndFarPlaneAsAtAFarPlaneOf100) {
    const struct {
        float nearPlane, farPlane;
    } planes[] = {{0.001f, 65504.0f}, {0.0001f, 10000.0f}, {6.1035156e-5f, 65504.0f}, {0.0001f, 1.0e6f}};
    const ERenderMode modes[] = {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug};
    const float lightPosition[3] = {0.2f, 2.2f, 0.1f};
    const auto camera = [](float nearPlane, float farPlane) {
        char text[320];
        std::snprintf(text, sizeof(text),
                      R"({"position": [0.3, 1.3, 1.8], "rotation": [-0.12854321, 0.17216259, 0.02266564, 0.97638259],)"
                      R"( "resolution": [64, 64], "near_plane": %.9g, "far_plane": %.9g, "spp": 4})",
                      double(nearPlane), double(farPlane));
        return std::string(text);
    };
    const auto block_mean = [&](const std::vector<Rgba8>& image, uint32_t bx, uint32_t by) {
        double sum = 0.0;
        for (uint32_t y = by * 16; y < by * 16 + 16; ++y)
            for (uint32_t x = bx * 16; x < bx * 16 + 16; ++x) sum += texel(image, x, y).r + texel(image, x, y).g + texel(image, x, y).b;
        return sum / (16.0 * 16.0 * 3.0);
    };
    for (const auto& pair : planes) {
        SCOPED_TRACE("near " + std::to_string(pair.nearPlane) + ", far " + std::to_string(pair.farPlane));
        std::vector<Rgba8> expected[std::size(modes)];
        load(test::parts_json(kRoom, 1.0f), camera(pair.nearPlane, 100.0f), light(lightPosition, true));
        neutral();
        for (size_t m = 0; m < std::size(modes); ++m) expected[m] = render_in(modes[m]);
        load(test::parts_json(kRoom, 1.0f), camera(pair.nearPlane, pair.farPlane), light(lightPosition, true));
        neutral();
        for (size_t m = 0; m < std::size(modes); ++m) {
            SCOPED_TRACE(render_mode_name(modes[m]));
            const std::vector<Rgba8> image = render_in(modes[m]);
            uint32_t blackened = 0;
            for (size_t i = 0; i < image.size(); ++i) blackened += black(image[i]) && !black(expected[m][i]) ? 1 : 0;
            EXPECT_EQ(blackened, 0u);
            for (uint32_t by = 0; by < mHeight / 16; ++by) {
                for (uint32_t bx = 0; bx < mWidth / 16; ++bx) {
                    const double want = block_mean(expected[m], bx, by);
                    EXPECT_NEAR(block_mean(image, bx, by), want, 0.02 * want + 1.0) << "block " << bx << ", " << by;
                }
            }
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
