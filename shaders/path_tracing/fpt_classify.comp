#version 460
// The fast path tracer's tile classification: one 8 x 8 group per tile of
// the camera image lists its tile when any pixel shows geometry, counting it
// into the first dispatch's list and arguments (fast_path_tracer_shared.h).

#include "shaders/shared/fast_path_tracer_shared.h"
#include "shaders/shared/global_constants.h"
#include "shaders/shared/visibility_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PushConstants {
    FptClassifyConstants push;
};

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
#define VORN_FPT_VISIBILITY 2
#include "shaders/path_tracing/fpt_images.glsl"
layout(set = 0, binding = 3) buffer _IndirectDispatchArgsRW { uint words[]; } arguments;
layout(set = 0, binding = 4) writeonly buffer _TileBufferRW { uint words[]; } tiles;

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"

shared uint tileShowsGeometry;

void main() {
    if (gl_LocalInvocationIndex == 0u) tileShowsGeometry = 0u;
    barrier();
    uint size = VORN_CAMERA_WORD(globals.cameraSlot * kGpuCameraWords + kGpuCameraResolution);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x < int(size & 0xFFFFu) && p.y < int(size >> 16)) {
        for (int s = 0; s < int(push.sampleCount); ++s)
            if (fpt_visibility(p, s) != kVisibilityNone) atomicOr(tileShowsGeometry, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && tileShowsGeometry != 0u) {
        uint slot = atomicAdd(arguments.words[kFptTileCountWord], 1u);
        tiles.words[slot] = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
        atomicMax(arguments.words[0], min(slot + 1u, push.maxGroups));
    }
}
