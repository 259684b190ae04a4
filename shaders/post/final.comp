#version 460
// The camera's sensor and colour management on the linear image
// (sensor_shared.h, tone_mapping_shared.h): lens distortion and lateral
// chromatic aberration where the reads land, exposure, vignette, sensor
// noise and the tone mapper, into the finished image. 8 x 8 pixels a group
// over the camera's image; the push constants are 1 / the size of the
// source texture, which may be larger.

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

#include "post_camera.glsl"
#include "shaders/shared/sensor_shared.h"
#include "shaders/shared/tone_mapping_shared.h"

layout(push_constant) uniform PushConstants {
    vec2 inverseSourceSize;
} push;

layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform sampler _LinearSampler;
layout(set = 0, binding = 4) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 5) uniform texture3D _BindlessTextures3D[];
layout(set = 0, binding = 6) uniform sampler _BindlessSamplers[];
layout(set = 0, binding = 7, r11f_g11f_b10f) uniform writeonly image2D _OutputTextureRW;

vec2 gSize;

// The source filtered at frame coordinates, kept inside the camera's image.
vec3 read(vec2 f) {
    vec2 position = clamp(f * gSize, vec2(0.5), gSize - 0.5);
    return textureLod(sampler2D(_ColorTexture, _LinearSampler), position * push.inverseSourceSize, 0.0).rgb;
}

void main() {
    GPUCamera camera = post_camera();
    ivec2 size = ivec2(camera.resolution);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    gSize = vec2(size);
    vec2 f = (vec2(p) + 0.5) / gSize;
    float radius2 = sensor_frame_radius2(f, gSize.x / gSize.y);

    bool distorted = camera.distortionIndex >= 0 && camera.samplerIndex >= 0;
    bool aberrated = camera.lateralScales != vec2(0.0);
    vec3 c;
    if (!distorted && !aberrated) {
        c = texelFetch(_ColorTexture, p, 0).rgb;
    } else {
        vec2 lens = f;
        if (distorted) {
            float scale = textureLod(sampler2D(_BindlessTextures2D[nonuniformEXT(camera.distortionIndex)],
                                               _BindlessSamplers[nonuniformEXT(camera.samplerIndex)]),
                                     vec2(sensor_distortion_u(radius2), 0.5), 0.0).r;
            lens = sensor_scale_about_centre(f, scale);
        }
        c.g = read(lens).g;
        c.r = read(sensor_scale_about_centre(lens, 1.0 + camera.lateralScales.x)).r;
        c.b = read(sensor_scale_about_centre(lens, 1.0 + camera.lateralScales.y)).b;
    }

    c *= sensor_exposure(camera.iso, camera.aperture, camera.shutter, camera.exposureCompensation);
    if (camera.vignetteStrength != 0.0)
        c *= sensor_vignette(radius2, camera.vignetteStrength, camera.vignetteK1, camera.vignetteK2, camera.vignetteTint);
    if (camera.noiseStrength > 0.0) {
        vec3 sigma = vec3(sensor_noise_sigma(c.r, camera.iso, camera.noiseBaseISO, camera.noiseStrength),
                          sensor_noise_sigma(c.g, camera.iso, camera.noiseBaseISO, camera.noiseStrength),
                          sensor_noise_sigma(c.b, camera.iso, camera.noiseBaseISO, camera.noiseStrength));
        c += sigma * sensor_normal3(uint(p.x), uint(p.y), camera.frameIndex);
    }
    // Nothing below black, and no NaN, reaches the mappers.
    c = vec3(c.r >= 0.0 ? c.r : 0.0, c.g >= 0.0 ? c.g : 0.0, c.b >= 0.0 ? c.b : 0.0);

    if (camera.toneMapper == kToneMapperLut) {
        if (camera.lutIndex >= 0 && camera.samplerIndex >= 0) {
            float n = float(textureSize(_BindlessTextures3D[nonuniformEXT(camera.lutIndex)], 0).x);
            vec3 uvw = lut_coordinate(srgb_encode3(c), n);
            c = srgb_decode3(textureLod(sampler3D(_BindlessTextures3D[nonuniformEXT(camera.lutIndex)],
                                                  _BindlessSamplers[nonuniformEXT(camera.samplerIndex)]),
                                        uvw, 0.0).rgb);
        }
    } else {
        c = tonemap_apply(camera.toneMapper, c);
    }
    imageStore(_OutputTextureRW, p, vec4(c, 1.0));
}
