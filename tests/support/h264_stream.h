#pragma once
// Reading H.264 streams back in tests: Annex B NAL units with emulation
// prevention removed, an Exp-Golomb bit reader, and the fields of sequence
// and picture parameter sets and slice headers that the coder writes.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

struct NalUnit {
    uint32_t refIdc = 0;
    uint32_t type = 0;
    std::vector<uint8_t> rbsp;  // payload after the header byte, unescaped
};

// Splits a stream at its start codes. A stream that does not begin with a
// start code yields no units.
std::vector<NalUnit> split_annex_b(const std::vector<uint8_t>& stream);

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}

    uint32_t u(int bits);
    bool flag() { return u(1) != 0; }
    uint32_t ue();
    int32_t se();
    // Past the end of the payload: every read after it returned zeros.
    bool overrun() const { return mOverrun; }
    // True when the rest is exactly rbsp_trailing_bits.
    bool at_trailing_bits() const;

private:
    const std::vector<uint8_t>& mBytes;
    size_t mBit = 0;
    bool mOverrun = false;
};

struct SequenceParameterSet {
    uint32_t profileIdc = 0;
    uint32_t constraintFlags = 0;  // the six constraint_set flags, set0 in bit 5
    uint32_t levelIdc = 0;
    uint32_t id = 0;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t picOrderCntType = 0;
    uint32_t log2MaxPicOrderCntLsbMinus4 = 0;
    uint32_t maxNumRefFrames = 0;
    bool gapsInFrameNumAllowed = false;
    uint32_t widthInMbsMinus1 = 0;
    uint32_t heightInMapUnitsMinus1 = 0;
    bool frameMbsOnly = false;
    bool direct8x8Inference = false;
    bool frameCropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vuiPresent = false;
    bool wellFormed = false;  // ended in exactly its trailing bits
};
SequenceParameterSet parse_sequence_parameter_set(const std::vector<uint8_t>& rbsp);

struct PictureParameterSet {
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool entropyCodingMode = false;
    bool bottomFieldPicOrderPresent = false;
    uint32_t numSliceGroupsMinus1 = 0;
    uint32_t numRefIdxL0DefaultMinus1 = 0;
    uint32_t numRefIdxL1DefaultMinus1 = 0;
    bool weightedPred = false;
    uint32_t weightedBipredIdc = 0;
    int32_t picInitQpMinus26 = 0;
    int32_t picInitQsMinus26 = 0;
    int32_t chromaQpIndexOffset = 0;
    bool deblockingFilterControlPresent = false;
    bool constrainedIntraPred = false;
    bool redundantPicCntPresent = false;
    bool wellFormed = false;
};
PictureParameterSet parse_picture_parameter_set(const std::vector<uint8_t>& rbsp);

// The slice header fields up to the QP delta, for streams whose P slices
// carry no list modification and whose parameter sets are those given.
struct SliceHeader {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t picOrderCntLsb = 0;
    int32_t sliceQpDelta = 0;
};
SliceHeader parse_slice_header(const NalUnit& nal, const SequenceParameterSet& sps, const PictureParameterSet& pps);

}  // namespace vorn::test
