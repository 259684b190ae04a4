#version 460
// The denoiser's input planes (denoise_shared.h): the radiance, and the
// albedo and shading normal of G-buffer 0, as halves, one pixel per
// invocation over the camera's width and height.

#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/denoise_shared.h"
#include "shaders/shared/visibility_shared.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_ConvertCB) { DenoiseConvertConstants convert; };
layout(set = 0, binding = 1) uniform texture2D _InputTexture;
layout(set = 0, binding = 2) uniform utexture2D _GBuffer0Texture;
layout(set = 0, binding = 3) writeonly buffer _OutputBuffer { float16_t halves[]; } planes;

void store(uint plane, uint pixel, uint pixelCount, vec3 value) {
    uint first = denoise_half_index(plane, pixel, pixelCount);
    planes.halves[first] = float16_t(value.x);
    planes.halves[first + 1u] = float16_t(value.y);
    planes.halves[first + 2u] = float16_t(value.z);
}

void main() {
    uvec2 size = uvec2(convert.size.xy);
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= size.x || p.y >= size.y) return;
    uint pixel = p.y * size.x + p.x;
    uint pixelCount = size.x * size.y;
    uvec2 gbuffer = texelFetch(_GBuffer0Texture, ivec2(p), 0).xy;
    store(kDenoisePlaneColor, pixel, pixelCount, texelFetch(_InputTexture, ivec2(p), 0).rgb);
    store(kDenoisePlaneAlbedo, pixel, pixelCount, gbuffer_decode_albedo_roughness(gbuffer.y).rgb);
    store(kDenoisePlaneNormal, pixel, pixelCount, gbuffer_decode_direction(gbuffer.x));
}
