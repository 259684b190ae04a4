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
#include "shaders/shared/view_shared.h"
#include "picking_trace.glsl"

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
    // The ray's length per unit of view depth puts the planes along it.
    vec3 ray = view_ray_world(camera.rotation, camera.projection, ndc);
    float perDepth = length(ray);
    write_result(trace_scene(camera.position, ray / perDepth, camera.nearPlane * perDepth, camera.farPlane * perDepth));
}
