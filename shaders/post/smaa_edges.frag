#version 460
// SMAA, step 1: luma edge detection (smaa_shared.h). A pixel's edge on its
// left and top sides is a luma step above the threshold that no neighbouring
// step dwarfs (local contrast adaptation). Luma is judged on the exposed
// image, compressed by x / (1 + x) and square-rooted, close to how it will
// be seen. Pixels without an edge are discarded, so only edge pixels mark
// the stencil for the weight step.

#extension GL_EXT_samplerless_texture_functions : require

#include "post_camera.glsl"
#include "shaders/shared/sensor_shared.h"
#include "shaders/shared/smaa_shared.h"

layout(set = 0, binding = 2) uniform texture2D _ColorTexture;
layout(set = 0, binding = 3) uniform sampler _PointSampler;

layout(location = 0) out vec2 outEdges;

ivec2 gSize;
float gExposure;

float luma(ivec2 p) {
    p = clamp(p, ivec2(0), gSize - 1);
    vec3 c = textureLod(sampler2D(_ColorTexture, _PointSampler), (vec2(p) + 0.5) / vec2(textureSize(_ColorTexture, 0)), 0.0).rgb;
    float y = dot(c, vec3(0.2126, 0.7152, 0.0722)) * gExposure;
    y = y >= 0.0 ? min(y, 65504.0) : 0.0;  // NaN too
    return sqrt(y / (1.0 + y));
}

void main() {
    GPUCamera camera = post_camera();
    gSize = post_camera_size(textureSize(_ColorTexture, 0));
    gExposure = sensor_exposure(camera.iso, camera.aperture, camera.shutter, camera.exposureCompensation);
    ivec2 p = ivec2(gl_FragCoord.xy);

    float l = luma(p);
    // The image's first column and row have no neighbour to differ from.
    float left = p.x > 0 ? luma(p + ivec2(-1, 0)) : l;
    float top = p.y > 0 ? luma(p + ivec2(0, -1)) : l;
    vec2 delta = abs(vec2(l) - vec2(left, top));
    vec2 edges = step(vec2(kSmaaThreshold), delta);
    if (edges.x + edges.y == 0.0) discard;

    vec2 around = abs(vec2(l) - vec2(luma(p + ivec2(1, 0)), luma(p + ivec2(0, 1))));
    vec2 beyond = abs(vec2(left, top) - vec2(luma(p + ivec2(-2, 0)), luma(p + ivec2(0, -2))));
    vec2 largest = max(max(delta, around), beyond);
    edges *= step(vec2(max(largest.x, largest.y)), kSmaaLocalContrastFactor * delta);
    if (edges.x + edges.y == 0.0) discard;
    outEdges = edges;
}
