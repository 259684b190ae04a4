#version 460
// FXAA: where the luma of a pixel's neighbourhood varies more than the
// thresholds, the edge through it is followed both ways along its direction
// until the luma departs from the edge's, and the pixel is read off-centre
// towards the neighbour across the edge, further the nearer it lies to the
// edge's end (and at least by its subpixel contrast). Luma is the linear
// luminance compressed by x / (1 + x) and square-rooted. Pixels below the
// thresholds are their input, bit for bit.

#extension GL_EXT_samplerless_texture_functions : require

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) uniform texture2D _ColorTexture;
layout(set = 0, binding = 2) uniform sampler _LinearSampler;

layout(location = 0) out vec4 outColor;

const float kEdgeThreshold = 0.125;
const float kEdgeThresholdMin = 0.0312;
const float kSubpixel = 0.75;
const int kSteps = 12;
const float kStepLengths[kSteps] = float[](1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0);

ivec2 gSize;
vec2 gTexel;

float luma(vec3 c) {
    float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
    y = y >= 0.0 ? min(y, 65504.0) : 0.0;  // NaN too
    return sqrt(y / (1.0 + y));
}

float luma_at(ivec2 p) { return luma(texelFetch(_ColorTexture, clamp(p, ivec2(0), gSize - 1), 0).rgb); }

vec4 filtered(vec2 position) { return textureLod(sampler2D(_ColorTexture, _LinearSampler), position * gTexel, 0.0); }

void main() {
    gSize = textureSize(_ColorTexture, 0);
    gTexel = 1.0 / vec2(gSize);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 centre = texelFetch(_ColorTexture, p, 0);
    float m = luma(centre.rgb);
    float n = luma_at(p + ivec2(0, -1));
    float s = luma_at(p + ivec2(0, 1));
    float e = luma_at(p + ivec2(1, 0));
    float w = luma_at(p + ivec2(-1, 0));
    float highest = max(max(max(n, s), max(e, w)), m);
    float lowest = min(min(min(n, s), min(e, w)), m);
    float range = highest - lowest;
    if (range < max(kEdgeThresholdMin, highest * kEdgeThreshold)) {
        outColor = centre;
        return;
    }
    float nw = luma_at(p + ivec2(-1, -1));
    float ne = luma_at(p + ivec2(1, -1));
    float sw = luma_at(p + ivec2(-1, 1));
    float se = luma_at(p + ivec2(1, 1));

    // How much the pixel stands out from its whole neighbourhood.
    float average = (2.0 * (n + s + e + w) + nw + ne + sw + se) / 12.0;
    float contrast = clamp(abs(average - m) / range, 0.0, 1.0);
    float smooth_ = (-2.0 * contrast + 3.0) * contrast * contrast;
    float subpixel = smooth_ * smooth_ * kSubpixel;

    // A horizontal edge changes along y.
    float acrossY = abs(nw - 2.0 * w + sw) + 2.0 * abs(n - 2.0 * m + s) + abs(ne - 2.0 * e + se);
    float acrossX = abs(nw - 2.0 * n + ne) + 2.0 * abs(w - 2.0 * m + e) + abs(sw - 2.0 * s + se);
    bool horizontal = acrossY >= acrossX;
    float before = horizontal ? n : w;
    float after = horizontal ? s : e;
    float gradientBefore = abs(before - m);
    float gradientAfter = abs(after - m);
    bool towardsBefore = gradientBefore >= gradientAfter;
    float across = towardsBefore ? -1.0 : 1.0;
    float edgeLuma = 0.5 * ((towardsBefore ? before : after) + m);
    float gradient = 0.25 * max(gradientBefore, gradientAfter);

    // Walk along the edge's middle line both ways.
    vec2 along = horizontal ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec2 normal = horizontal ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
    vec2 start = vec2(p) + 0.5 + normal * (0.5 * across);
    vec2 negative = start - along * kStepLengths[0];
    vec2 positive = start + along * kStepLengths[0];
    float endNegative = luma(filtered(negative).rgb) - edgeLuma;
    float endPositive = luma(filtered(positive).rgb) - edgeLuma;
    bool doneNegative = abs(endNegative) >= gradient;
    bool donePositive = abs(endPositive) >= gradient;
    for (int i = 1; i < kSteps && !(doneNegative && donePositive); ++i) {
        if (!doneNegative) {
            negative -= along * kStepLengths[i];
            endNegative = luma(filtered(negative).rgb) - edgeLuma;
            doneNegative = abs(endNegative) >= gradient;
        }
        if (!donePositive) {
            positive += along * kStepLengths[i];
            endPositive = luma(filtered(positive).rgb) - edgeLuma;
            donePositive = abs(endPositive) >= gradient;
        }
    }
    float toNegative = dot(start - negative, along);
    float toPositive = dot(positive - start, along);
    bool negativeNearer = toNegative < toPositive;
    float nearest = min(toNegative, toPositive);
    // Only an end where the luma turns the pixel's way is the edge's end.
    bool centreBelow = m - edgeLuma < 0.0;
    bool goodSpan = ((negativeNearer ? endNegative : endPositive) < 0.0) != centreBelow;
    float edgeOffset = goodSpan ? 0.5 - nearest / (toNegative + toPositive) : 0.0;
    float offset = max(edgeOffset, subpixel);
    outColor = filtered(vec2(p) + 0.5 + normal * (offset * across));
}
