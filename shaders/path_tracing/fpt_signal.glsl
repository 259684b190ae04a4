// How noisy the fast path tracer's running estimate looks at a pixel: how
// far its luminance lies from the mean of its neighbours on the same
// surface (neighbours across a depth step are not compared), relative to the
// luminance there. Flat regions read 0; converged pixels of textured or
// shaded regions read little, since neighbours differ by a little only.
//
// The includer declares "_SignalBuffer" (the colour image) and
// "_DepthTexture", and the camera's resolution.

const float kSignalDepthStep = 1.0e-3;

float signal_luminance(ivec2 p) { return dot(texelFetch(_SignalBuffer, p, 0).rgb, vec3(0.2126, 0.7152, 0.0722)); }

// The absolute deviation and the luminance of a pixel; no deviation where
// the pixel shows no geometry.
vec2 signal_deviation(ivec2 p, ivec2 size) {
    float depth = texelFetch(_DepthTexture, p, 0).r;
    float luminance = signal_luminance(p);
    if (depth >= 1.0) return vec2(0.0, luminance);
    const ivec2 offsets[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    float neighbours = 0.0;
    float count = 0.0;
    for (int i = 0; i < 4; ++i) {
        ivec2 q = p + offsets[i];
        if (q.x < 0 || q.y < 0 || q.x >= size.x || q.y >= size.y) continue;
        if (abs(texelFetch(_DepthTexture, q, 0).r - depth) > kSignalDepthStep) continue;
        neighbours += signal_luminance(q);
        count += 1.0;
    }
    if (count == 0.0) return vec2(0.0, luminance);
    return vec2(abs(luminance - neighbours / count), luminance);
}
