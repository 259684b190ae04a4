// View-dependent colour of Gaussian splats and light-field voxels: real
// spherical harmonics of degrees 0 to 3 with the constants and signs of the
// engine's evaluate_sh (core/spherical_harmonics.h), offset by 0.5 into the
// colour range. The shaders always evaluate all sixteen coefficients: the
// records hold zeros past their source's degree, so a degree-0 source shows
// 0.5 + 0.2820948 * c0.

#ifndef VORN_SHADERS_SHARED_SH_SHARED_H
#define VORN_SHADERS_SHARED_SH_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kShCoefficients) = 16u;

// c: coefficients 0 to 15 (R, G, B each); d: a unit direction.
VORN_GPU_FUNCTION float3 sh_evaluate(float3 c[16], float3 d) {
    float x = d.x;
    float y = d.y;
    float z = d.z;
    float xx = x * x;
    float yy = y * y;
    float zz = z * z;
    float3 result = float3(0.5f, 0.5f, 0.5f) + 0.2820948f * c[0];
    result = result - 0.48860252f * y * c[1] + 0.48860252f * z * c[2] - 0.48860252f * x * c[3];
    result = result + 1.0925485f * (x * y) * c[4] - 1.0925485f * (y * z) * c[5] +
             0.31539157f * (2.0f * zz - xx - yy) * c[6] - 1.0925485f * (x * z) * c[7] + 0.54627424f * (xx - yy) * c[8];
    result = result - 0.5900436f * y * (3.0f * xx - yy) * c[9] + 2.8906114f * (x * y) * z * c[10] -
             0.4570458f * y * (4.0f * zz - xx - yy) * c[11] + 0.37317634f * z * (2.0f * zz - 3.0f * xx - 3.0f * yy) * c[12] -
             0.4570458f * x * (4.0f * zz - xx - yy) * c[13] + 1.4453057f * z * (xx - yy) * c[14] -
             0.5900436f * x * (xx - 3.0f * yy) * c[15];
    return result;
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_SH_SHARED_H
