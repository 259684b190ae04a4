#version 460
// The pre-integrated FGD table: one texel per invocation, 8 x 8 a group,
// 8 x 8 groups over the 64 x 64 texels (fgd_shared.h holds the definition).

#include "shaders/shared/fgd_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rg16f) uniform writeonly image2D _PreIntegratedFGDTextureRW;

void main() {
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (texel.x >= kFgdSize || texel.y >= kFgdSize) return;
    vec2 fgd = fgd_integrate(fgd_texel_cosine(texel.x), fgd_texel_roughness(texel.y));
    imageStore(_PreIntegratedFGDTextureRW, ivec2(texel), vec4(fgd, 0.0, 0.0));
}
