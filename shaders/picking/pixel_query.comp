#version 460
// The surface under a pixel of a camera: a ray from the camera's position
// through the pixel's centre, from the near to the far plane, as the raster
// passes project (view_shared.h: row 0 at the top, the y axis flipped).
#extension GL_EXT_ray_query : require

#include "shaders/shared/picking_shared.h"

layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    PixelQueryConstants constants;
} push;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _SceneRTAS;
layout(set = 0, binding = 1) writeonly buffer _RayCastResBufferRW { PickingResult result; } result;
layout(set = 0, binding = 2) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"
#include "picking_trace.glsl"

// The camera-relative point of an NDC position at depth d (0 near, 1 far).
vec3 unproject(GPUCamera camera, vec2 ndc, float depth) {
    vec4 p = camera.inverseViewProjection * vec4(ndc.x, -ndc.y, depth, 1.0);
    return p.xyz / p.w;
}

void main() {
    PixelQueryConstants c = push.constants;
    uint slots = uint(cameraBuffer.words.length()) / kGpuCameraWords;
    // The main camera's record is the last one; any other index must name
    // a scene camera.
    uint slot = c.cameraIndex == 0xFFFFFFFFu ? slots - 1u : c.cameraIndex;
    if (slots == 0u || slot >= slots - (c.cameraIndex == 0xFFFFFFFFu ? 0u : 1u)) {
        write_result(PickingHit(vec3(0.0), kPickingMiss));
        return;
    }
    GPUCamera camera = gpu_camera(slot);
    vec2 size = vec2(camera.resolution);
    vec2 ndc = (vec2(c.pixelX, c.pixelY) + 0.5) / size * 2.0 - 1.0;
    vec3 near = unproject(camera, ndc, 0.0);
    vec3 far = unproject(camera, ndc, 1.0);
    vec3 direction = normalize(far - near);
    write_result(trace_scene(camera.position, direction, length(near), length(far)));
}
