#pragma once
// Integer and bit helpers.

#include <bit>
#include <cstdint>

namespace vorn {

// Leading zero bits. Callers pass non-zero values; 0 gives the full width.
inline constexpr uint32_t count_leading_zeros32(uint32_t x) { return uint32_t(std::countl_zero(x)); }
inline constexpr uint32_t count_leading_zeros64(uint64_t x) { return uint32_t(std::countl_zero(x)); }
// Trailing zero bits; 32 (64) for 0.
inline constexpr uint32_t count_trailing_zeros32(uint32_t x) { return uint32_t(std::countr_zero(x)); }
inline constexpr uint32_t count_trailing_zeros64(uint64_t x) { return uint32_t(std::countr_zero(x)); }

// A cheap integer scramble (shift-add mixing), used for stable false colours.
inline constexpr uint32_t hash_u32(uint32_t x) {
    x *= 1025u;
    x ^= x >> 6;
    x *= 9u;
    x ^= x >> 11;
    x *= 32769u;
    return x;
}

// True for 0 as well.
inline constexpr bool is_power_of_two(uint32_t x) { return (x & (x - 1u)) == 0; }

// Spreads the low 21 bits of x so that bit i lands on bit 3i: one axis of a
// three-dimensional Morton code. Higher bits of x are ignored.
inline constexpr uint64_t expand_bits_3d(uint32_t x) {
    uint64_t v = x & 0x1FFFFFu;
    v = (v | (v << 32)) & 0x001F00000000FFFFull;
    v = (v | (v << 16)) & 0x001F0000FF0000FFull;
    v = (v | (v << 8)) & 0x100F00F00F00F00Full;
    v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
    v = (v | (v << 2)) & 0x1249249249249249ull;
    return v;
}

// Rounds value up to a multiple of alignment, a power of two.
inline constexpr uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1u) & (0u - alignment); }

inline constexpr uint64_t byte_swap64(uint64_t x) { return __builtin_bswap64(x); }

}  // namespace vorn
