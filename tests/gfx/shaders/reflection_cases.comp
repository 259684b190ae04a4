#version 460
// Not meant to run: a catalogue of the binding shapes the pipeline layer
// reflects. Set 0 holds only binding 3, set 1 is empty, set 2 holds the rest.
#extension GL_EXT_nonuniform_qualifier : require

#include "shaders/shared/gpu_shared.h"

layout(local_size_x = 1) in;

// storage buffer: bound by its block name
layout(set = 0, binding = 3) buffer _EntityBuffer {
    uint entities[];
} entityBuffer;

// constant buffers: bound by the block name without its first five characters
layout(set = 2, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) {
    float4 value;
} globalCB;
layout(set = 2, binding = 1) uniform Short {  // exactly five characters: bound as ""
    float4 value;
} shortCB;

// storage image, separate images (unsized and sized arrays), separate sampler
layout(set = 2, binding = 2, rgba8) uniform writeonly image2D _OutputImage;
layout(set = 2, binding = 3) uniform texture2D _BindlessTextures[];
layout(set = 2, binding = 4) uniform texture2D _MaterialTextures[4];
layout(set = 2, binding = 5) uniform sampler _LinearSampler;

void main() {
    float4 texel = textureLod(sampler2D(_BindlessTextures[nonuniformEXT(entityBuffer.entities[0])], _LinearSampler), float2(0.5), 0.0);
    texel += textureLod(sampler2D(_MaterialTextures[entityBuffer.entities[1] & 3u], _LinearSampler), float2(0.5), 0.0);
    imageStore(_OutputImage, ivec2(0), texel + globalCB.value + shortCB.value);
}
