// The denoiser's data buffer and its conversion passes (built-in shaders 83
// and 84), for the shaders and the C++ that hands the planes to the
// denoising library.
//
// For an image of W x H pixels the buffer holds four planes back to back,
// each W x H pixels of three IEEE halves (6 bytes), rows packed:
//   plane 0  colour  the radiance image
//   plane 1  albedo  the linear albedo of G-buffer 0
//   plane 2  normal  the world-space shading normal of G-buffer 0
//   plane 3  output  what the filter writes
// so plane p starts at byte W * H * 6 * p, and the image needs W * H * 24
// bytes of the buffer. Pixel (x, y) is element y * W + x of its plane.
//
// Both passes read "_ConvertCB": W, H, 1 / W, 1 / H as floats.

#ifndef VORN_SHADERS_SHARED_DENOISE_SHARED_H
#define VORN_SHADERS_SHARED_DENOISE_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kDenoisePlaneColor) = 0u;
VORN_GPU_CONSTANT(uint, kDenoisePlaneAlbedo) = 1u;
VORN_GPU_CONSTANT(uint, kDenoisePlaneNormal) = 2u;
VORN_GPU_CONSTANT(uint, kDenoisePlaneOutput) = 3u;
VORN_GPU_CONSTANT(uint, kDenoisePlaneCount) = 4u;
VORN_GPU_CONSTANT(uint, kDenoiseBytesPerPlanePixel) = 6u;
VORN_GPU_CONSTANT(uint, kDenoiseBytesPerPixel) = 24u;

struct DenoiseConvertConstants {
    float4 size;  // W, H, 1 / W, 1 / H
};
VORN_GPU_ASSERT_SIZE(DenoiseConvertConstants, 16);

// The first half of a pixel in the buffer seen as an array of halves.
VORN_GPU_FUNCTION uint denoise_half_index(uint plane, uint pixel, uint pixelCount) { return (plane * pixelCount + pixel) * 3u; }

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_DENOISE_SHARED_H
