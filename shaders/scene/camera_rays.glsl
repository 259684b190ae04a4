// Rays of the frame's camera (the record at "_GlobalCB"'s camera slot):
// through a point of its image, and the stretch of one within which the
// raster passes' depth test cannot tell surfaces apart. The includer brings
// in scene_bindings.glsl first.

#include "shaders/shared/view_shared.h"

// The direction of the ray through a point of the camera image, in pixels
// (pixel centres at + 0.5, row 0 at the top, view_shared.h), the same for
// every near and far plane.
vec3 camera_ray_direction(vec2 pixel) {
    uint b = globals.cameraSlot * kGpuCameraWords;
    uint size = VORN_CAMERA_WORD(b + kGpuCameraResolution);
    vec2 ndc = pixel / vec2(size & 0xFFFFu, size >> 16) * 2.0 - 1.0;
    return normalize(view_ray_world(VORN_CAMERA_MAT4(b + kGpuCameraRotation), VORN_CAMERA_MAT4(b + kGpuCameraProjection), ndc));
}

// How far along the camera ray of direction, at distance t, the depth test
// cannot tell two surfaces apart (view_depth_resolution): the surface a
// raster pass shows at a pixel may lie that far behind the one in front.
float camera_depth_resolution(vec3 direction, float t) {
    uint b = globals.cameraSlot * kGpuCameraWords;
    // The view looks along -z: a direction's depth per unit of ray is minus
    // its view z.
    float depthPerUnit = max(-(VORN_CAMERA_MAT4(b + kGpuCameraRotation) * vec4(direction, 0.0)).z, 1.0e-6);
    vec2 planes = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraNearFar));
    return view_depth_resolution(planes.x, planes.y, t * depthPerUnit) / depthPerUnit;
}
