#pragma once
// The hash functions behind HashMap buckets. Bucket placement is part of the
// observable behaviour of the containers (iteration order, which keys share a
// chain), so these are fixed formulas, not "any good hash".

#include <cstdint>
#include <cstring>

namespace vorn {

inline constexpr uint64_t kMurmur64Multiplier = 0xC6A4A7935BD1E995ull;

// MurmurHash64A over length bytes. Blocks of eight are read little-endian, as
// on every platform the engine runs on; the tail bytes are taken unsigned.
inline uint64_t murmur_hash64a(const void* data, uint64_t length, uint64_t seed = 0) {
    constexpr uint64_t m = kMurmur64Multiplier;
    constexpr int r = 47;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t h = seed ^ (length * m);

    uint64_t blocks = length / 8;
    for (uint64_t i = 0; i < blocks; ++i) {
        uint64_t k;
        std::memcpy(&k, bytes + i * 8, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }

    const unsigned char* tail = bytes + blocks * 8;
    switch (length & 7) {
        case 7: h ^= uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: h ^= uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: h ^= uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: h ^= uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: h ^= uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: h ^= uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            h ^= uint64_t(tail[0]);
            h *= m;
            break;
        default: break;
    }

    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// Bucket hash of a 64-bit key: the upper half of MurmurHash64A over its eight
// bytes with seed 0, unrolled. The final xor-shift of the full hash leaves the
// upper 32 bits alone, so it is skipped.
inline constexpr uint32_t bucket_hash_u64(uint64_t key) {
    constexpr uint64_t m = kMurmur64Multiplier;
    uint64_t k = key * m;
    k ^= k >> 47;
    k *= m;
    uint64_t h = (8 * m) ^ k;
    h *= m;
    h ^= h >> 47;
    h *= m;
    return uint32_t(h >> 32);
}

// Bucket hash of a 32-bit key: one MurmurHash2 mixing round.
inline constexpr uint32_t bucket_hash_u32(uint32_t key) {
    constexpr uint32_t m = 0x5BD1E995u;
    uint32_t h = key * m;
    h ^= h >> 24;
    h *= m;
    return h;
}

// Folds value into seed (the boost recipe, widened to 64 bits): order
// matters, so (a, b) and (b, a) give different keys.
inline constexpr uint64_t hash_combine(uint64_t seed, uint64_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// Bucket hash of a character string: the upper half of MurmurHash64A over the
// characters, the terminator excluded.
inline uint32_t bucket_hash_chars(const char* text, uint64_t length) { return uint32_t(murmur_hash64a(text, length, 0) >> 32); }

}  // namespace vorn
