// The depth buffer's resolution along the view (view_shared.h): how far
// apart two surfaces must lie for the raster passes' D32 depth to tell which
// is in front, the stretch of a pixel's ray over which the raster-started
// modes look for a surface in front of the one the depth test kept.

#include <gtest/gtest.h>

#include <bit>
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

}  // namespace
}  // namespace vorn
