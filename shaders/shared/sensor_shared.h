// The camera's sensor and lens as the final post-process shader applies
// them to the linear image, once for GLSL and its C++ twin. The fields are
// the camera record's (camera_record.h); the shader uses these and no
// others: ISO, aperture, shutter and exposure compensation (exposure);
// noise base ISO, noise strength and the frame index (sensor noise);
// vignette strength, k1, k2 and tint; the lateral chromatic-aberration
// scales; the undistortion table's index and the camera's sampler (lens
// distortion); the tone mapper and its table's index (tone_mapping_shared.h).
// The ISO range, sensor height and photosite rows only shape the record.
//
// Frame coordinates f run over the camera image, (0, 0) at the top-left
// corner and (1, 1) at the bottom-right; the frame radius rho is 0 at the
// centre and 1 at the corners (the undistortion table's convention,
// assets/lens_distortion.h).
//
// In this order, per output pixel:
// 1. Lens distortion: with a table, the image is read at
//    f' = 1/2 + (f - 1/2) s(rho^2), s the table's entry for rho^2.
// 2. Lateral chromatic aberration: red is read at 1/2 + (f' - 1/2) (1 +
//    red scale), blue likewise with the blue scale, green at f'.
// 3. Exposure: times 2^compensation S t / (120 N^2), ISO S, shutter t in
//    seconds, aperture N in f-stops: the saturation-based exposure of a
//    sensor of that sensitivity, so that scene luminance 120 N^2 / (S t)
//    reaches 1 (ISO 100, f/1, 1.2 s maps 1 to 1). A record without a
//    positive aperture or shutter is taken as exposure 1 (times the
//    compensation).
// 4. Vignette: times mix(1, a (tint + (1 - tint) a), strength) with the
//    barrel occlusion a = clamp(1 + k1 rho^2 + k2 rho^4, 0, 1): the corners
//    darken by a, their colour pulled towards the tint where they darken.
// 5. Sensor noise: plus a normal deviate of standard deviation
//    strength * 0.02 * sqrt(S / base ISO) * sqrt(x + 0.01) per channel x:
//    shot noise growing with the signal over a floor, amplified with the
//    gain above the sensor's native ISO. The deviates come from a hash of
//    the pixel and the frame index, so a frame is reproducible.
// 6. Tone mapping.

#ifndef VORN_SHADERS_SHARED_SENSOR_SHARED_H
#define VORN_SHADERS_SHARED_SENSOR_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(float, kSensorCalibration) = 120.0f;
VORN_GPU_CONSTANT(float, kSensorNoiseScale) = 0.02f;
VORN_GPU_CONSTANT(float, kSensorNoiseFloor) = 0.01f;
VORN_GPU_CONSTANT(uint, kSensorDistortionEntries) = 256u;

VORN_GPU_FUNCTION float sensor_exposure(float iso, float aperture, float shutter, float compensation) {
    float physical = aperture > 0.0f && shutter > 0.0f ? iso * shutter / (kSensorCalibration * aperture * aperture) : 1.0f;
    return physical * exp2(compensation);
}

// rho^2 of frame coordinates for a camera of the given aspect (width /
// height).
VORN_GPU_FUNCTION float sensor_frame_radius2(float2 f, float aspect) {
    float x = (2.0f * f.x - 1.0f) * aspect;
    float y = 2.0f * f.y - 1.0f;
    return (x * x + y * y) / (aspect * aspect + 1.0f);
}

// Where the undistortion table's linear lookup reads entry rho^2 * 255.
VORN_GPU_FUNCTION float sensor_distortion_u(float radius2) {
    return (clamp(radius2, 0.0f, 1.0f) * float(kSensorDistortionEntries - 1u) + 0.5f) / float(kSensorDistortionEntries);
}

VORN_GPU_FUNCTION float2 sensor_scale_about_centre(float2 f, float scale) {
    return float2(0.5f + (f.x - 0.5f) * scale, 0.5f + (f.y - 0.5f) * scale);
}

VORN_GPU_FUNCTION float3 sensor_vignette(float radius2, float strength, float k1, float k2, float3 tint) {
    float a = clamp(1.0f + k1 * radius2 + k2 * radius2 * radius2, 0.0f, 1.0f);
    float3 darkened = (tint + (float3(1.0f, 1.0f, 1.0f) - tint) * a) * a;
    return mix(float3(1.0f, 1.0f, 1.0f), darkened, strength);
}

VORN_GPU_FUNCTION float sensor_noise_sigma(float x, float iso, float baseIso, float strength) {
    float gain = baseIso > 0.0f ? iso / baseIso : 1.0f;
    return strength * kSensorNoiseScale * sqrt(max(gain, 0.0f)) * sqrt(max(x, 0.0f) + kSensorNoiseFloor);
}

// A 32-bit integer hash (PCG's output permutation over one LCG step).
VORN_GPU_FUNCTION uint sensor_hash(uint v) {
    uint state = v * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// A uniform number in (0, 1] for the pixel, frame and a stream index.
VORN_GPU_FUNCTION float sensor_uniform(uint x, uint y, uint frame, uint stream) {
    uint h = sensor_hash(x ^ sensor_hash(y ^ sensor_hash(frame ^ sensor_hash(stream))));
    return (float(h >> 8u) + 1.0f) * (1.0f / 16777216.0f);
}

// Three standard normal deviates (Box-Muller) for one pixel of one frame.
VORN_GPU_FUNCTION float3 sensor_normal3(uint x, uint y, uint frame) {
    float r0 = sqrt(-2.0f * log2(sensor_uniform(x, y, frame, 0u)) * 0.69314718f);
    float r1 = sqrt(-2.0f * log2(sensor_uniform(x, y, frame, 1u)) * 0.69314718f);
    float t0 = 6.28318531f * sensor_uniform(x, y, frame, 2u);
    float t1 = 6.28318531f * sensor_uniform(x, y, frame, 3u);
    return float3(r0 * cos(t0), r0 * sin(t0), r1 * cos(t1));
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_SENSOR_SHARED_H
