/*
 * Binary arithmetic encoder: start derives each context's state and most probable symbol from the
 * slice QP, and the encode calls narrow the interval kept in mLow and mRange. When the range falls
 * below 256, renormalize shifts out bits. Bits that still depend on a later carry are counted in
 * mOutstanding, and put_bit emits them, inverted, after the next resolved bit. save and restore
 * copy the whole engine together with the writer's mark, so a restore must use the writer that was
 * current at save.
 */
#include "emulators/vulkan_layer/h264/cabac_encoder.h"

#include <algorithm>
#include <cstring>

namespace vorn::h264 {

void CabacEncoder::start(BitWriter* writer, bool sliceIsIntra, int cabacInitIdc, int sliceQp) {
    mWriter = writer;
    mLow = 0;
    mRange = 510;
    mOutstanding = 0;
    mFirstBit = true;
    mBinCount = 0;
    const int column = sliceIsIntra ? 0 : 1 + std::clamp(cabacInitIdc, 0, 2);
    const int qp = std::clamp(sliceQp, 0, 51);
    for (int i = 0; i < kContextCount; ++i) {
        const ContextInit& init = kContextInit[i][column];
        // For example, m = 0 and n = 64 give preState 64 at any QP, which becomes state 0 with MPS
        // 1.
        const int preState = std::clamp(((init.m * qp) >> 4) + init.n, 1, 126);
        if (preState <= 63) {
            mState[i] = uint8_t(63 - preState);
            mMps[i] = 0;
        } else {
            mState[i] = uint8_t(preState - 64);
            mMps[i] = 1;
        }
    }
}

void CabacEncoder::encode_decision(int context, int bin) {
    ++mBinCount;
    uint8_t& state = mState[context];
    uint8_t& mps = mMps[context];
    const uint32_t lps = kRangeTabLps[state][(mRange >> 6) & 3];
    mRange -= lps;
    if (bin != mps) {
        mLow += mRange;
        mRange = lps;
        // An LPS coded in state 0 swaps which symbol is most probable before the state moves on.
        if (state == 0) mps = uint8_t(1 - mps);
        state = kTransIdxLps[state];
    } else {
        state = uint8_t(std::min(state + 1, 62));
    }
    renormalize();
}

void CabacEncoder::encode_bypass(int bin) {
    ++mBinCount;
    mLow <<= 1;
    if (bin != 0) mLow += mRange;
    if (mLow >= 1024) {
        put_bit(1);
        mLow -= 1024;
    } else if (mLow < 512) {
        put_bit(0);
    } else {
        mLow -= 512;
        ++mOutstanding;
    }
}

void CabacEncoder::encode_terminate(int bin) {
    ++mBinCount;
    mRange -= 2;
    if (bin != 0) {
        mLow += mRange;
        flush();
    } else {
        renormalize();
    }
}

void CabacEncoder::renormalize() {
    while (mRange < 256) {
        if (mLow < 256) {
            put_bit(0);
        } else if (mLow >= 512) {
            mLow -= 512;
            put_bit(1);
        } else {
            mLow -= 256;
            ++mOutstanding;
        }
        mRange <<= 1;
        mLow <<= 1;
    }
}

void CabacEncoder::put_bit(int bit) {
    if (mFirstBit) {
        // The very first bit produced by renormalization is dropped, but any outstanding bits
        // still follow it.
        mFirstBit = false;
    } else {
        mWriter->put_bit(bit != 0);
    }
    for (; mOutstanding > 0; --mOutstanding) mWriter->put_bit(bit == 0);
}

void CabacEncoder::flush() {
    // The last bit written is the rbsp_stop_one_bit of the slice.
    mRange = 2;
    renormalize();
    put_bit(int((mLow >> 9) & 1));
    // Two more bits of low go out with the low bit forced to 1, and that 1 is the slice's stop
    // bit.
    mWriter->put_bits(((mLow >> 7) & 3) | 1, 2);
}

void CabacEncoder::save(Snapshot* snapshot) const {
    snapshot->writer = mWriter->mark();
    snapshot->low = mLow;
    snapshot->range = mRange;
    snapshot->outstanding = mOutstanding;
    snapshot->firstBit = mFirstBit;
    snapshot->binCount = mBinCount;
    std::memcpy(snapshot->state, mState, sizeof mState);
    std::memcpy(snapshot->mps, mMps, sizeof mMps);
}

void CabacEncoder::restore(const Snapshot& snapshot) {
    mWriter->rewind(snapshot.writer);
    mLow = snapshot.low;
    mRange = snapshot.range;
    mOutstanding = snapshot.outstanding;
    mFirstBit = snapshot.firstBit;
    mBinCount = snapshot.binCount;
    std::memcpy(mState, snapshot.state, sizeof mState);
    std::memcpy(mMps, snapshot.mps, sizeof mMps);
}

}  // namespace vorn::h264
