// What the post-process shaders that read the camera share: the global
// constants at binding 0 and the camera records at binding 1, and the
// rendered camera's record (its image is the top-left corner of every
// target).

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"

GPUCamera post_camera() { return gpu_camera(globals.cameraSlot); }

// The camera image's size in pixels, no more than the targets'.
ivec2 post_camera_size(ivec2 targetSize) {
    uint size = VORN_CAMERA_WORD(globals.cameraSlot * kGpuCameraWords + kGpuCameraResolution);
    return clamp(ivec2(int(size & 0xFFFFu), int(size >> 16)), ivec2(1), targetSize);
}
