/*
 * Checks the H.264 bit writer against the test-side bit reader. Exp-Golomb values written after a
 * 3-bit field must read back unchanged, and a few codewords must match their known bit patterns.
 * Rewinding to a mark must drop everything written after it. NAL unit framing must insert
 * emulation-prevention bytes that the Annex B splitter removes again.
 */
#include <gtest/gtest.h>

#include <climits>

#include "emulators/vulkan_layer/h264/bit_writer.h"
#include "tests/support/h264_stream.h"

namespace vorn::test {
namespace {

TEST(H264BitWriter, ExpGolombCodesReadBack) {
    // 0xFFFFFFFE is the largest value whose codeNum plus one still fits in 32 bits; it is written
    // as 31 zeros followed by 32 bits.
    const uint32_t unsignedValues[] = {0, 1, 2, 3, 7, 8, 255, 65535, 0xFFFFFFFEu};
    // With the usual signed mapping (k > 0 to 2k−1, k ≤ 0 to −2k), INT32_MAX and −INT32_MAX become
    // codeNums 0xFFFFFFFD and 0xFFFFFFFE, the top of the unsigned range above.
    const int32_t signedValues[] = {0, 1, -1, 2, -2, 1000, -1000, INT32_MAX, -INT32_MAX};
    h264::BitWriter writer;
    // The 3-bit prefix 101 puts every following code off a byte boundary.
    writer.put_bits(5, 3);
    for (uint32_t value : unsignedValues) writer.put_ue(value);
    for (int32_t value : signedValues) writer.put_se(value);
    writer.put_trailing_bits();
    ASSERT_TRUE(writer.byte_aligned());

    BitReader reader(writer.bytes());
    EXPECT_EQ(reader.u(3), 5u);
    for (uint32_t value : unsignedValues) EXPECT_EQ(reader.ue(), value);
    for (int32_t value : signedValues) EXPECT_EQ(reader.se(), value);
    // Only the trailing bits may remain, and no read may have run past the end of the bytes.
    EXPECT_TRUE(reader.at_trailing_bits());
    EXPECT_FALSE(reader.overrun());
}

TEST(H264BitWriter, KnownCodewords) {
    // ue(0) = 1, ue(1) = 010, ue(4) = 00101, se(-2) = ue(4).
    h264::BitWriter writer;
    writer.put_ue(0);
    writer.put_ue(1);
    writer.put_ue(4);
    // −2 maps to codeNum 4, the same 00101 as ue(4).
    writer.put_se(-2);
    // The 14 code bits plus the stop bit make 15, so one zero pads the result to two bytes.
    writer.put_trailing_bits();
    // 1 010 00101 00101 1 + 0 → 1010 0010 1001 0110
    EXPECT_EQ(writer.bytes(), (std::vector<uint8_t>{0xA2, 0x96}));
}

TEST(H264BitWriter, RewindForgetsWhatFollowedTheMark) {
    h264::BitWriter writer;
    writer.put_bits(0x5, 3);
    const h264::BitWriter::Mark mark = writer.mark();
    writer.put_bits(0xFFFF, 16);
    writer.rewind(mark);
    writer.put_bits(0x1F, 5);
    // 101 followed by 11111 gives 1011 1111, a single byte, so none of the 16 rewound bits
    // survive.
    EXPECT_EQ(writer.bytes(), (std::vector<uint8_t>{0xBF}));
}

TEST(H264NalUnits, EmulationPreventionEscapesStartCodePrefixes) {
    // Runs of zeros are followed by 01, 02, 03 and 04, and the buffer ends in two zeros, so every
    // escaping case and the one that is left alone are covered.
    const std::vector<uint8_t> rbsp = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00,
                                       0x03, 0x00, 0x00, 0x04, 0x42, 0x00, 0x00};
    std::vector<uint8_t> stream;
    // The header byte is nal_ref_idc 3 shifted left by 5 (0x60) plus type 5, which gives 0x65.
    h264::append_nal_unit(stream, 3, h264::kNalSliceIdr, rbsp);
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x01, 0x65,                    // start code, header
                                           0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01,        // 00 00 00 00 01
                                           0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x03,  // 00 00 02 00 00 03
                                           0x00, 0x00, 0x04, 0x42, 0x00, 0x00, 0x03};       // 04 is not escaped
    EXPECT_EQ(stream, expected);

    // Splitting must undo the escaping and recover the header fields and the exact RBSP.
    const std::vector<NalUnit> units = split_annex_b(stream);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].refIdc, 3u);
    EXPECT_EQ(units[0].type, h264::kNalSliceIdr);
    EXPECT_EQ(units[0].rbsp, rbsp);
}

}  // namespace
}  // namespace vorn::test
