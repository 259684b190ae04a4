#version 460
// Samples the albedo texture of every material through the scene's bindless
// lists at uv (0.5, 0.5), with the material's sampler; a material without an
// albedo texture writes (-1, -1, -1, -1). One thread per material.
#extension GL_EXT_nonuniform_qualifier : require

layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    uint count;
} push;

layout(set = 0, binding = 0) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 1) uniform sampler _BindlessSamplers[];
layout(set = 0, binding = 2) readonly buffer _MaterialBuffer { uint words[]; } materialBuffer;
layout(set = 0, binding = 3) writeonly buffer _OutputBuffer { vec4 values[]; } outputBuffer;

#define VORN_MATERIAL_WORD(i) materialBuffer.words[i]
#include "shaders/shared/scene_records.h"

void main() {
    for (uint m = 0u; m < push.count; ++m) {
        GPUMaterial material = gpu_material(int(m));
        vec4 value = vec4(-1.0);
        if (material.albedoTexture >= 0) {
            value = textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(material.albedoTexture)],
                                         _BindlessSamplers[nonuniformEXT(material.samplerIndex)]),
                               vec2(0.5), 0.0);
        }
        outputBuffer.values[m] = value;
    }
}
