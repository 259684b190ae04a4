#pragma once
// Camera profiles: the optics and imaging of a camera body as a reusable
// record (lens, sensor, colour management) and its JSON file.

#include <cstdint>

#include "core/asset_data.h"
#include "core/math_types.h"
#include "core/string.h"

namespace vorn {

class LinearAllocator;

enum class EToneMapper : uint32_t {
    Off = 0,       // linear HDR output
    Reinhard = 1,
    Neutral = 2,
    ACES_1_3 = 3,
    LUT = 4,  // a lookup table does the tone mapping and grading
};

struct LensOpticalData {
    // Millimetres; 24 / (2 tan 30 deg) in single precision, so the default
    // sensor sees a 60 degree vertical field of view.
    float focalLength = 20.784611f;
};

struct LensDistortionData {
    float k1 = 0.0f;  // radial distortion coefficients
    float k2 = 0.0f;
    float k3 = 0.0f;
    // AssetRef of the undistortion lookup texture, filled by the asset
    // pipeline when a coefficient is non-zero; neither read nor written here.
    uint64_t distortionLUT = 0;
};

struct ChromaticAberrationData {
    float lateralRScale = 0.0f;
    float lateralBScale = 0.0f;
};

struct LensVignetteData {
    float strength = 0.0f;
    float k1 = 0.0f;  // achromatic barrel occlusion, radial coefficients
    float k2 = 0.0f;
    float3 tint = {1.0f, 1.0f, 1.0f};  // realistic values are close to cyan
};

struct LensApertureData {
    float apertureFStops = 4.0f;  // focal length over entrance-pupil diameter
};

struct LensData {
    LensOpticalData optical;
    LensDistortionData distortion;
    ChromaticAberrationData chromaticAberration;
    LensVignetteData vignette;
    LensApertureData aperture;
};

struct SensorExposureData {
    float iso = 32000.0f;  // 0 disables the sensor-noise simulation
    float minISO = 50.0f;
    float maxISO = 51200.0f;
    float shutterSpeed = 1.0f / 24.0f;  // seconds
    float exposureCompensation = 0.0f;  // stops; positive brightens
};

struct SensorNoiseData {
    float baseISO = 100.0f;  // lowest native sensitivity; anchors the noise model
    float strength = 0.0f;   // artistic scale on the physical amplitude
};

struct SensorData {
    float sensorHeight = 24.0f;  // millimetres
    uint32_t sensorResolutionY = 1440;
    SensorExposureData exposure;
    SensorNoiseData noise;
};

struct ColorManagementData {
    EToneMapper toneMapper = EToneMapper::Off;
    // StringId of the lookup-table path used with the LUT tone mapper (0: none);
    // the asset pipeline replaces it with the loaded table's AssetRef.
    uint64_t lutURI = 0;
};

struct CameraProfileAsset {
    LensData lens;
    SensorData sensor;
    ColorManagementData colorManagement;
};

// The file string of a tone mapper; any other value logs an assertion-tagged
// error and gives "unknown".
const char* tone_map_type_to_string(EToneMapper toneMapper);
// Exact and case-sensitive; every other text, "none" included, gives Off.
EToneMapper tone_map_type_from_string(uint64_t length, const char* text);

// Null when the profile's sensor height and focal length give a field of
// view, 2 atan(height / (2 focal length)); else why they do not (the ratio is
// 0, or past a float's range: a focal length of 0 or 1e-45), a text valid
// until the calling thread's next call. A camera drawn with such a profile
// sees nothing, so profiles neither read nor write it.
const char* camera_profile_refusal(const CameraProfileAsset& profile);

// Overwrites the fields whose keys are present with the right kind and leaves
// the others as they were. False, with the profile untouched, when the text is
// not JSON (a number past a float's range included), its root is not an
// object, the profile it makes gives no field of view (camera_profile_refusal,
// logged at ERROR) or the document is too large for the memory available: the
// scratch and then the overflow allocator (the process allocator when null).
bool parse_camera_profile(const AssetData& text, CameraProfileAsset& profile, LinearAllocator& scratch,
                          Allocator* overflow = nullptr);
// parse_camera_profile in a locking scope on the calling thread's linear
// allocator; only the record's values and interned strings outlive the call.
bool camera_profile_from_json(const AssetData& text, CameraProfileAsset& profile);

// Replaces out with the profile's JSON text and a NUL (size = length + 1),
// compact or with four-space indentation. Leaves out empty, with
// json_write_failure saying why, when a number is not finite, the profile
// gives no field of view (camera_profile_refusal) or "lut_uri" holds an id
// the string cache does not know.
void write_camera_profile(const CameraProfileAsset& profile, String& out, bool pretty);

}  // namespace vorn
