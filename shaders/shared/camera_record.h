// The camera record: 384 bytes per camera in "CamBuff", which every pass
// binds as "_CameraBuffer". Slot i is scene camera i, the last slot the main
// camera. Like the scene records (scene_records.h) it packs halves and 16-bit
// integers in pairs, so it follows the word rule: shared word offsets, a
// packed C++ struct checked against them, and a GLSL decoder over uint words
// that a shader names before including this file:
//
//   layout(set = 0, binding = 0) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
//   #define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
//   #include "shaders/shared/camera_record.h"
//
// A pair of halves (or of u16) shares a word, the first named in its low
// 16 bits.

#ifndef VORN_SHADERS_SHARED_CAMERA_RECORD_H
#define VORN_SHADERS_SHARED_CAMERA_RECORD_H

#include "shaders/shared/gpu_shared.h"
#include "shaders/shared/transform_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kGpuCameraWords) = 96u;
VORN_GPU_CONSTANT(uint, kGpuCameraRotation) = 0u;  // world to view: the inverse of the camera's orientation
VORN_GPU_CONSTANT(uint, kGpuCameraProjection) = 16u;
VORN_GPU_CONSTANT(uint, kGpuCameraViewProjection) = 32u;  // rotation, then projection
VORN_GPU_CONSTANT(uint, kGpuCameraInverseViewProjection) = 48u;
VORN_GPU_CONSTANT(uint, kGpuCameraInverseResolution) = 64u;
VORN_GPU_CONSTANT(uint, kGpuCameraNearFar) = 66u;          // halves
VORN_GPU_CONSTANT(uint, kGpuCameraResolution) = 67u;       // u16 width, u16 height
VORN_GPU_CONSTANT(uint, kGpuCameraPosition) = 68u;
VORN_GPU_CONSTANT(uint, kGpuCameraQuaternion) = 71u;       // four halves x, y, z, w
VORN_GPU_CONSTANT(uint, kGpuCameraSamples) = 73u;          // u16 samples per pixel, u16 frame index
VORN_GPU_CONSTANT(uint, kGpuCameraFov) = 74u;              // halves: distorted vertical fov, pixel spread angle
VORN_GPU_CONSTANT(uint, kGpuCameraFlags) = 75u;            // bit 0 denoise
VORN_GPU_CONSTANT(uint, kGpuCameraDepthConstants) = 76u;   // 1 - f/n, f/n, 1/f - 1/n, 1/n
VORN_GPU_CONSTANT(uint, kGpuCameraToneMapping) = 80u;      // bits 0-2 tone mapper, 3-5 anti-aliasing
VORN_GPU_CONSTANT(uint, kGpuCameraLut) = 81u;              // 3D lookup-table index
VORN_GPU_CONSTANT(uint, kGpuCameraSampler) = 82u;          // "linear_clamp_sampler"
VORN_GPU_CONSTANT(uint, kGpuCameraLateral) = 83u;          // halves: red scale, blue scale
VORN_GPU_CONSTANT(uint, kGpuCameraSensorVignette) = 84u;   // halves: sensor height (mm), vignette strength
VORN_GPU_CONSTANT(uint, kGpuCameraVignetteTint) = 85u;     // halves r, g, b, then vignette k1
VORN_GPU_CONSTANT(uint, kGpuCameraDistortion) = 87u;       // 2D index of the undistortion table
VORN_GPU_CONSTANT(uint, kGpuCameraVignetteNoise) = 88u;    // halves: vignette k2, noise base ISO
VORN_GPU_CONSTANT(uint, kGpuCameraIsoRange) = 89u;         // halves: minimum ISO, maximum ISO
VORN_GPU_CONSTANT(uint, kGpuCameraIso) = 90u;              // halves: ISO, noise strength
VORN_GPU_CONSTANT(uint, kGpuCameraExposure) = 91u;         // halves: aperture (f-stops), shutter (s)
VORN_GPU_CONSTANT(uint, kGpuCameraCompensation) = 92u;     // half exposure compensation, u16 photosite rows

// Row r (0-2) of the world-to-view rotation at kGpuCameraRotation: the
// inverse of the camera's world orientation, so a camera looks along its
// orientation. The CPU fill and the GPU pose update both build it here.
VORN_GPU_FUNCTION float3 camera_view_rotation_row(float4 orientation, uint row) {
    return quaternion_matrix_row(quaternion_conjugate_of(orientation), row);
}

VORN_GPU_NAMESPACE_END

#ifdef __cplusplus

#include "core/half.h"
#include "core/math_types.h"

namespace vorn {
struct CameraAsset;
struct CameraProfileAsset;
}  // namespace vorn

namespace vorn::gpu {

struct GPUCamera {
    float4x4 rotation;  // world to view: the inverse of the orientation below
    float4x4 projection;
    float4x4 viewProjection;
    float4x4 inverseViewProjection;
    float2 inverseResolution;
    half nearPlane;
    half farPlane;
    uint16_t width;
    uint16_t height;
    float position[3];
    half orientation[4];  // the rotation quaternion x, y, z, w
    uint16_t spp;
    uint16_t frameIndex;
    half fov;
    half pixelSpreadAngle;
    uint32_t flags;
    float4 depthConstants;
    uint32_t toneMapping;
    int32_t lutIndex;
    int32_t samplerIndex;
    half lateralRScale;
    half lateralBScale;
    half sensorHeight;
    half vignetteStrength;
    half vignetteTint[3];
    half vignetteK1;
    int32_t distortionIndex;
    half vignetteK2;
    half noiseBaseISO;
    half minISO;
    half maxISO;
    half iso;
    half noiseStrength;
    half aperture;
    half shutter;
    half exposureCompensation;
    uint16_t sensorResolutionY;
    uint32_t reserved[3];

    // The whole record from a camera and its resolved profile; ends with
    // update_matrices. Filling restarts the accumulation (frame index 0).
    static void fill(const CameraAsset& camera, const CameraProfileAsset& profile, GPUCamera& out);
    // fill with the default profile, or the camera's loaded profile asset.
    static void fill_from_entry(const CameraAsset& camera, GPUCamera& out);
    // The four matrices from the stored rotation, field of view, planes and
    // resolution.
    void update_matrices();

    // The widest and tallest image the record holds.
    static constexpr uint32_t kMaxResolution = 0xFFFFu;
    // Width and height as u16 with their reciprocals.
    void set_resolution(uint32_t width, uint32_t height);
    uint2 get_resolution() const { return {width, height}; }
    float4 get_resolution_vector() const { return {float(width), float(height), inverseResolution.x, inverseResolution.y}; }
    uint32_t get_spp() const { return spp; }
    uint32_t get_frame_index() const { return frameIndex; }
    void set_frame_index(uint32_t index) { frameIndex = uint16_t(index); }
    bool get_denoise() const { return (flags & 1u) != 0; }
    uint32_t get_tone_mapper() const { return toneMapping & 7u; }
    uint32_t get_anti_aliasing() const { return toneMapping >> 3 & 7u; }
    void set_lut_index(int32_t index) { lutIndex = index; }
    void set_sampler_index(int32_t index) { samplerIndex = index; }
    void set_distortion_index(int32_t index) { distortionIndex = index; }
    // The low 16 bits; a larger count is reported.
    void set_sensor_resolution_y(uint32_t rows);

    float get_near_plane() const { return half_to_float(nearPlane); }
    float get_far_plane() const { return half_to_float(farPlane); }
    vorn::quaternion get_rotation() const {
        return {half_to_float(orientation[0]), half_to_float(orientation[1]), half_to_float(orientation[2]),
                half_to_float(orientation[3])};
    }
    float3 get_position() const { return {position[0], position[1], position[2]}; }
    float get_fov() const { return half_to_float(fov); }
    float get_pixel_spread_angle() const { return half_to_float(pixelSpreadAngle); }
    float2 get_lateral_scales() const { return {half_to_float(lateralRScale), half_to_float(lateralBScale)}; }
    float get_sensor_height() const { return half_to_float(sensorHeight); }
    float get_vignette_strength() const { return half_to_float(vignetteStrength); }
    float3 get_vignette_tint() const {
        return {half_to_float(vignetteTint[0]), half_to_float(vignetteTint[1]), half_to_float(vignetteTint[2])};
    }
    float get_vignette_k1() const { return half_to_float(vignetteK1); }
    float get_vignette_k2() const { return half_to_float(vignetteK2); }
    float get_noise_base_iso() const { return half_to_float(noiseBaseISO); }
    float get_min_iso() const { return half_to_float(minISO); }
    float get_max_iso() const { return half_to_float(maxISO); }
    float get_iso() const { return half_to_float(iso); }
    float get_noise_strength() const { return half_to_float(noiseStrength); }
    float get_aperture() const { return half_to_float(aperture); }
    float get_shutter() const { return half_to_float(shutter); }
    float get_exposure_compensation() const { return half_to_float(exposureCompensation); }
    uint32_t get_sensor_resolution_y() const { return sensorResolutionY; }
};

VORN_GPU_ASSERT_SIZE(GPUCamera, 4 * kGpuCameraWords);
VORN_GPU_ASSERT_OFFSET(GPUCamera, projection, 4 * kGpuCameraProjection);
VORN_GPU_ASSERT_OFFSET(GPUCamera, viewProjection, 4 * kGpuCameraViewProjection);
VORN_GPU_ASSERT_OFFSET(GPUCamera, inverseViewProjection, 4 * kGpuCameraInverseViewProjection);
VORN_GPU_ASSERT_OFFSET(GPUCamera, inverseResolution, 4 * kGpuCameraInverseResolution);
VORN_GPU_ASSERT_OFFSET(GPUCamera, nearPlane, 4 * kGpuCameraNearFar);
VORN_GPU_ASSERT_OFFSET(GPUCamera, farPlane, 4 * kGpuCameraNearFar + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, width, 4 * kGpuCameraResolution);
VORN_GPU_ASSERT_OFFSET(GPUCamera, height, 4 * kGpuCameraResolution + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, position, 4 * kGpuCameraPosition);
VORN_GPU_ASSERT_OFFSET(GPUCamera, orientation, 4 * kGpuCameraQuaternion);
VORN_GPU_ASSERT_OFFSET(GPUCamera, spp, 4 * kGpuCameraSamples);
VORN_GPU_ASSERT_OFFSET(GPUCamera, frameIndex, 4 * kGpuCameraSamples + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, fov, 4 * kGpuCameraFov);
VORN_GPU_ASSERT_OFFSET(GPUCamera, pixelSpreadAngle, 4 * kGpuCameraFov + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, flags, 4 * kGpuCameraFlags);
VORN_GPU_ASSERT_OFFSET(GPUCamera, depthConstants, 4 * kGpuCameraDepthConstants);
VORN_GPU_ASSERT_OFFSET(GPUCamera, toneMapping, 4 * kGpuCameraToneMapping);
VORN_GPU_ASSERT_OFFSET(GPUCamera, lutIndex, 4 * kGpuCameraLut);
VORN_GPU_ASSERT_OFFSET(GPUCamera, samplerIndex, 4 * kGpuCameraSampler);
VORN_GPU_ASSERT_OFFSET(GPUCamera, lateralRScale, 4 * kGpuCameraLateral);
VORN_GPU_ASSERT_OFFSET(GPUCamera, lateralBScale, 4 * kGpuCameraLateral + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, sensorHeight, 4 * kGpuCameraSensorVignette);
VORN_GPU_ASSERT_OFFSET(GPUCamera, vignetteStrength, 4 * kGpuCameraSensorVignette + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, vignetteTint, 4 * kGpuCameraVignetteTint);
VORN_GPU_ASSERT_OFFSET(GPUCamera, vignetteK1, 4 * kGpuCameraVignetteTint + 6);
VORN_GPU_ASSERT_OFFSET(GPUCamera, distortionIndex, 4 * kGpuCameraDistortion);
VORN_GPU_ASSERT_OFFSET(GPUCamera, vignetteK2, 4 * kGpuCameraVignetteNoise);
VORN_GPU_ASSERT_OFFSET(GPUCamera, noiseBaseISO, 4 * kGpuCameraVignetteNoise + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, minISO, 4 * kGpuCameraIsoRange);
VORN_GPU_ASSERT_OFFSET(GPUCamera, maxISO, 4 * kGpuCameraIsoRange + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, iso, 4 * kGpuCameraIso);
VORN_GPU_ASSERT_OFFSET(GPUCamera, noiseStrength, 4 * kGpuCameraIso + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, aperture, 4 * kGpuCameraExposure);
VORN_GPU_ASSERT_OFFSET(GPUCamera, shutter, 4 * kGpuCameraExposure + 2);
VORN_GPU_ASSERT_OFFSET(GPUCamera, exposureCompensation, 4 * kGpuCameraCompensation);
VORN_GPU_ASSERT_OFFSET(GPUCamera, sensorResolutionY, 4 * kGpuCameraCompensation + 2);

}  // namespace vorn::gpu

#else  // GLSL

#ifdef VORN_CAMERA_WORD

#define VORN_CAMERA_FLOAT(i) uintBitsToFloat(VORN_CAMERA_WORD(i))
#define VORN_CAMERA_FLOAT4(i) float4(VORN_CAMERA_FLOAT(i), VORN_CAMERA_FLOAT((i) + 1u), VORN_CAMERA_FLOAT((i) + 2u), VORN_CAMERA_FLOAT((i) + 3u))
// Row-major floats taken column by column: the matrix applies as M * p.
#define VORN_CAMERA_MAT4(i) mat4(VORN_CAMERA_FLOAT4(i), VORN_CAMERA_FLOAT4((i) + 4u), VORN_CAMERA_FLOAT4((i) + 8u), VORN_CAMERA_FLOAT4((i) + 12u))

struct GPUCamera {
    mat4 rotation;
    mat4 projection;
    mat4 viewProjection;
    mat4 inverseViewProjection;
    float2 inverseResolution;
    float nearPlane;
    float farPlane;
    uint2 resolution;
    float3 position;
    float4 quaternion;  // x, y, z, w
    uint spp;
    uint frameIndex;
    float fov;
    float pixelSpreadAngle;
    bool denoise;
    float4 depthConstants;
    uint toneMapper;
    uint antiAliasing;
    int lutIndex;
    int samplerIndex;
    float2 lateralScales;  // red, blue
    float sensorHeight;
    float vignetteStrength;
    float3 vignetteTint;
    float vignetteK1;
    int distortionIndex;
    float vignetteK2;
    float noiseBaseISO;
    float minISO;
    float maxISO;
    float iso;
    float noiseStrength;
    float aperture;
    float shutter;
    float exposureCompensation;
    uint sensorResolutionY;
};

GPUCamera gpu_camera(uint slot) {
    uint b = slot * kGpuCameraWords;
    GPUCamera c;
    c.rotation = VORN_CAMERA_MAT4(b + kGpuCameraRotation);
    c.projection = VORN_CAMERA_MAT4(b + kGpuCameraProjection);
    c.viewProjection = VORN_CAMERA_MAT4(b + kGpuCameraViewProjection);
    c.inverseViewProjection = VORN_CAMERA_MAT4(b + kGpuCameraInverseViewProjection);
    c.inverseResolution = float2(VORN_CAMERA_FLOAT(b + kGpuCameraInverseResolution), VORN_CAMERA_FLOAT(b + kGpuCameraInverseResolution + 1u));
    float2 planes = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraNearFar));
    c.nearPlane = planes.x;
    c.farPlane = planes.y;
    uint size = VORN_CAMERA_WORD(b + kGpuCameraResolution);
    c.resolution = uint2(size & 0xFFFFu, size >> 16);
    c.position = float3(VORN_CAMERA_FLOAT(b + kGpuCameraPosition), VORN_CAMERA_FLOAT(b + kGpuCameraPosition + 1u),
                        VORN_CAMERA_FLOAT(b + kGpuCameraPosition + 2u));
    c.quaternion = float4(unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraQuaternion)),
                          unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraQuaternion + 1u)));
    uint samples = VORN_CAMERA_WORD(b + kGpuCameraSamples);
    c.spp = samples & 0xFFFFu;
    c.frameIndex = samples >> 16;
    float2 fov = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraFov));
    c.fov = fov.x;
    c.pixelSpreadAngle = fov.y;
    c.denoise = (VORN_CAMERA_WORD(b + kGpuCameraFlags) & 1u) != 0u;
    c.depthConstants = VORN_CAMERA_FLOAT4(b + kGpuCameraDepthConstants);
    uint toneMapping = VORN_CAMERA_WORD(b + kGpuCameraToneMapping);
    c.toneMapper = toneMapping & 7u;
    c.antiAliasing = (toneMapping >> 3) & 7u;
    c.lutIndex = int(VORN_CAMERA_WORD(b + kGpuCameraLut));
    c.samplerIndex = int(VORN_CAMERA_WORD(b + kGpuCameraSampler));
    c.lateralScales = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraLateral));
    float2 sensor = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraSensorVignette));
    c.sensorHeight = sensor.x;
    c.vignetteStrength = sensor.y;
    float2 tintRG = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraVignetteTint));
    float2 tintBK1 = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraVignetteTint + 1u));
    c.vignetteTint = float3(tintRG, tintBK1.x);
    c.vignetteK1 = tintBK1.y;
    c.distortionIndex = int(VORN_CAMERA_WORD(b + kGpuCameraDistortion));
    float2 vignetteNoise = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraVignetteNoise));
    c.vignetteK2 = vignetteNoise.x;
    c.noiseBaseISO = vignetteNoise.y;
    float2 isoRange = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraIsoRange));
    c.minISO = isoRange.x;
    c.maxISO = isoRange.y;
    float2 iso = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraIso));
    c.iso = iso.x;
    c.noiseStrength = iso.y;
    float2 exposure = unpackHalf2x16(VORN_CAMERA_WORD(b + kGpuCameraExposure));
    c.aperture = exposure.x;
    c.shutter = exposure.y;
    uint compensation = VORN_CAMERA_WORD(b + kGpuCameraCompensation);
    c.exposureCompensation = unpackHalf2x16(compensation).x;
    c.sensorResolutionY = compensation >> 16;
    return c;
}

#endif  // VORN_CAMERA_WORD

#endif  // __cplusplus

#endif  // VORN_SHADERS_SHARED_CAMERA_RECORD_H
