#version 460
// The reference path tracer's closest hit: where the ray met which triangle;
// the ray generation shades it.
#extension GL_EXT_ray_tracing : require

#include "shaders/path_tracing/reference_payload.glsl"

layout(location = 0) rayPayloadInEXT RefPtPayload payload;
hitAttributeEXT vec2 barycentrics;

void main() {
    payload.barycentrics = barycentrics;
    payload.t = gl_HitTEXT;
    payload.entity = uint(gl_InstanceID);
    payload.primitive = uint(gl_PrimitiveID);
}
