#pragma once
// What the PLY splat reader asks of a parsed PLY header.

#include <cstdint>

#include "assets/ply_file.h"

namespace vorn {

// True when the header has an element of that name with a property of that
// name (exact, case-sensitive).
bool ply_has_property(const PlyFile& file, const char* elementName, const char* propertyName);

// The number of consecutive "f_rest_0", "f_rest_1", ... on "vertex", stopping
// at the first missing index and at 45.
uint32_t count_ply_sh_rest(const PlyFile& file);

}  // namespace vorn
