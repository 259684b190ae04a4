/*
 * Turns scene enumeration values back into their file strings: each public function hands the
 * matching header table, the value and its own log message to one shared range-checked lookup.
 */
#include "scene/scene_enum_strings.h"

#include "core/log.h"

namespace vorn {

namespace {

// N comes from the table's extent, so the bound follows the table: with kNormalModeNames N is 3,
// so 2 gives "none" and 3 fails.
template <uint32_t N>
const char* name_or_unknown(const char* const (&names)[N], uint32_t value, const char* message) {
    if (value < N) return names[value];
    // The message's single %d is filled with the value as an int.
    VORN_ASSERT_FAIL(message, int(value));
    // Callers always get a printable string, never null.
    return "unknown";
}

}  // namespace

// The messages are part of the log contract, spelling included.
const char* instance_type_to_string(uint32_t type) {
    return name_or_unknown(kInstanceTypeNames, type, "instance_type_to_string: Unkown instance type %d");
}

const char* primitive_type_to_string(uint32_t type) {
    return name_or_unknown(kPrimitiveTypeNames, type, "primitive_type_to_string: Unkown primitive type %d");
}

const char* opacity_type_to_string(uint16_t type) {
    return name_or_unknown(kOpacityTypeNames, type, "opacity_type_to_string: Unkown opacity type %d");
}

const char* normal_mode_to_string(uint16_t mode) {
    return name_or_unknown(kNormalModeNames, mode, "normal_mode_to_string: Unkown normal mode %d");
}

const char* anti_aliasing_type_to_string(uint32_t type) {
    return name_or_unknown(kAntiAliasingNames, type, "anti_aliasing_type_to_string: Unkown anti aliasing type %d");
}

const char* light_units_type_to_string(uint32_t unit) {
    return name_or_unknown(kLightUnitNames, unit, "light_units_type_to_string: Unkown light units type %d");
}

const char* light_field_type_to_string(uint32_t type) {
    return name_or_unknown(kLightFieldTypeNames, type, "light_field_type_to_string: Unkown light field type %d");
}

}  // namespace vorn
