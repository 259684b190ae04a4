#pragma once
// The per-allocation header shared by the arena and stack allocators, and the
// fit test of the bump allocators.
//
// A request carved at address base gets padding 16 when base + 16 is a multiple
// of the alignment A, otherwise A + 16 - ((base + 16) mod A); the caller
// receives base + padding, aligned to A with at least 16 bytes in front of it.
// Those 16 bytes hold u32 previous position, u32 padding, u32 total
// (size + padding) and 4 unused bytes.

#include <cstdint>
#include <cstring>

namespace vorn::detail {

struct RegionHeader {
    uint32_t previous;
    uint32_t padding;
    uint32_t total;
};

// Alignment 0 means no requirement and is treated as 1.
inline uint32_t region_padding(uintptr_t base, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    uint32_t misalignment = uint32_t((base + 16) % alignment);
    return misalignment == 0 ? 16u : alignment + 16u - misalignment;
}

inline void write_region_header(void* address, const RegionHeader& header) {
    uint8_t* at = static_cast<uint8_t*>(address) - 16;
    std::memcpy(at, &header.previous, 4);
    std::memcpy(at + 4, &header.padding, 4);
    std::memcpy(at + 8, &header.total, 4);
}

inline RegionHeader read_region_header(const void* address) {
    const uint8_t* at = static_cast<const uint8_t*>(address) - 16;
    RegionHeader header;
    std::memcpy(&header.previous, at, 4);
    std::memcpy(&header.padding, at + 4, 4);
    std::memcpy(&header.total, at + 8, 4);
    return header;
}

// used + size < limit, evaluated without wrapping: the sizes are 64-bit and a
// huge request must fail rather than wrap round to a small one.
inline bool ends_below(uint64_t used, uint64_t size, uint64_t limit) { return size < limit && used < limit - size; }
// used + size <= limit, likewise.
inline bool ends_within(uint64_t used, uint64_t size, uint64_t limit) { return size <= limit && used <= limit - size; }

}  // namespace vorn::detail
