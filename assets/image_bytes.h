#pragma once
// An image file's bytes as stb_image reads them: a read past the end gives 0,
// as its own reads do, so the checks made before decoding walk the file the
// way its decoders will.

#include <cstdint>

namespace vorn {

struct ImageBytes {
    const uint8_t* data;
    uint64_t size;

    uint32_t at(uint64_t i) const { return i < size ? data[i] : 0u; }
    uint32_t be16(uint64_t i) const { return at(i) << 8 | at(i + 1); }
    uint32_t be32(uint64_t i) const { return be16(i) << 16 | be16(i + 2); }
    uint32_t le16(uint64_t i) const { return at(i) | at(i + 1) << 8; }
    uint32_t le32(uint64_t i) const { return le16(i) | le16(i + 2) << 16; }
    // Whether `need` bytes from `start` on lie inside the data.
    bool holds(uint64_t start, uint64_t need) const { return start <= size && need <= size - start; }
};

}  // namespace vorn
