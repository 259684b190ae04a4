// The camera-profile records (lens, sensor, colour management) and the
// profile's field-of-view methods. Nested records are views into their owner,
// so p.lens.optical.focalLength = x writes the profile.

#include <cmath>
#include <sstream>

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/camera_profile.h"

namespace vorn::sdk {

namespace {

// Vertical field of view from the sensor height and focal length, in 32-bit
// floats: a zero focal length gives pi.
float fov_y(const CameraProfileAsset& p) {
    // Computes 2·atan(h / 2f). For example, with sensorHeight 24 and focalLength 50: t = 24 / 100
    // = 0.24, atan(0.24) ≈ 0.2355, so the result is ≈ 0.471 rad, about 27 degrees.
    const float focal = p.lens.optical.focalLength;
    // A negative focal length gives a negative t, and so a negative angle. A zero sensor height
    // gives 0 whatever the focal length.
    const float t = p.sensor.sensorHeight / (focal + focal);
    return std::atan(t) + std::atan(t);
}

// The focal length that gives the sensor this field of view; no range check
// (a zero angle gives an infinite focal length).
void set_fov_y(CameraProfileAsset& p, float fovY) {
    // This is the inverse of fov_y. Continuing the example: fov 0.471 gives t = tan(0.2355) ≈
    // 0.24, so focalLength = 24 / 0.48 = 50, and the round trip returns the starting lens.
    const float t = std::tan(0.5f * fovY);
    // Only focalLength is written; the sensor height stays fixed and is the input. A zero sensor
    // height therefore sets the focal length to 0 for any angle whose tangent is non-zero.
    p.lens.optical.focalLength = p.sensor.sensorHeight / (t + t);
}

// The repr shows only the focal length, the sensor height and the tone mapper. Distortion,
// vignette, aperture, exposure, noise and the LUT reference are left out.
std::string profile_repr(const CameraProfileAsset& p) {
    std::ostringstream out;
    put_float(out << "CameraProfileAsset(focalLength=", p.lens.optical.focalLength);
    put_float(out << ", sensorHeight=", p.sensor.sensorHeight);
    out << ", toneMapper=" << tone_map_type_to_string(p.colorManagement.toneMapper) << ")";
    return out.str();
}

}  // namespace

// Records are registered from the innermost outward. LensData's fields name the five lens records
// above it, SensorData names the two sensor records, and CameraProfileAsset names all three
// groups.
void bind_camera_profile(nb::module_& m) {
    using namespace nb::literals;

    // LUT is the only operator that uses a second setting, colorManagement.lutURI. The other
    // operators are chosen by this value alone.
    nb::enum_<EToneMapper>(m, "EToneMapper", "Tone mapping operator applied to the final image.")
        .value("Off", EToneMapper::Off, "No tone mapping; output is linear HDR.")
        .value("Reinhard", EToneMapper::Reinhard, "Reinhard tone mapping operator.")
        .value("Neutral", EToneMapper::Neutral, "Neutral tone mapping operator (Frostbite Neutral).")
        .value("ACES_1_3", EToneMapper::ACES_1_3, "ACES 1.3 tone mapping operator.")
        .value("LUT", EToneMapper::LUT, "Use a Look Up Table for tone mapping and grading.");

    // focalLength is the one field that fov_y and set_fov_y read and write. The sensor height is
    // the other input to both.
    nb::class_<LensOpticalData>(m, "LensOpticalData", "Lens optical settings of the camera profile.")
        .def(nb::init<>(), "Construct default-initialized lens optical settings.")
        .def_rw("focalLength", &LensOpticalData::focalLength, "Focal length, in millimeters.");

    // Assigning the record copies all of it, the lookup-table reference the
    // bindings do not show included.
    nb::class_<LensDistortionData>(m, "LensDistortionData", "Lens distortion (radial k1..k3).")
        .def(nb::init<>(), "Construct default-initialized lens distortion settings.")
        .def_rw("k1", &LensDistortionData::k1, "Radial lens distortion coefficient k1.")
        .def_rw("k2", &LensDistortionData::k2, "Radial lens distortion coefficient k2.")
        .def_rw("k3", &LensDistortionData::k3, "Radial lens distortion coefficient k3.");

    // Only the red and blue lateral scales are exposed; no green scale is bound.
    nb::class_<ChromaticAberrationData>(m, "ChromaticAberrationData", "Chromatic aberration settings of the lens.")
        .def(nb::init<>(), "Construct default-initialized chromatic aberration settings.")
        .def_rw("lateralRScale", &ChromaticAberrationData::lateralRScale,
                "Lateral chromatic aberration scale for the red channel.")
        .def_rw("lateralBScale", &ChromaticAberrationData::lateralBScale,
                "Lateral chromatic aberration scale for the blue channel.");

    // None of the four values is range-checked here; def_rw stores whatever Python assigns.
    nb::class_<LensVignetteData>(m, "LensVignetteData", "Vignetting settings of the lens.")
        .def(nb::init<>(), "Construct default-initialized vignetting settings.")
        .def_rw("tint", &LensVignetteData::tint, "Vignette chromatic tint color (RGB). Realistic values are close to cyan.")
        .def_rw("strength", &LensVignetteData::strength, "Controls the strength vignette effect.")
        .def_rw("k1", &LensVignetteData::k1, "Achromatic barrel occlusion, radial polynomial coefficient 1.")
        .def_rw("k2", &LensVignetteData::k2, "Achromatic barrel occlusion, radial polynomial coefficient 2.");

    // The f-stop value is independent of focalLength in these bindings. Changing the field of view
    // through set_fov_y leaves apertureFStops as it was.
    nb::class_<LensApertureData>(m, "LensApertureData", "Aperture settings of the lens.")
        .def(nb::init<>(), "Construct default-initialized aperture settings.")
        .def_rw("apertureFStops", &LensApertureData::apertureFStops,
                "Aperture in f-stops, the ratio of the focal length to the entrance pupil diameter.");

    // Each field holds one of the records registered above, which is why those records come before
    // it.
    nb::class_<LensData>(m, "LensData", "Lens settings of the camera profile.")
        .def(nb::init<>(), "Construct default-initialized lens settings.")
        .def_rw("optical", &LensData::optical, "Optical parameters of the lens system.")
        .def_rw("distortion", &LensData::distortion, "Lens distortion settings.")
        .def_rw("chromaticAberration", &LensData::chromaticAberration, "Chromatic aberration settings.")
        .def_rw("vignette", &LensData::vignette, "Vignetting settings.")
        .def_rw("aperture", &LensData::aperture, "Aperture settings.");

    // def_rw stores each value as assigned. Nothing here keeps iso between minISO and maxISO, or
    // checks shutterSpeed.
    nb::class_<SensorExposureData>(m, "SensorExposureData", "Exposure settings of the sensor.")
        .def(nb::init<>(), "Construct default-initialized sensor exposure settings.")
        .def_rw("iso", &SensorExposureData::iso, "Shot sensitivity, in ISO. 0 disables the sensor noise simulation.")
        .def_rw("minISO", &SensorExposureData::minISO, "Lowest selectable sensitivity of the body.")
        .def_rw("maxISO", &SensorExposureData::maxISO, "Highest selectable sensitivity of the body.")
        .def_rw("shutterSpeed", &SensorExposureData::shutterSpeed, "Time the sensor integrates light for, in seconds.")
        .def_rw("exposureCompensation", &SensorExposureData::exposureCompensation,
                "Stop offset applied on top of the physical exposure, positive values brighten the image.");

    // baseISO is a separate field from SensorExposureData.iso. The two are not linked by the
    // bindings.
    nb::class_<SensorNoiseData>(m, "SensorNoiseData", "Noise model settings of the sensor.")
        .def(nb::init<>(), "Construct default-initialized sensor noise settings.")
        .def_rw("baseISO", &SensorNoiseData::baseISO, "Lowest native sensitivity of the sensor, anchors the noise model.")
        .def_rw("strength", &SensorNoiseData::strength, "Artistic scale on the physical noise amplitude.");

    // sensorHeight is the value that fov_y divides and set_fov_y scales. sensorResolutionY plays
    // no part in either.
    nb::class_<SensorData>(m, "SensorData", "Sensor settings of the camera profile.")
        .def(nb::init<>(), "Construct default-initialized sensor settings.")
        .def_rw("sensorHeight", &SensorData::sensorHeight, "Physical sensor height, in millimeters.")
        .def_rw("sensorResolutionY", &SensorData::sensorResolutionY, "Vertical resolution of the sensor.")
        .def_rw("exposure", &SensorData::exposure, "Exposure settings.")
        .def_rw("noise", &SensorData::noise, "Noise model settings.");

    // The class object is kept in a named variable because def_text takes it as an argument. This
    // is the same pattern used for CameraAsset.
    nb::class_<ColorManagementData> color(m, "ColorManagementData", "Color management settings of the camera profile.");
    color.def(nb::init<>(), "Construct default-initialized color management settings.");
    color.def_rw("toneMapper", &ColorManagementData::toneMapper, "Tone mapping operator applied to the final image.");
    // The LUT reference is bound through def_text, like the other file references.
    def_text(color, "lutURI", &ColorManagementData::lutURI, "Look up table to be used for tone mapping and grading.");

    // The field-of-view helpers are bound as methods, so Python passes the profile as self.
    nb::class_<CameraProfileAsset>(m, "CameraProfileAsset",
                                   "Optical and imaging settings of a camera, stored as a reusable asset.")
        .def(nb::init<>(), "Construct a default-initialized camera profile asset.")
        .def_rw("lens", &CameraProfileAsset::lens, "Lens optical settings.")
        .def_rw("sensor", &CameraProfileAsset::sensor, "Sensor settings.")
        .def_rw("colorManagement", &CameraProfileAsset::colorManagement, "Color management settings.")
        .def("fov_y", &fov_y,
             "Vertical field of view, in radians, derived from the lens focal length and the sensor height.")
        .def("set_fov_y", &set_fov_y, "fov_y"_a,
             "Set the vertical field of view, in radians, by deriving the equivalent lens focal length for the "
             "profile's sensor height.")
        .def("__repr__", &profile_repr);

    // Adds import_camera_profile_file and export_camera_profile_file to the same module. It runs
    // last in this step, so CameraProfileAsset already exists when their signatures name it.
    bind_camera_profile_files(m);
}

}  // namespace vorn::sdk
