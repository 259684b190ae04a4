/*
 * Fills the GPU camera record from a scene camera and a camera profile, turning most values into
 * halves, and rebuilds the record's matrices. fill_from_entry picks the profile: the default one,
 * or the asset database's copy when the camera names a profile whose data is exactly one profile
 * record in size. fill then writes resolution, clamped planes, pose, packed flag bits, exposure
 * and lens values, and ends with update_matrices. update_matrices reads the record's own fields
 * back, so it has to run after all of them are written.
 */
#include "renderer/gpu_camera.h"

#include <algorithm>
#include <cmath>

#include "assets/asset_db.h"
#include "assets/lens_distortion.h"
#include "core/half.h"
#include "core/log.h"
#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/scalar.h"
#include "core/transform.h"

namespace vorn::gpu {

namespace {

constexpr const char* kTag = "GPUCamera";

// Clamped into what a half holds as a normal number; NaN becomes the
// nearest plane.
float plane_in_half_range(float plane) {
    // The test is a negated >= so that NaN, which fails every comparison, takes this branch; for
    // example 0.0 becomes 6.1035156e-5 and 1e6 becomes 65504.
    if (!(plane >= kCameraNearestPlane)) return kCameraNearestPlane;
    return std::min(plane, kCameraFarthestPlane);
}

}  // namespace

void GPUCamera::set_resolution(uint32_t newWidth, uint32_t newHeight) {
    width = uint16_t(newWidth);
    height = uint16_t(newHeight);
    // The inverse comes from the 32-bit arguments, for example 1920 x 1080 gives {1/1920, 1/1080}.
    inverseResolution = {1.0f / float(newWidth), 1.0f / float(newHeight)};
}

void GPUCamera::set_sensor_resolution_y(uint32_t rows) {
    // Rows above 65535 go to the assertion before the 16-bit store.
    if (rows > 0xFFFFu)
        VORN_ASSERT_FAIL("set_sensor_resolution_y: %u photosite rows does not fit the 16 bit slot.", rows);
    sensorResolutionY = uint16_t(rows);
}

void GPUCamera::fill(const CameraAsset& camera, const CameraProfileAsset& profile, GPUCamera& out) {
    out.set_resolution(camera.resolution.x, camera.resolution.y);

    // Clamping keeps both planes finite and non-zero, so the depth constants below never divide by
    // zero. The warning fires only when a value changed, and a NaN plane compares unequal to its
    // clamp, so it warns too.
    const float nearPlane = plane_in_half_range(camera.nearPlane);
    const float farPlane = plane_in_half_range(camera.farPlane);
    if (nearPlane != camera.nearPlane || farPlane != camera.farPlane)
        VORN_LOG_WARNING(kTag, "Camera planes %g and %g are outside what the camera record holds; %g and %g are used.",
                         double(camera.nearPlane), double(camera.farPlane), double(nearPlane), double(farPlane));
    out.nearPlane = float_to_half(nearPlane);
    out.farPlane = float_to_half(farPlane);
    out.position[0] = camera.position.x;
    out.position[1] = camera.position.y;
    out.position[2] = camera.position.z;
    out.orientation[0] = float_to_half(camera.rotation.x);
    out.orientation[1] = float_to_half(camera.rotation.y);
    out.orientation[2] = float_to_half(camera.rotation.z);
    out.orientation[3] = float_to_half(camera.rotation.w);
    out.spp = uint16_t(camera.spp);
    out.frameIndex = 0;

    // Only bit 0 is rewritten, from denoise; the other flag bits keep what out already held.
    out.flags = (out.flags & ~1u) | (camera.denoise ? 1u : 0u);
    // The low six bits are rebuilt, each field masked to three bits: the tone mapper in bits 0-2
    // and anti-aliasing in bits 3-5. Bits 6 and up are kept. Anti-aliasing 2 with tone mapper 1
    // gives 16 | 1 = 17.
    out.toneMapping = (out.toneMapping & ~0x3Fu) | (uint32_t(camera.antiAliasing) & 7u) << 3 |
                      (uint32_t(profile.colorManagement.toneMapper) & 7u);

    const float aspect = float(camera.resolution.x) / float(camera.resolution.y);
    // Pinhole vertical field of view, 2 atan(h / 2f). The default 24 mm sensor over a 20.784611 mm
    // lens gives 2 atan(0.57735) = 60 degrees, which lens_distorted_fov then adjusts for k1-k3 and
    // the aspect.
    const float fov = 2.0f * std::atan(profile.sensor.sensorHeight / (2.0f * profile.lens.optical.focalLength));
    const LensDistortion lens = {profile.lens.distortion.k1, profile.lens.distortion.k2, profile.lens.distortion.k3};
    const float distortedFov = lens.lens_distorted_fov(aspect, fov);
    out.fov = float_to_half(distortedFov);
    out.sensorHeight = float_to_half(profile.sensor.sensorHeight);
    out.set_sensor_resolution_y(profile.sensor.sensorResolutionY);

    const SensorExposureData& exposure = profile.sensor.exposure;
    // 65504 is the largest finite half, so maxISO stays finite once converted.
    const float maxISO = std::min(exposure.maxISO, 65504.0f);
    out.minISO = float_to_half(exposure.minISO);
    out.maxISO = float_to_half(maxISO);
    // The ISO is clamped into [minISO, maxISO] and then raised to at least 2^-10, so zero or
    // negative bounds still give a positive ISO. With the default range 50-51200, an ISO of 100000
    // becomes 51200.
    float iso = std::min(std::max(exposure.iso, exposure.minISO), maxISO);
    iso = std::max(iso, 0.0009765625f);
    out.iso = float_to_half(iso);
    out.noiseStrength = float_to_half(profile.sensor.noise.strength);
    out.noiseBaseISO = float_to_half(profile.sensor.noise.baseISO);
    // Negative apertures and shutter speeds are stored as 0.
    out.aperture = float_to_half(std::max(profile.lens.aperture.apertureFStops, 0.0f));
    out.shutter = float_to_half(std::max(exposure.shutterSpeed, 0.0f));
    out.exposureCompensation = float_to_half(exposure.exposureCompensation);

    const LensData& optics = profile.lens;
    out.lateralRScale = float_to_half(optics.chromaticAberration.lateralRScale);
    out.lateralBScale = float_to_half(optics.chromaticAberration.lateralBScale);
    out.vignetteStrength = float_to_half(optics.vignette.strength);
    out.vignetteTint[0] = float_to_half(optics.vignette.tint.x);
    out.vignetteTint[1] = float_to_half(optics.vignette.tint.y);
    out.vignetteTint[2] = float_to_half(optics.vignette.tint.z);
    out.vignetteK1 = float_to_half(optics.vignette.k1);
    out.vignetteK2 = float_to_half(optics.vignette.k2);
    out.distortionIndex = -1;  // the camera manager registers the table

    out.pixelSpreadAngle = float_to_half(pixel_spread_angle(camera.resolution.y, distortedFov, aspect));
    // Built from the clamped planes: near 0.1 and far 1000 give {-9999, 10000, -9.999, 10}.
    out.depthConstants = {1.0f - farPlane / nearPlane, farPlane / nearPlane, 1.0f / farPlane - 1.0f / nearPlane, 1.0f / nearPlane};
    // Must come last, because it reads the resolution, planes, fov and orientation written above.
    out.update_matrices();
}

void GPUCamera::fill_from_entry(const CameraAsset& camera, GPUCamera& out) {
    CameraProfileAsset profile = default_camera_profile();
    // A zero URI or no asset database keeps the default profile. Data of any other size than the
    // profile record also keeps it, without a message.
    if (camera.cameraProfileURI != 0 && AssetDB::has_instance()) {
        const AssetData* data = AssetDB::get_instance()->get_data(camera.cameraProfileURI);
        if (data->mBuff.data != nullptr && data->mBuff.size == sizeof(CameraProfileAsset))
            profile = *reinterpret_cast<const CameraProfileAsset*>(data->mBuff.data);
    }
    fill(camera, profile, out);
}

void GPUCamera::update_matrices() {
    // The stored quaternion is the camera's orientation in the world (how a
    // simulation poses it); points enter view space through its inverse, so a
    // camera turned left sees what lies to its left.
    const vorn::quaternion q = get_rotation();
    const float4 orientation = {q.x, q.y, q.z, q.w};
    for (uint32_t r = 0; r < 3; ++r) {
        const float3 row = camera_view_rotation_row(orientation, r);
        rotation[r] = {row.x, row.y, row.z, 0.0f};
    }
    // No translation is put in the view matrix; the position stays in its own field.
    rotation[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The aspect comes from the stored 16-bit width and height, not from the asset's resolution.
    const float aspect = float(width) / float(height);
    projection = float4x4_perspective(get_fov(), get_near_plane(), get_far_plane(), aspect);
    viewProjection = float4x4_mul(rotation, projection);
    inverseViewProjection = float4x4_inverse(viewProjection);
}

}  // namespace vorn::gpu
