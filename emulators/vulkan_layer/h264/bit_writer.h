#pragma once
// Writes the bits of one raw byte sequence payload (RBSP), most significant bit
// first, with the fixed-length and Exp-Golomb codes of the H.264 syntax, and
// wraps finished payloads in Annex B NAL units.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::h264 {

class BitWriter {
public:
    void put_bits(uint32_t value, int count);
    void put_bit(bool bit) { put_bits(bit ? 1u : 0u, 1); }
    void put_ue(uint32_t value);
    void put_se(int32_t value);
    // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
    void put_trailing_bits();
    // Pads with the given bit value to the next byte boundary.
    void align(bool bit);

    bool byte_aligned() const { return mPendingCount == 0; }
    uint64_t bit_count() const { return uint64_t(mBytes.size()) * 8 + uint64_t(mPendingCount); }
    // The finished bytes; only complete after the payload is byte aligned.
    const std::vector<uint8_t>& bytes() const { return mBytes; }

    // A position to come back to, for coding something tentatively.
    struct Mark {
        size_t bytes;
        uint32_t pending;
        int pendingCount;
    };
    Mark mark() const { return {mBytes.size(), mPending, mPendingCount}; }
    void rewind(const Mark& mark);

private:
    std::vector<uint8_t> mBytes;
    uint32_t mPending = 0;  // bits not yet forming a byte, right-aligned
    int mPendingCount = 0;
};

// Appends one NAL unit in Annex B form: a four-byte start code, the header
// byte, then the payload with emulation-prevention bytes inserted wherever
// two zero bytes would be followed by a byte of 0 to 3.
void append_nal_unit(std::vector<uint8_t>& out, uint32_t nalRefIdc, uint32_t nalUnitType, const std::vector<uint8_t>& rbsp);

// NAL unit types written here.
inline constexpr uint32_t kNalSliceNonIdr = 1;
inline constexpr uint32_t kNalSliceIdr = 5;
inline constexpr uint32_t kNalSequenceParameterSet = 7;
inline constexpr uint32_t kNalPictureParameterSet = 8;

}  // namespace vorn::h264
