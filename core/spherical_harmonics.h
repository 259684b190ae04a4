#pragma once
// Real spherical harmonics up to degree 3, as Gaussian splats and light
// fields store their view-dependent colour.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// Colour in direction dir (unit length) from (degree + 1)² coefficients,
// offset by 0.5 into the colour range: 0.5 + 0.2820948 · c0 + higher bands.
// A degree above 3 logs an assertion and is evaluated as degree 3 (sixteen
// coefficients are read). The result is not clamped.
float3 evaluate_sh(const float3* coefficients, uint32_t degree, float3 dir);

}  // namespace vorn
