#version 460
#extension GL_EXT_ray_tracing : require

#include "tests/gfx/shaders/test_rays.glsl"

layout(location = 0) rayPayloadInEXT RayHitRecord payload;
hitAttributeEXT float2 barycentrics;

void main() { payload = RayHitRecord(uint(gl_PrimitiveID) + 1u, uint(gl_InstanceCustomIndexEXT), gl_HitTEXT, 0u); }
