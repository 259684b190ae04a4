#pragma once
// The file vocabulary of the scene enumerations: the strings that stand for
// their values in scene files, in value order, and the value-to-string
// functions the writer and the SDK's text forms use.

#include <cstdint>
#include <cstring>

namespace vorn {

inline constexpr const char* kInstanceTypeNames[] = {"primitive", "dynamic_mesh", "mesh", "subscene"};
inline constexpr const char* kPrimitiveTypeNames[] = {"plane", "sphere", "cylinder", "capsule", "box"};
inline constexpr const char* kOpacityTypeNames[] = {"opaque", "transparent"};
inline constexpr const char* kNormalModeNames[] = {"flip", "mirror", "none"};
inline constexpr const char* kAntiAliasingNames[] = {"none", "fxaa", "smaa", "msaa_2x", "msaa_4x", "msaa_8x"};
inline constexpr const char* kLightTypeNames[] = {"directional", "point", "spot", "area"};
inline constexpr const char* kLightUnitNames[] = {"lux", "lumen", "candela", "nit", "ev100"};
inline constexpr const char* kEnvMapParallaxNames[] = {"none", "box"};
inline constexpr const char* kEnvMapLayoutNames[] = {"long_lat", "column", "row", "horizontal_cross", "vertical_cross"};
inline constexpr const char* kAnimationTypeNames[] = {"transform"};
inline constexpr const char* kLightFieldTypeNames[] = {"gaussian_field", "sparse_grid"};

// Each returns the static file string of the value. A value without one logs an
// assertion-tagged error naming it and gives "unknown".
const char* instance_type_to_string(uint32_t type);
const char* primitive_type_to_string(uint32_t type);
const char* opacity_type_to_string(uint16_t type);
const char* normal_mode_to_string(uint16_t mode);
const char* anti_aliasing_type_to_string(uint32_t type);
const char* light_units_type_to_string(uint32_t unit);
const char* light_field_type_to_string(uint32_t type);

// Index of the entry of `names` equal to the first `length` characters of
// `text` (same length, same bytes), or -1.
template <uint32_t N>
int32_t find_enum_name(const char* const (&names)[N], const char* text, uint64_t length) {
    if (text == nullptr) return -1;
    for (uint32_t i = 0; i < N; ++i) {
        if (std::strlen(names[i]) == length && std::memcmp(names[i], text, length) == 0) return int32_t(i);
    }
    return -1;
}

}  // namespace vorn
