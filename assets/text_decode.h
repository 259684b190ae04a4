#pragma once
// Decoding of the hexadecimal ids and base64 texts found in asset names.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

// Reads exactly the first 8 (16) characters as hexadecimal digits. 0 when the
// text is shorter, null, or any of those characters is not a hex digit.
uint32_t parse_hex_u32(uint32_t length, const char* text);
uint64_t parse_hex_u64(uint32_t length, const char* text);

// Standard alphabet; out is emptied first, and decoding stops at the end of
// the text or at the first character outside the alphabet ("=" included).
void base64_decode(uint32_t length, const char* text, Vector<uint8_t>& out);

}  // namespace vorn
