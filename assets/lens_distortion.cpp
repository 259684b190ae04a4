/*
 * Inverts the radial lens model numerically, then uses that inverse to widen a camera's field of
 * view and to fill a one-row float texture for the renderer. undistort is the building block for
 * the other three methods. max_radial_scale samples it along the frame's edges. lens_distorted_fov
 * turns that scale into an angle. build_undistortion_lut uses both to fill its entries.
 */
#include "assets/lens_distortion.h"

#include <cmath>

#include "core/log.h"

namespace vorn {

namespace {
constexpr uint32_t kTableEntries = 256;
constexpr float kPi = 3.1415927f;
}  // namespace

float LensDistortion::undistort(float rd) const {
    // The start is r = rd, the identity guess, scored by how far its distortion misses rd. The
    // loop keeps whichever iterate misses least, so if the iteration diverges, the best point is
    // returned rather than the last.
    float best = rd;
    float bestError = std::fabs(distort(rd) - rd);
    float r = rd;
    for (uint32_t i = 0; i < 24; ++i) {
        const float r2 = r * r;
        // This fixed-point step solves r·f(r) = rd when it converges. With k1 = 0.1 and rd = 1, r
        // goes 0.909, then 1/(1 + 0.1·0.826) ≈ 0.924.
        r = rd / (1.0f + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
        const float error = std::fabs(distort(r) - rd);
        if (error < bestError) {
            best = r;
            bestError = error;
        }
    }
    return best;
}

float LensDistortion::max_radial_scale(float aspect, float tanHalfFov) const {
    float scale = 1.0f;
    for (uint32_t i = 0; i <= 65; ++i) {
        const float d = float(i) / 65.0f;
        // This is the radius of a top-edge point (x = aspect·d·t, y = t); the next line gives a
        // right-edge point (x = aspect·t, y = d·t). Both reach the corner at d = 1.
        const float top = std::sqrt((aspect * d) * (aspect * d) + 1.0f) * tanHalfFov;
        const float right = std::sqrt(d * d + aspect * aspect) * tanHalfFov;
        scale = std::fmax(scale, std::fmax(undistort(top) / top, undistort(right) / right));
    }
    return scale;
}

float LensDistortion::lens_distorted_fov(float aspect, float fov) const {
    if (is_identity()) return fov;
    const float t = std::tan(fov / 2.0f);
    // The scale widens the tangent, not the angle. With t = 1 and a scale of 1.2, the result is
    // 2·atan(1.2) ≈ 100.4 degrees instead of 90.
    return 2.0f * std::atan(max_radial_scale(aspect, t) * t);
}

void LensDistortion::build_undistortion_lut(TextureAsset* out, float aspect, float fov) const {
    out->mFormat = EFormat::R32_Float;
    out->mType = ETextureType::Texture2D;
    out->mWidth = kTableEntries;
    out->mHeight = 1;
    out->mDepth = 1;
    out->mMips = 1;
    out->mBytes.resize(kTableEntries * 4);
    // If the bytes cannot be had, the texture stays described but unfilled.
    if (out->mBytes.size() != kTableEntries * 4) return;

    const float e = std::tan(fov / 2.0f);
    const float l = std::tan(lens_distorted_fov(aspect, fov) / 2.0f);
    const float corner = e * std::sqrt(aspect * aspect + 1.0f);
    if (std::fabs(distort(undistort(corner)) - corner) > 0.001f)
        VORN_LOG_WARNING("LensDistortion",
                         "The radial distortion could not be modeled for a %.0f degree frame, the distortion will not be accurate.",
                         double(fov * 180.0f / kPi));
    float* entries = reinterpret_cast<float*>(out->mBytes.data());
    // Entry 0 would divide by a zero radius. undistort(r)/r tends to 1 there, which leaves only e
    // / l.
    entries[0] = e / l;
    for (uint32_t i = 1; i < kTableEntries; ++i) {
        // The square root spaces entries evenly in squared radius: entry 64 stands for r ≈
        // 0.50·corner.
        const float r = std::sqrt(float(i) / 255.0f) * corner;
        entries[i] = undistort(r) / r * (e / l);
    }
}

}  // namespace vorn
