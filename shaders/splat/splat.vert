#version 460
// One quad per drawn splat, instance s reading view data s: two triangles
// along the covariance's axes as far as splat_extent, at the centre's
// depth. uv is the fragment's offset in standard deviations.

#include "shaders/shared/splat_shared.h"

#include "shaders/splat/splat_camera.glsl"

layout(set = 0, binding = 2) readonly buffer _SplatViewData { SplatViewData views[]; } viewData;

layout(location = 0) out vec2 uv;
layout(location = 1) flat out vec4 color;

// Counter-clockwise on screen (y down), so front-facing.
const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(1.0, -1.0));

void main() {
    SplatViewData view = viewData.views[gl_InstanceIndex];
    vec2 corner = kCorners[gl_VertexIndex];
    color = vec4(unpackHalf2x16(view.colorRG), unpackHalf2x16(view.colorBA));
    vec4 axes = splat_axes(vec3(view.covarianceXX, view.covarianceXY, view.covarianceYY));
    uv = corner * splat_extent(color.a);
    vec2 pixel = view.centre + uv.x * axes.xy + uv.y * axes.zw;
    vec2 size = vec2(gpu_camera(globals.cameraSlot).resolution);
    gl_Position = vec4(pixel / size * 2.0 - 1.0, view.depth, 1.0);
}
