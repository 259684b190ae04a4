// CameraAsset with EAntiAliasing. Python knows three anti-aliasing modes; a
// camera read from a file can hold one of the MSAA modes the file format also
// has, which reading `antiAliasing` reports as no valid member.

#include <sstream>

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/scene_asset.h"
#include "scene/scene_enum_strings.h"

namespace vorn::sdk {

namespace {

// Builds the Python repr one field at a time. The anti-aliasing mode is passed to the string table
// as its integer value, so a stored MSAA mode still reaches anti_aliasing_type_to_string even
// though the Python enum has no member for it.
std::string camera_repr(const CameraAsset& c) {
    std::ostringstream out;
    out << "CameraAsset(uuid=" << c.uuid;
    put_components(out << ", position=(", c.position) << ")";
    put_components(out << ", rotation=(", c.rotation) << ")";
    out << ", resolution=(" << c.resolution.x << ", " << c.resolution.y << ")";
    put_float(out << ", nearPlane=", c.nearPlane);
    put_float(out << ", farPlane=", c.farPlane);
    out << ", spp=" << c.spp << ", denoise=" << bool_text(c.denoise);
    out << ", antiAliasing=" << anti_aliasing_type_to_string(uint32_t(c.antiAliasing));
    // The repr key is "cameraProfile", while the property below is "cameraProfileURI". The text
    // comes from text_of on the stored field, not from the raw value.
    out << ", cameraProfile=" << text_of(c.cameraProfileURI) << ")";
    return out.str();
}

}  // namespace

void bind_camera(nb::module_& m) {
    // Only these three members are exposed, so an assignment from Python can set only Off, FXAA or
    // SMAA. Any other mode can only arrive through a file.
    nb::enum_<EAntiAliasing>(m, "EAntiAliasing", "Post-process anti-aliasing technique.")
        .value("Off", EAntiAliasing::Off, "Anti-aliasing disabled.")
        .value("FXAA", EAntiAliasing::FXAA, "Fast Approximate Anti-Aliasing.")
        .value("SMAA", EAntiAliasing::SMAA, "Subpixel Morphological Anti-Aliasing.");

    // Plain fields use def_rw, which reads and writes the C++ member directly. The profile
    // reference is the one field that goes through def_text instead.
    nb::class_<CameraAsset> cls(m, "CameraAsset",
                                "A view of the scene defined by a transform, projection and a referenced camera profile.");
    cls.def(nb::init<>(), "Construct a default-initialized camera asset.");
    cls.def_rw("uuid", &CameraAsset::uuid, "Unique identifier of the camera asset.");
    cls.def_rw("position", &CameraAsset::position, "World-space position of the camera.");
    cls.def_rw("rotation", &CameraAsset::rotation, "World-space rotation of the camera.");
    cls.def_rw("resolution", &CameraAsset::resolution, "Output image resolution in pixels (width, height).");
    cls.def_rw("nearPlane", &CameraAsset::nearPlane, "Near clipping plane distance.");
    cls.def_rw("farPlane", &CameraAsset::farPlane, "Far clipping plane distance.");
    cls.def_rw("spp", &CameraAsset::spp, "Samples per pixel for path-traced rendering.");
    cls.def_rw("denoise", &CameraAsset::denoise, "If True, run the denoiser on the rendered output.");
    cls.def_rw("antiAliasing", &CameraAsset::antiAliasing, "Post-process anti-aliasing technique.");
    // Bound with def_text, like the other URI and name fields in this module, so Python handles it
    // as text rather than as the stored value.
    def_text(cls, "cameraProfileURI", &CameraAsset::cameraProfileURI,
             "URI of the camera profile asset file referenced by this camera.");
    // Python's repr() and the interactive echo both come from camera_repr.
    cls.def("__repr__", &camera_repr);
}

}  // namespace vorn::sdk
