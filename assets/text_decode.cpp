/*
 * Turns fixed-width hexadecimal text into integers and base64 text into bytes. A per-character
 * helper maps each character to its digit value, or -1 outside its alphabet. At the first -1 the
 * hex reader gives 0 and the base64 reader stops.
 */
#include "assets/text_decode.h"

namespace vorn {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the first digits characters are read, whatever length allows beyond them: "0000001f" read
// as 8 digits gives 31.
uint64_t parse_hex_digits(uint32_t length, const char* text, uint32_t digits) {
    if (text == nullptr || length < digits) return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < digits; ++i) {
        int digit = hex_digit(text[i]);
        if (digit < 0) return 0;
        value = (value << 4) | uint64_t(digit);
    }
    return value;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

uint32_t parse_hex_u32(uint32_t length, const char* text) {
    return static_cast<uint32_t>(parse_hex_digits(length, text, 8));
}

uint64_t parse_hex_u64(uint32_t length, const char* text) { return parse_hex_digits(length, text, 16); }

void base64_decode(uint32_t length, const char* text, Vector<uint8_t>& out) {
    out.clear();
    if (text == nullptr) return;
    uint32_t bits = 0;
    uint32_t bitCount = 0;
    // Each character adds 6 bits, and a byte leaves once 8 are held, with the spare low bits kept.
    // Values 19, 22, 4 give the bytes 77 and 97, and the last 2 bits are dropped.
    for (uint32_t i = 0; i < length; ++i) {
        int value = base64_value(text[i]);
        if (value < 0) break;
        bits = (bits << 6) | uint32_t(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1u;
        }
    }
}

}  // namespace vorn
