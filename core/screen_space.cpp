/*
 * Turns texture coordinates into homogeneous clip points with uv_to_ndc, sends them through the
 * given matrix and divides by w, giving either a point or a normalised direction.
 */
#include "core/screen_space.h"

#include <algorithm>

#include "core/matrix.h"
#include "core/vector_math.h"

namespace vorn {

// The y sign flips because v grows downwards: uv (0, 0), the top-left corner, gives (−1, 1), and
// uv (1, 1) gives (1, −1).
float4 uv_to_ndc(float2 uv, float depth) { return {2.0f * uv.x - 1.0f, 1.0f - 2.0f * uv.y, depth, 1.0f}; }

float3 unproject_uv(float2 uv, const float4x4& m, float depth) {
    const float4 c = float4_mul_float4x4(uv_to_ndc(uv, depth), m);
    return {c.x / c.w, c.y / c.w, c.z / c.w};
}

float3 unproject_direction(float2 uv, const float4x4& m) {
    const float4 c = float4_mul_float4x4(uv_to_ndc(uv, 0.5f), m);
    const float3 d = {c.x / c.w, c.y / c.w, c.z / c.w};
    // FLT_EPSILON keeps a degenerate direction from dividing by zero.
    return d / std::max(length(d), 1.1920929e-7f);
}

}  // namespace vorn
