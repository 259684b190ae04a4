// The Gaussian splat as the splat readers produce it and the splat shaders
// read it from a storage buffer, 144 bytes per splat.
#ifndef VORN_SHADERS_SHARED_SPLAT_RECORDS_H
#define VORN_SHADERS_SHARED_SPLAT_RECORDS_H

#ifndef __cplusplus
#extension GL_EXT_shader_16bit_storage : require
#endif

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

struct GaussianSplat {
    float position[3];
    float rotation[4];  // x, y, z, w; unit length
    float scale[3];     // linear extent along the splat's own axes
    // Spherical-harmonic colour as stored in the source: the degree-0
    // coefficient, then the 15 coefficients of degrees 1 to 3, each R, G, B.
    // Coefficients beyond the source's degree are 0.
    half shDC[3];
    half shRest[45];
    float opacity;       // in [0, 1]
    uint instanceIndex;  // written by the renderer before upload; 0 in the asset
#ifdef __cplusplus
    // The identity rotation and nothing else, as a splat list grows.
    GaussianSplat()
        : position{}, rotation{0.0f, 0.0f, 0.0f, 1.0f}, scale{}, shDC{}, shRest{}, opacity(0.0f), instanceIndex(0) {}
#endif
};
VORN_GPU_ASSERT_SIZE(GaussianSplat, 144);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, rotation, 12);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, scale, 28);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, shDC, 40);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, shRest, 46);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, opacity, 136);
VORN_GPU_ASSERT_OFFSET(GaussianSplat, instanceIndex, 140);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_SPLAT_RECORDS_H
