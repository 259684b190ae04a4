// The Gaussian splatting pass (shaders/splat/): what its shaders hand each
// other and the conventions behind the picture, once for GLSL and C++.
//
// Spaces. A splat record holds its centre in world space, its rotation and
// scale in its light field's own frame; the light field's chunk supplies
// A = scale-then-rotation (SplatChunk::scaleRotation), so the splat's world
// axes are the columns of A * rotation(q) * diag(scale). View space is the
// camera's, as every pass sees it: view = rotation matrix of the camera
// record * (world - camera position), looking along -z; the projection and
// the y negation of the raster passes (clip = viewProjection * (world -
// camera position), y negated) put pixel (0, 0) at the top left.
//
// 1. Keys (shader 75, one thread per splat). A splat is drawn when its
//    centre's view depth D = -view.z lies strictly between the camera's near
//    and far planes and its opacity reaches kSplatMinAlpha; its key is then
//    the bits of D as a float, which for positive floats sort like the
//    depths, nearest first. Other splats get kSplatCulledKey, which sorts
//    after every drawn one. Drawn splats are counted into the draw record's
//    instance count, so after the sort positions 0 .. count - 1 of the index
//    buffer are the drawn splats, front to back.
//
// 2. Draw record (74 writes it, 75 counts into it, 76 and 77 read it, the
//    draw consumes it): {6 vertices, drawn splats, 0, 0}, one instance per
//    drawn splat, two triangles each.
//
// 3. View data (77, one thread per drawn splat, 32 bytes, SplatViewData):
//    the centre in pixels of the camera image, its depth as the depth buffer
//    stores it, the 2D covariance in pixels^2 and the colour. The 2D
//    covariance is the EWA projection J W S W^T J^T of the world covariance S
//    (J the Jacobian of the perspective at the centre, its x and y taken no
//    further out than 1.3 times the field of view), plus kSplatLowPass on the
//    diagonal so that no splat is thinner than a pixel. A splat whose
//    covariance is not positive definite, or whose quad misses the image,
//    gets a zero covariance and draws nothing.
//
// 4. Colour: sh_evaluate (sh_shared.h) of the record's 16 coefficients (the
//    DC one, then the 15 of degrees 1-3, coefficient-major) in the unit
//    direction from the camera to the centre, turned into the light field's
//    frame (the inverse of the chunk's rotation), clamped at 0. The tint was
//    applied to the coefficients when the scene was built.
//
// 5. Raster (78/79): a quad along the covariance's eigenvectors reaching
//    kSplatExtent standard deviations, or as far as the alpha stays at
//    kSplatMinAlpha if that is nearer (splat_extent), at the centre's depth
//    (tested less-or-equal, not written). A fragment's alpha is
//    opacity * exp(-0.5 m^2), m its Mahalanobis distance from the centre,
//    discarded under kSplatMinAlpha; it writes premultiplied (colour * alpha,
//    alpha), and the pipeline blends front to back "under" what is there:
//    dst += (1 - dst.a) * src.

#ifndef VORN_SHADERS_SHARED_SPLAT_SHARED_H
#define VORN_SHADERS_SHARED_SPLAT_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kSplatCulledKey) = 0xFFFFFFFFu;
VORN_GPU_CONSTANT(uint, kSplatKeyGroupSize) = 1024u;
VORN_GPU_CONSTANT(uint, kSplatViewGroupSize) = 256u;
// Groups of the view-data dispatch at most: every device takes 65535 along
// x, and a scene can draw more splats than that many groups hold.
VORN_GPU_CONSTANT(uint, kSplatViewMaxGroups) = 65535u;
VORN_GPU_CONSTANT(uint, kSplatQuadVertices) = 6u;
// The draw record's words.
VORN_GPU_CONSTANT(uint, kSplatDrawVertexCount) = 0u;
VORN_GPU_CONSTANT(uint, kSplatDrawInstanceCount) = 1u;
VORN_GPU_CONSTANT(float, kSplatLowPass) = 0.3f;
VORN_GPU_CONSTANT(float, kSplatExtent) = 3.0f;
VORN_GPU_CONSTANT(float, kSplatMinAlpha) = 1.0f / 255.0f;
VORN_GPU_CONSTANT(float, kSplatFrustumSlack) = 1.3f;

// The leading words of the 64-byte push block of shaders 75 and 77.
struct SplatConstants {
    uint splatCount;
    uint reserved[3];
};
VORN_GPU_ASSERT_SIZE(SplatConstants, 16);

struct SplatViewData {
    float2 centre;  // pixels of the camera image, (0, 0) its top-left corner
    float depth;    // as the depth buffer stores it: 0 at near, 1 at far
    float covarianceXX;
    float covarianceXY;
    float covarianceYY;
    uint colorRG;  // halves: red low, green high
    uint colorBA;  // halves: blue low, opacity high
};
VORN_GPU_ASSERT_SIZE(SplatViewData, 32);

VORN_GPU_FUNCTION uint splat_key(float viewDepth, float nearPlane, float farPlane, float opacity) {
    bool drawn = viewDepth > nearPlane && viewDepth < farPlane && opacity >= kSplatMinAlpha;
    return drawn ? floatBitsToUint(viewDepth) : kSplatCulledKey;
}

// v rotated by the unit quaternion q = (x, y, z, w).
VORN_GPU_FUNCTION float3 splat_rotate(float4 q, float3 v) {
    float3 u = float3(q.x, q.y, q.z);
    float3 t = 2.0f * cross(u, v);
    return v + q.w * t + cross(u, t);
}

// The 2D covariance (xx, xy, yy) in pixels^2 of a splat whose centre is t
// and whose three scaled axes are a0, a1, a2, all in view space; focal is
// the focal length in pixels along x and y, halfSize half the image's size.
VORN_GPU_FUNCTION float3 splat_covariance_2d(float3 t, float3 a0, float3 a1, float3 a2, float2 focal, float2 halfSize) {
    float depth = -t.z;
    float limitX = kSplatFrustumSlack * halfSize.x / focal.x;
    float limitY = kSplatFrustumSlack * halfSize.y / focal.y;
    float x = clamp(t.x / depth, -limitX, limitX);
    float y = clamp(t.y / depth, -limitY, limitY);
    // Rows of J: pixel x = focal.x * t.x / depth, pixel y = -focal.y * t.y / depth.
    float3 jx = float3(focal.x / depth, 0.0f, focal.x * x / depth);
    float3 jy = float3(0.0f, -focal.y / depth, -focal.y * y / depth);
    float2 p0 = float2(dot(jx, a0), dot(jy, a0));
    float2 p1 = float2(dot(jx, a1), dot(jy, a1));
    float2 p2 = float2(dot(jx, a2), dot(jy, a2));
    return float3(p0.x * p0.x + p1.x * p1.x + p2.x * p2.x + kSplatLowPass, p0.x * p0.y + p1.x * p1.y + p2.x * p2.y,
                  p0.y * p0.y + p1.y * p1.y + p2.y * p2.y + kSplatLowPass);
}

// How many standard deviations the quad reaches: kSplatExtent, or less when
// the footprint's alpha falls under kSplatMinAlpha sooner.
VORN_GPU_FUNCTION float splat_extent(float opacity) {
    return min(kSplatExtent, sqrt(2.0f * log2(max(opacity, kSplatMinAlpha) / kSplatMinAlpha) * 0.69314718f));
}

// One standard deviation along each eigenvector of the covariance (xx, xy,
// yy), in pixels: the major axis in xy, the minor one in zw.
VORN_GPU_FUNCTION float4 splat_axes(float3 covariance) {
    float mid = 0.5f * (covariance.x + covariance.z);
    float det = covariance.x * covariance.z - covariance.y * covariance.y;
    float spread = sqrt(max(mid * mid - det, 0.0f));
    float major = max(mid + spread, 0.0f);
    float minor = max(mid - spread, 0.0f);
    float2 direction = float2(covariance.y, major - covariance.x);
    if (abs(covariance.y) <= 1e-12f) direction = covariance.x >= covariance.z ? float2(1.0f, 0.0f) : float2(0.0f, 1.0f);
    float len = sqrt(dot(direction, direction));
    direction = float2(direction.x / len, direction.y / len);
    float a = sqrt(major);
    float b = sqrt(minor);
    return float4(direction.x * a, direction.y * a, -direction.y * b, direction.x * b);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_SPLAT_SHARED_H
