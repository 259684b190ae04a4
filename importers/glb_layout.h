#pragma once
// Where a binary glTF file keeps its JSON: the whole of a text file, a
// binary file's JSON chunk (as much of it as the file holds). Read by the
// engine's pre-checks and by the model reader alike.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn {

inline uint32_t glb_u32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

struct GltfJsonText {
    const char* text;
    uint64_t size;
};

inline GltfJsonText gltf_json_text(const uint8_t* bytes, uint64_t size, bool binary) {
    if (!binary) return {reinterpret_cast<const char*>(bytes), size};
    if (size < 20 || std::memcmp(bytes, "glTF", 4) != 0) return {nullptr, 0};
    const uint64_t jsonEnd = 20 + uint64_t(glb_u32(bytes + 12));
    return {reinterpret_cast<const char*>(bytes) + 20, std::min(jsonEnd, size) - 20};
}

}  // namespace vorn
