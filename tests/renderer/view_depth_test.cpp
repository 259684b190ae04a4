// The depth buffer's resolution along the view (view_shared.h): how far
// apart two surfaces must lie for the raster passes' D32 depth to tell which
// is in front, the stretch of a pixel's ray over which the raster-started
// modes look for a surface in front of the one the depth test kept.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "shaders/shared/view_shared.h"

namespace vorn {
namespace {

using namespace gpu;

// The depth the projection gives view depth z, as the depth buffer stores it.
float stored_depth(double nearPlane, double farPlane, double z) { return float(farPlane / (farPlane - nearPlane) * (1.0 - nearPlane / z)); }

// It spans kViewDepthUnits steps of the stored depth wherever the depth
// buffer is used: near planes from 0.1 mm to 50 cm, surfaces from a hand's
// breadth to far off.
TEST(ViewDepth, ResolutionSpansTheDepthUnitsItNames) {
    const struct {
        float nearPlane, farPlane, z;
    } cases[] = {
        {0.0001f, 100.0f, 3.0f}, {0.0001f, 100.0f, 0.2f}, {0.1f, 100.0f, 3.0f},
        {0.1f, 100.0f, 60.0f},   {0.01f, 10.0f, 0.3f},    {0.5f, 50.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const float stretch = view_depth_resolution(c.nearPlane, c.farPlane, c.z);
        const float from = stored_depth(c.nearPlane, c.farPlane, c.z);
        const float to = stored_depth(c.nearPlane, c.farPlane, double(c.z) + stretch);
        const int64_t steps = int64_t(std::bit_cast<uint32_t>(to)) - int64_t(std::bit_cast<uint32_t>(from));
        EXPECT_GE(double(steps), 0.9 * kViewDepthUnits) << c.nearPlane << " " << c.z;
        EXPECT_LE(double(steps), kViewDepthUnits + 1.0) << c.nearPlane << " " << c.z;
    }
    // About 8 cm at 3 m behind a near plane of 0.1 mm, 9 um behind one of 10 cm.
    EXPECT_NEAR(view_depth_resolution(0.0001f, 100.0f, 3.0f), 0.086f, 0.01f);
    EXPECT_NEAR(view_depth_resolution(0.1f, 100.0f, 3.0f), 8.6e-5f, 1e-5f);
}

// Surfaces nearer than the near plane are judged at it: the depth test
// never keeps them.
TEST(ViewDepth, ResolutionBeforeTheNearPlaneIsTheNearPlanes) {
    EXPECT_EQ(view_depth_resolution(0.1f, 100.0f, 0.01f), view_depth_resolution(0.1f, 100.0f, 0.1f));
}

// A depth-buffer value goes back to the view depth it stands for at any
// ratio of the planes: within a few units in the last place of the stored
// depth, which is all the buffer keeps of it.
TEST(ViewDepth, AStoredDepthGivesBackItsViewDepthAtEveryRatioOfThePlanes) {
    const struct {
        float nearPlane, farPlane;
    } planes[] = {{0.1f, 100.0f}, {0.001f, 65504.0f}, {0.0001f, 10000.0f}, {6.1035156e-5f, 65504.0f}};
    for (const auto& p : planes) {
        EXPECT_FLOAT_EQ(view_depth_of(p.nearPlane, p.farPlane, 0.0f), p.nearPlane);
        EXPECT_FLOAT_EQ(view_depth_of(p.nearPlane, p.farPlane, 1.0f), p.farPlane);
        for (float z : {0.5f, 3.0f, 40.0f}) {
            const float depth = stored_depth(p.nearPlane, p.farPlane, z);
            // How far one unit in the last place of the stored depth moves z.
            const float step = z - view_depth_of(p.nearPlane, p.farPlane, std::nextafter(depth, 0.0f));
            EXPECT_NEAR(view_depth_of(p.nearPlane, p.farPlane, depth), z, 4.0f * step) << p.nearPlane << " " << p.farPlane << " " << z;
        }
    }
}

}  // namespace
}  // namespace vorn
