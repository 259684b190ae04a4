#version 460
// The environment behind the geometry: drawn with the full-screen triangle
// at depth 1, so depth-tested it lands only where nothing was drawn. Each
// pixel shows what the active environment sends along its view ray
// (environment.glsl, the path tracers' definition too); without an active
// environment it is black.

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
layout(set = 0, binding = 2) readonly buffer _EnvMapDataBuffer { uint words[]; } envLights;
layout(set = 0, binding = 3) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 4) uniform sampler _BindlessSamplers[];

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#define VORN_ENV_LIGHT_WORD(i) envLights.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/shared/envmap_shared.h"
#include "shaders/shared/lighting_shared.h"
#include "shaders/shared/view_shared.h"
#include "shaders/common/environment.glsl"

layout(location = 0) out vec4 outColor;

void main() {
    vec3 radiance = vec3(0.0);
    if (globals.envMapIndex >= 0) {
        uint camera = globals.cameraSlot * kGpuCameraWords;
        uint size = VORN_CAMERA_WORD(camera + kGpuCameraResolution);
        vec2 ndc = (gl_FragCoord.xy / vec2(float(size & 0xFFFFu), float(size >> 16))) * 2.0 - 1.0;
        vec3 direction = view_ray_world(VORN_CAMERA_MAT4(camera + kGpuCameraRotation), VORN_CAMERA_MAT4(camera + kGpuCameraProjection), ndc);
        radiance = environment_radiance(gpu_env_light(uint(globals.envMapIndex)), normalize(direction));
    }
    outColor = vec4(radiance, 1.0);
}
