#pragma once
// The 16-byte header the tracking allocators put in front of each block:
//   [u64 owning allocator][u32 padding P][u32 allocation identifier or unused]
// followed by the user bytes at inner block + P.

#include <cstdint>
#include <cstring>

namespace vorn::detail {

inline void* write_tracking_header(void* inner, uint32_t padding, const void* owner) {
    uint8_t* user = static_cast<uint8_t*>(inner) + padding;
    uint64_t ownerBits = uint64_t(reinterpret_cast<uintptr_t>(owner));
    std::memcpy(user - 16, &ownerBits, sizeof ownerBits);
    std::memcpy(user - 8, &padding, sizeof padding);
    return user;
}

inline uint32_t read_tracking_padding(const void* block) {
    uint32_t padding;
    std::memcpy(&padding, static_cast<const uint8_t*>(block) - 8, sizeof padding);
    return padding;
}

inline void write_tracking_id(void* block, uint32_t id) { std::memcpy(static_cast<uint8_t*>(block) - 4, &id, sizeof id); }

inline uint32_t read_tracking_id(const void* block) {
    uint32_t id;
    std::memcpy(&id, static_cast<const uint8_t*>(block) - 4, sizeof id);
    return id;
}

}  // namespace vorn::detail
