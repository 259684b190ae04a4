#version 460
// SMAA, step 2: blending weights (smaa_shared.h). Drawn only where step 1
// found an edge (stencil 1). An edge on the pixel's top side is followed
// left and right, one on its left side up and down, two pixels per bilinear
// fetch, the search texture saying how far the run reaches into the last
// pair; the crossing edges at both ends and the distances to them pick the
// areas from the area texture.

#extension GL_EXT_samplerless_texture_functions : require

layout(early_fragment_tests) in;

#include "post_camera.glsl"
#include "shaders/shared/smaa_shared.h"

layout(set = 0, binding = 2) uniform texture2D _EdgeTexture;
layout(set = 0, binding = 3) uniform texture2D _AreaTexture;
layout(set = 0, binding = 4) uniform texture2D _SearchTexture;
layout(set = 0, binding = 5) uniform sampler _LinearSampler;

layout(location = 0) out vec4 outWeights;

vec2 gTexel;

// The edge texture filtered at a position in pixels.
vec2 edges_at(vec2 position) { return textureLod(sampler2D(_EdgeTexture, _LinearSampler), position * gTexel, 0.0).rg; }

// Whether a pair fetch lies wholly inside the run: both pixels have the
// edge (0.875 of the value between them) and nothing crosses.
bool inside_run(float crossing, float run) { return run > 0.8281 && crossing == 0.0; }

int search_delta(float crossing, float run, uint direction) {
    ivec2 texel = ivec2(int(round(crossing * 32.0)) + int(direction), int(round(run * 32.0)));
    return int(round(texelFetch(_SearchTexture, texel, 0).r * 255.0 / kSmaaSearchScale));
}

int crossing_code(float value) { return int(round(value * 4.0)); }

vec2 area(int code1, int code2, int d1, int d2) {
    return texelFetch(_AreaTexture, ivec2(smaa_area_texel(uint(code1), uint(code2), uint(d1), uint(d2))), 0).rg;
}

// Fetch positions in pixels (texel a's centre at a + 0.5): the pair of the
// near pixel and the one before it (searching down) or after it (searching
// up), and the point across an edge between pixel c and the one before it
// that gives c the given weight.
float lower_pair(int near) { return float(near) - 0.5 + kSmaaPairNear; }
float higher_pair(int near) { return float(near) + 1.5 - kSmaaPairNear; }
float across(int c, float weight) { return float(c) - 0.5 + weight; }

// The run along x of the edge on top of pixel p.
vec2 horizontal_weights(ivec2 p, ivec2 size) {
    float y = across(p.y, kSmaaPairSide);
    int near = p.x;
    vec2 e;
    for (uint i = 0u;; ++i) {
        e = edges_at(vec2(lower_pair(near), y));
        if (!inside_run(e.r, e.g) || i + 1u >= kSmaaMaxSearchSteps || near <= 1) break;
        near -= 2;
    }
    int left = clamp(near + 1 - search_delta(e.r, e.g, 0u), 0, p.x);

    near = p.x + 1;
    for (uint i = 0u;; ++i) {
        e = edges_at(vec2(higher_pair(near), y));
        if (!inside_run(e.r, e.g) || i + 1u >= kSmaaMaxSearchSteps || near + 2 >= size.x) break;
        near += 2;
    }
    int right = clamp(near - 1 + search_delta(e.r, e.g, kSmaaSearchDirection), p.x, size.x - 1);

    // A crossing at the right end lies on the left side of the pixel after
    // it; past the image there is none.
    float crossingY = across(p.y, kSmaaCrossingSide);
    int code1 = crossing_code(edges_at(vec2(float(left) + 0.5, crossingY)).r);
    int code2 = right + 1 < size.x ? crossing_code(edges_at(vec2(float(right) + 1.5, crossingY)).r) : 0;
    return area(code1, code2, p.x - left, right - p.x);
}

// The run along y of the edge on the left of pixel p.
vec2 vertical_weights(ivec2 p, ivec2 size) {
    float x = across(p.x, kSmaaPairSide);
    int near = p.y;
    vec2 e;
    for (uint i = 0u;; ++i) {
        e = edges_at(vec2(x, lower_pair(near)));
        if (!inside_run(e.g, e.r) || i + 1u >= kSmaaMaxSearchSteps || near <= 1) break;
        near -= 2;
    }
    int top = clamp(near + 1 - search_delta(e.g, e.r, 0u), 0, p.y);

    near = p.y + 1;
    for (uint i = 0u;; ++i) {
        e = edges_at(vec2(x, higher_pair(near)));
        if (!inside_run(e.g, e.r) || i + 1u >= kSmaaMaxSearchSteps || near + 2 >= size.y) break;
        near += 2;
    }
    int bottom = clamp(near - 1 + search_delta(e.g, e.r, kSmaaSearchDirection), p.y, size.y - 1);

    float crossingX = across(p.x, kSmaaCrossingSide);
    int code1 = crossing_code(edges_at(vec2(crossingX, float(top) + 0.5)).g);
    int code2 = bottom + 1 < size.y ? crossing_code(edges_at(vec2(crossingX, float(bottom) + 1.5)).g) : 0;
    return area(code1, code2, p.y - top, bottom - p.y);
}

void main() {
    ivec2 targetSize = textureSize(_EdgeTexture, 0);
    gTexel = 1.0 / vec2(targetSize);
    ivec2 size = post_camera_size(targetSize);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 e = texelFetch(_EdgeTexture, p, 0).rg;
    vec4 weights = vec4(0.0);
    if (e.g > 0.0) weights.rg = horizontal_weights(p, size);
    if (e.r > 0.0) weights.ba = vertical_weights(p, size);
    outWeights = weights;
}
