// LightAsset with ELightType, ELightUnit and EAreaShape. The per-type fields
// overlay one another (every type's position or direction is one float3, the
// spot inner angle and the area shape one word); accessors check the light's
// type and read or write their reading of the storage without converting it.
// A new light has type 4, no member: every per-type accessor raises until a
// type is assigned.

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/scene_asset.h"

namespace vorn::sdk {

namespace {

// A single template gives each accessor group a plain predicate function, instantiated once per
// light type.
template <ELightType kType>
bool is(const LightAsset& light) {
    return light.type == kType;
}

// Each of the four messages pairs with the matching instantiation of is.
constexpr const char* kNotDirectional = "LightAsset is not of type ELightType::Directional";
constexpr const char* kNotPoint = "LightAsset is not of type ELightType::Point";
constexpr const char* kNotSpot = "LightAsset is not of type ELightType::Spot";
constexpr const char* kNotArea = "LightAsset is not of type ELightType::Area";

}  // namespace

void bind_light(nb::module_& m) {
    // These four are the only members Python can assign to type. Each one unlocks exactly one
    // group of accessors below.
    nb::enum_<ELightType>(m, "ELightType", "Kind of light source.")
        .value("Directional", ELightType::Directional, "Infinite directional light (e.g. sun).")
        .value("Point", ELightType::Point, "Omnidirectional point light.")
        .value("Spot", ELightType::Spot, "Spot light with inner/outer cone angles.")
        .value("Area", ELightType::Area, "Area light with a shape and finite extent.");

    // The bindings only label intensity. Changing unit rescales nothing, so intensity 5 with Lux
    // stays 5 when the unit is set to Candela.
    nb::enum_<ELightUnit>(m, "ELightUnit", "Photometric unit used to interpret the light intensity.")
        .value("Lux", ELightUnit::Lux, "Illuminance, lumens per square meter.")
        .value("Lumen", ELightUnit::Lumen, "Luminous flux.")
        .value("Candela", ELightUnit::Candela, "Luminous intensity.")
        .value("Nit", ELightUnit::Nit, "Luminance, candela per square meter.")
        .value("EV100", ELightUnit::EV100, "Exposure value at ISO 100.");

    // An EAreaShape is stored in the word it shares with the spot inner angle. Switching type
    // reads that word as the other field.
    nb::enum_<EAreaShape>(m, "EAreaShape", "Shape of an area light.")
        .value("Rectangle", EAreaShape::Rectangle, "Rectangular emitter.")
        .value("Sphere", EAreaShape::Sphere, "Spherical emitter.")
        .value("Tube", EAreaShape::Tube, "Tube/capsule emitter.")
        .value("Disc", EAreaShape::Disc, "Disc emitter.");

    // The class object is named because def_checked needs it for every gated accessor.
    nb::class_<LightAsset> cls(m, "LightAsset",
                               "A scene light. The active fields depend on 'type'; type-specific accessors raise "
                               "RuntimeError if used on the wrong type.");
    // Unlike the common fields, the per-type accessors all raise on a default-constructed light
    // until type is assigned.
    cls.def(nb::init<>(), "Construct a default-initialized light asset.");
    cls.def_rw("uuid", &LightAsset::uuid, "Unique identifier of the light asset.");
    // type is plain def_rw; it is the only thing the is<...> gates compare.
    cls.def_rw("type", &LightAsset::type, "Kind of light; determines which type-specific accessors are valid.");
    cls.def_rw("color", &LightAsset::color, "Linear RGB color of the light.");
    cls.def_rw("intensity", &LightAsset::intensity, "Intensity of the light, interpreted in the unit given by 'unit'.");
    cls.def_rw("unit", &LightAsset::unit, "Photometric unit used to interpret 'intensity'.");
    cls.def_rw("shadow", &LightAsset::shadow, "If True, this light casts shadows.");
    // This direction shares its float3 with the other types' positions. For example, set
    // spot_position to (1, 2, 3), change type to Point, and point_position reads (1, 2, 3).
    def_checked<float3>(cls, "directional_direction", [](LightAsset& l) -> float3& { return l.directional().direction; },
                        is<ELightType::Directional>, kNotDirectional,
                        "World-space direction the directional light points along. Raises RuntimeError if the object's "
                        "'type' does not match this property.");
    // This is the shared float3, here read as the spot position.
    def_checked<float3>(cls, "spot_position", [](LightAsset& l) -> float3& { return l.spot().position; },
                        is<ELightType::Spot>, kNotSpot,
                        "World-space position of the spot light. Raises RuntimeError if the object's 'type' does not "
                        "match this property.");
    // Gated like the other spot fields; the value is not checked against anything.
    def_checked<float>(cls, "spot_range", [](LightAsset& l) -> float& { return l.spot().range; }, is<ELightType::Spot>,
                       kNotSpot,
                       "Maximum distance over which the spot light affects geometry. Raises RuntimeError if the "
                       "object's 'type' does not match this property.");
    // A separate member from spot_position, so setting one leaves the other unchanged.
    def_checked<float3>(cls, "spot_direction", [](LightAsset& l) -> float3& { return l.spot().direction; },
                        is<ELightType::Spot>, kNotSpot,
                        "World-space direction the spot light points along. Raises RuntimeError if the object's 'type' "
                        "does not match this property.");
    // Nothing keeps innerAngle at or below outerAngle; both are stored as assigned.
    def_checked<float>(cls, "spot_outerAngle", [](LightAsset& l) -> float& { return l.spot().outerAngle; },
                       is<ELightType::Spot>, kNotSpot,
                       "Outer cone half-angle, in degrees. Raises RuntimeError if the object's 'type' does not match "
                       "this property.");
    // This float shares its word with area_shape. After a switch to Area, area_shape reads these
    // bits as whatever enum value they make.
    def_checked<float>(cls, "spot_innerAngle", [](LightAsset& l) -> float& { return l.spot().innerAngle; },
                       is<ELightType::Spot>, kNotSpot,
                       "Inner cone half-angle, in degrees, where the light is at full intensity. Raises RuntimeError if "
                       "the object's 'type' does not match this property.");
    // Point exposes only a position and a range; it has no direction.
    def_checked<float3>(cls, "point_position", [](LightAsset& l) -> float3& { return l.point().position; },
                        is<ELightType::Point>, kNotPoint,
                        "World-space position of the point light. Raises RuntimeError if the object's 'type' does not "
                        "match this property.");
    // Gated by is<ELightType::Point>; spot and area lights each have their own range accessor.
    def_checked<float>(cls, "point_range", [](LightAsset& l) -> float& { return l.point().range; }, is<ELightType::Point>,
                       kNotPoint,
                       "Maximum distance over which the point light affects geometry. Raises RuntimeError if the "
                       "object's 'type' does not match this property.");
    // This is the shared float3 again, here read as the area light's position.
    def_checked<float3>(cls, "area_position", [](LightAsset& l) -> float3& { return l.area().position; },
                        is<ELightType::Area>, kNotArea,
                        "World-space position of the area light. Raises RuntimeError if the object's 'type' does not "
                        "match this property.");
    // Rotation is exposed only for area lights. The spot light keeps a separate direction instead.
    def_checked<quaternion>(cls, "area_rotation", [](LightAsset& l) -> quaternion& { return l.area().rotation; },
                            is<ELightType::Area>, kNotArea,
                            "World-space rotation of the area light. Raises RuntimeError if the object's 'type' does not "
                            "match this property.");
    // Gated by is<ELightType::Area>; the value is stored as assigned.
    def_checked<float>(cls, "area_range", [](LightAsset& l) -> float& { return l.area().range; }, is<ELightType::Area>,
                       kNotArea,
                       "Maximum distance over which the area light affects geometry. Raises RuntimeError if the "
                       "object's 'type' does not match this property.");
    // This is the area reading of the word that spot_innerAngle writes as a float.
    def_checked<EAreaShape>(cls, "area_shape", [](LightAsset& l) -> EAreaShape& { return l.area().shape; },
                            is<ELightType::Area>, kNotArea,
                            "Shape of the area light emitter. Raises RuntimeError if the object's 'type' does not match "
                            "this property.");
}

}  // namespace vorn::sdk
