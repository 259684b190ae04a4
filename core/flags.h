#pragma once
// Bit flags kept in a u32 word.

#include <cstdint>

namespace vorn {

inline void add_flags(uint32_t* flags, uint32_t bits) { *flags |= bits; }
// True when any of the bits is set.
inline bool has_flags(uint32_t flags, uint32_t bits) { return (flags & bits) != 0; }

}  // namespace vorn
