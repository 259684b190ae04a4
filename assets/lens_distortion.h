#pragma once
// The radial lens-distortion model of camera profiles and the undistortion
// table the renderer reads it through.
//
// Radii are tangents of the angle from the optical axis: distances on an
// image plane at focal distance 1. A point at radius r is seen at
// distort(r) = r (1 + k1 r^2 + k2 r^4 + k3 r^6).

#include <cstdint>

#include "assets/texture_asset.h"
#include "core/math_types.h"

namespace vorn {

struct LensDistortion {
    float k1 = 0.0f;
    float k2 = 0.0f;
    float k3 = 0.0f;

    bool is_identity() const { return k1 == 0.0f && k2 == 0.0f && k3 == 0.0f; }
    float distort(float r) const { return r * (1.0f + k1 * r * r + k2 * r * r * r * r + k3 * r * r * r * r * r * r); }
    // The x coordinate distorted by its own radius, y untouched.
    float2 distort(float2 p) const { return {distort(p.x), p.y}; }
    // The radius that distorts to rd: the best of 24 fixed-point steps.
    float undistort(float rd) const;
    // How much wider than the frame the undistorted view must be: the
    // largest undistort(R) / R along the frame's top and right edges (66
    // samples each), frame half-extents (aspect t, t); at least 1.
    float max_radial_scale(float aspect, float tanHalfFov) const;
    // The vertical field of view (radians) that covers the distorted frame.
    float lens_distorted_fov(float aspect, float fov) const;
    // The 256-entry R32_Float table: entry i answers for the squared radius
    // i / 255 of the frame (1 at its corner) with undistort(R) / R scaled so
    // that the widened view maps back to the frame. Warns under
    // "LensDistortion" when the model cannot reach the frame's corner.
    void build_undistortion_lut(TextureAsset* out, float aspect, float fov) const;
};

}  // namespace vorn
