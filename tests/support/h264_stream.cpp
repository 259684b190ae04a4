#include "tests/support/h264_stream.h"

namespace vorn::test {

std::vector<NalUnit> split_annex_b(const std::vector<uint8_t>& stream) {
    // Start positions of payloads (the byte after each 00 00 01).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<NalUnit> units;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        // The zero byte of a four-byte start code belongs to the next unit.
        while (end > starts[n] && stream[end - 1] == 0 && n + 1 < starts.size()) --end;
        if (end <= starts[n]) continue;
        NalUnit unit;
        unit.refIdc = (stream[starts[n]] >> 5) & 3;
        unit.type = stream[starts[n]] & 31;
        int zeros = 0;
        for (size_t i = starts[n] + 1; i < end; ++i) {
            if (zeros >= 2 && stream[i] == 3) {
                zeros = 0;
                continue;
            }
            unit.rbsp.push_back(stream[i]);
            zeros = stream[i] == 0 ? zeros + 1 : 0;
        }
        units.push_back(std::move(unit));
    }
    return units;
}

uint32_t BitReader::u(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        uint32_t bit = 0;
        if (mBit < mBytes.size() * 8) {
            bit = (mBytes[mBit / 8] >> (7 - mBit % 8)) & 1u;
        } else {
            mOverrun = true;
        }
        ++mBit;
        value = (value << 1) | bit;
    }
    return value;
}

uint32_t BitReader::ue() {
    int zeros = 0;
    while (u(1) == 0) {
        if (++zeros > 32 || mOverrun) return 0;
    }
    if (zeros == 0) return 0;
    return uint32_t((uint64_t(1) << zeros) - 1 + u(zeros));
}

int32_t BitReader::se() {
    const uint32_t code = ue();
    return (code & 1) != 0 ? int32_t((code + 1) / 2) : -int32_t(code / 2);
}

bool BitReader::at_trailing_bits() const {
    const size_t total = mBytes.size() * 8;
    if (mBit >= total) return false;
    if (((mBytes[mBit / 8] >> (7 - mBit % 8)) & 1u) == 0) return false;
    for (size_t bit = mBit + 1; bit < total; ++bit)
        if (((mBytes[bit / 8] >> (7 - bit % 8)) & 1u) != 0) return false;
    return total - mBit <= 8;
}

SequenceParameterSet parse_sequence_parameter_set(const std::vector<uint8_t>& rbsp) {
    BitReader r(rbsp);
    SequenceParameterSet s;
    s.profileIdc = r.u(8);
    s.constraintFlags = r.u(6);
    r.u(2);
    s.levelIdc = r.u(8);
    s.id = r.ue();
    s.log2MaxFrameNumMinus4 = r.ue();
    s.picOrderCntType = r.ue();
    if (s.picOrderCntType == 0) s.log2MaxPicOrderCntLsbMinus4 = r.ue();
    s.maxNumRefFrames = r.ue();
    s.gapsInFrameNumAllowed = r.flag();
    s.widthInMbsMinus1 = r.ue();
    s.heightInMapUnitsMinus1 = r.ue();
    s.frameMbsOnly = r.flag();
    if (!s.frameMbsOnly) r.flag();
    s.direct8x8Inference = r.flag();
    s.frameCropping = r.flag();
    if (s.frameCropping) {
        s.cropLeft = r.ue();
        s.cropRight = r.ue();
        s.cropTop = r.ue();
        s.cropBottom = r.ue();
    }
    s.vuiPresent = r.flag();
    s.wellFormed = !s.vuiPresent && !r.overrun() && r.at_trailing_bits();
    return s;
}

PictureParameterSet parse_picture_parameter_set(const std::vector<uint8_t>& rbsp) {
    BitReader r(rbsp);
    PictureParameterSet p;
    p.id = r.ue();
    p.spsId = r.ue();
    p.entropyCodingMode = r.flag();
    p.bottomFieldPicOrderPresent = r.flag();
    p.numSliceGroupsMinus1 = r.ue();
    p.numRefIdxL0DefaultMinus1 = r.ue();
    p.numRefIdxL1DefaultMinus1 = r.ue();
    p.weightedPred = r.flag();
    p.weightedBipredIdc = r.u(2);
    p.picInitQpMinus26 = r.se();
    p.picInitQsMinus26 = r.se();
    p.chromaQpIndexOffset = r.se();
    p.deblockingFilterControlPresent = r.flag();
    p.constrainedIntraPred = r.flag();
    p.redundantPicCntPresent = r.flag();
    p.wellFormed = !r.overrun() && r.at_trailing_bits();
    return p;
}

SliceHeader parse_slice_header(const NalUnit& nal, const SequenceParameterSet& sps, const PictureParameterSet& pps) {
    BitReader r(nal.rbsp);
    SliceHeader h;
    h.firstMb = r.ue();
    h.sliceType = r.ue();
    h.ppsId = r.ue();
    h.frameNum = r.u(int(sps.log2MaxFrameNumMinus4 + 4));
    if (nal.type == 5) h.idrPicId = r.ue();
    if (sps.picOrderCntType == 0) {
        h.picOrderCntLsb = r.u(int(sps.log2MaxPicOrderCntLsbMinus4 + 4));
        if (pps.bottomFieldPicOrderPresent) r.se();
    }
    const uint32_t type = h.sliceType % 5;
    if (type == 0) {
        if (r.flag()) r.ue();  // num_ref_idx_active_override_flag
        r.flag();              // ref_pic_list_modification_flag_l0
    }
    if (nal.refIdc != 0) {
        if (nal.type == 5) {
            r.flag();
            r.flag();
        } else {
            r.flag();  // adaptive_ref_pic_marking_mode_flag
        }
    }
    if (pps.entropyCodingMode && type != 2) r.ue();
    h.sliceQpDelta = r.se();
    return h;
}

}  // namespace vorn::test
