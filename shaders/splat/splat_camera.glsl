// The camera buffer and the per-camera constants as the splat shaders read
// them; a shader declares its other bindings from binding 2 on.

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"

// World to the camera's view space (looking along -z).
vec3 splat_view_position(GPUCamera camera, vec3 world) { return mat3(camera.rotation) * (world - camera.position); }
