#version 460
#extension GL_EXT_ray_tracing : require

#include "tests/gfx/shaders/test_rays.glsl"

layout(location = 0) rayPayloadInEXT RayHitRecord payload;

void main() { payload = test_miss_record(); }
