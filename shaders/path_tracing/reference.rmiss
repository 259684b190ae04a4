#version 460
// The reference path tracer's miss: the ray left the scene.
#extension GL_EXT_ray_tracing : require

#include "shaders/path_tracing/reference_payload.glsl"

layout(location = 0) rayPayloadInEXT RefPtPayload payload;

void main() { payload.t = -1.0; }
