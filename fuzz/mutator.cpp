#include "fuzz/mutator.h"

#include <algorithm>
#include <cstring>

namespace vorn::fuzz {

namespace {

constexpr uint8_t kBoundaryBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
// Delimiters and escapes of the text formats (JSON, XML, OBJ, .cube).
constexpr char kTextBytes[] = {'"', '\\', '{', '}', '[', ']', '<', '>', '/', '&', ':', ',', '#', '\n', ' ', '-', '.', 'e'};
constexpr const char* kNumbers[] = {"-1", "0", "4294967296", "4294967295", "2147483648", "-2147483649", "1e309", "-1e309",
                                    "1e-320", "NaN", "Infinity", "99999999999999999999999", "0.000000001", "65536", "-0"};

void put(std::vector<uint8_t>& data, size_t at, uint64_t value, uint32_t width, bool bigEndian) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint8_t byte = uint8_t(value >> (8 * i));
        data[at + (bigEndian ? width - 1 - i : i)] = byte;
    }
}

uint32_t get32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t value;
    std::memcpy(&value, data.data() + at, 4);
    return value;
}

}  // namespace

uint64_t hash_text(const std::string& text) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

uint64_t Mutator::next() {
    // splitmix64
    uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Mutator::mutate(std::vector<uint8_t>& data, const std::vector<std::vector<uint8_t>>& others, size_t maxSize,
                     std::string& what) {
    what.clear();
    // Mostly one or two edits: each one more makes the file less likely to
    // pass the format's first checks.
    const uint64_t roll = below(8);
    const uint32_t edits = roll < 4 ? 1 : roll < 6 ? 2 : roll < 7 ? 3 : 4;
    for (uint32_t i = 0; i < edits; ++i) edit(data, others, maxSize, what);
    if (data.size() > maxSize) data.resize(maxSize);
}

void Mutator::edit(std::vector<uint8_t>& data, const std::vector<std::vector<uint8_t>>& others, size_t maxSize,
                   std::string& what) {
    auto say = [&what](const char* name, size_t at) {
        if (!what.empty()) what += ' ';
        what += name;
        what += '@';
        what += std::to_string(at);
    };
    const size_t size = data.size();
    const size_t at = below(size);
    switch (below(10)) {
        case 0:
            if (size == 0) break;
            data[at] ^= uint8_t(1u << below(8));
            say("flip", at);
            break;
        case 1:
            if (size == 0) break;
            data[at] = below(2) == 0 ? kBoundaryBytes[below(sizeof(kBoundaryBytes))]
                                     : uint8_t(kTextBytes[below(sizeof(kTextBytes))]);
            say("byte", at);
            break;
        case 2: {
            const uint32_t width = 2u << below(3);  // 2, 4 or 8
            if (size < width) break;
            const size_t field = below(size - width + 1);
            const uint64_t top = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
            const uint64_t values[] = {0, 1, top, top >> 1, (top >> 1) + 1, top - 1, uint64_t(size), uint64_t(size) + 1};
            put(data, field, values[below(8)] & top, width, below(2) == 1);
            say(width == 2 ? "set16" : width == 4 ? "set32" : "set64", field);
            break;
        }
        case 3: {
            if (size < 4) break;
            // Aligned, as most counts and lengths are.
            const size_t field = below(size / 4) * 4;
            const uint32_t value = get32(data, field);
            const uint32_t grown[] = {value * 2 + 1, value + 0x100, value << 8, 0x7FFFFFF0u, 0xFFFFFFFFu, value + 1};
            put(data, field, grown[below(6)], 4, false);
            say("grow32", field);
            break;
        }
        case 4: {
            // The number at or after a place in text.
            size_t start = at;
            while (start < size && !(data[start] >= '0' && data[start] <= '9')) ++start;
            if (start == size) break;
            size_t end = start;
            while (end < size && ((data[end] >= '0' && data[end] <= '9') || data[end] == '.' || data[end] == 'e' ||
                                  data[end] == 'E' || data[end] == '+'))
                ++end;
            if (start > 0 && data[start - 1] == '-') --start;
            const char* number = kNumbers[below(sizeof(kNumbers) / sizeof(kNumbers[0]))];
            data.erase(data.begin() + long(start), data.begin() + long(end));
            data.insert(data.begin() + long(start), number, number + std::strlen(number));
            say("number", start);
            break;
        }
        case 5:
            data.resize(below(size + 1));
            say("cut", data.size());
            break;
        case 6: {
            if (size == 0) break;
            const size_t length = 1 + below(std::min<size_t>(size - at, 64));
            data.erase(data.begin() + long(at), data.begin() + long(at + length));
            say("erase", at);
            break;
        }
        case 7: {
            if (size == 0) break;
            const size_t length = 1 + below(std::min<size_t>(size - at, 256));
            const size_t times = 1 + below(below(2) == 0 ? 4 : 64);
            const std::vector<uint8_t> piece(data.begin() + long(at), data.begin() + long(at + length));
            const size_t room = maxSize > size ? maxSize - size : 0;
            for (size_t t = 0; t < times && piece.size() * (t + 1) <= room; ++t)
                data.insert(data.begin() + long(at + length), piece.begin(), piece.end());
            say("repeat", at);
            break;
        }
        case 8: {
            if (others.empty()) break;
            const std::vector<uint8_t>& other = others[below(others.size())];
            if (other.empty()) break;
            const size_t from = below(other.size());
            const size_t length = 1 + below(std::min<size_t>(other.size() - from, 512));
            if (below(2) == 0) {
                // Overwrite in place.
                for (size_t i = 0; i < length && at + i < size; ++i) data[at + i] = other[from + i];
            } else if (size + length <= maxSize) {
                data.insert(data.begin() + long(at), other.begin() + long(from), other.begin() + long(from + length));
            }
            say("splice", at);
            break;
        }
        default: {
            // The tail of the file from a place on replaced by another seed's.
            if (others.empty()) break;
            const std::vector<uint8_t>& other = others[below(others.size())];
            const size_t from = below(other.size() + 1);
            data.resize(at);
            data.insert(data.end(), other.begin() + long(from), other.end());
            say("crossover", at);
            break;
        }
    }
}

}  // namespace vorn::fuzz
