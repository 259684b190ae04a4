#version 460
// The first opaque hit of one world-space ray against the scene's top level,
// within the push constants' distance range.
#extension GL_EXT_ray_query : require

#include "shaders/shared/picking_shared.h"

layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    RayQueryConstants constants;
} push;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _SceneRTAS;
layout(set = 0, binding = 1) writeonly buffer _RayCastResBufferRW { PickingResult result; } result;

#include "picking_trace.glsl"

void main() {
    RayQueryConstants c = push.constants;
    vec3 origin = vec3(c.origin[0], c.origin[1], c.origin[2]);
    vec3 direction = vec3(c.direction[0], c.direction[1], c.direction[2]);
    write_result(trace_scene(origin, direction, c.range.x, c.range.y));
}
