/*
 * Bits collect in a pending value and go into the byte vector once eight have gathered. The
 * Exp-Golomb codes, trailing bits and alignment all go through put_bits, and rewind cuts the
 * vector back to a Mark and restores its pending bits.
 */
#include "emulators/vulkan_layer/h264/bit_writer.h"

namespace vorn::h264 {

void BitWriter::put_bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        mPending = (mPending << 1) | ((value >> i) & 1u);
        if (++mPendingCount == 8) {
            mBytes.push_back(uint8_t(mPending));
            mPending = 0;
            mPendingCount = 0;
        }
    }
}

void BitWriter::put_ue(uint32_t value) {
    // codeNum + 1 in binary, preceded by as many zeros as it has bits after the first.
    const uint64_t coded = uint64_t(value) + 1;
    // length ends as the index of coded's top set bit; for value 3, coded is 4 (binary 100), so
    // length is 2 and the code is 00100.
    int length = 0;
    while ((coded >> (length + 1)) != 0) ++length;
    put_bits(0, length);
    for (int i = length; i >= 0; --i) put_bit(((coded >> i) & 1u) != 0);
}

void BitWriter::put_se(int32_t value) {
    // 1 → 1, −1 → 2, 2 → 3, …
    const int64_t v = value;
    // For example, value −2 gives codeNum 4 and value 3 gives codeNum 5.
    put_ue(uint32_t(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::put_trailing_bits() {
    put_bit(true);
    align(false);
}

void BitWriter::align(bool bit) {
    while (mPendingCount != 0) put_bit(bit);
}

void BitWriter::rewind(const Mark& mark) {
    mBytes.resize(mark.bytes);
    mPending = mark.pending;
    mPendingCount = mark.pendingCount;
}

void append_nal_unit(std::vector<uint8_t>& out, uint32_t nalRefIdc, uint32_t nalUnitType, const std::vector<uint8_t>& rbsp) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.push_back(uint8_t(((nalRefIdc & 3u) << 5) | (nalUnitType & 31u)));
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        // After two zero bytes, a 3 is inserted before any byte of 0 to 3 and the zero run
        // restarts, so 00 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // A payload may not end in a zero byte (only cabac_zero_words do).
    if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
}

}  // namespace vorn::h264
