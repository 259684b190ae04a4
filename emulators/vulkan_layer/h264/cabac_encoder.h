#pragma once
// The CABAC arithmetic coding engine: context states initialised for a slice,
// binary decisions, bypass bins and the terminating bin, written into the
// slice's bit writer. A snapshot lets a macroblock be coded tentatively and
// undone, which is how the coder measures what a choice costs.

#include <cstdint>

#include "emulators/vulkan_layer/h264/bit_writer.h"
#include "emulators/vulkan_layer/h264/cabac_tables.h"

namespace vorn::h264 {

class CabacEncoder {
public:
    // sliceIsIntra selects the I column of the initialisation table, otherwise
    // cabacInitIdc (0 to 2) picks one of the P columns.
    void start(BitWriter* writer, bool sliceIsIntra, int cabacInitIdc, int sliceQp);

    void encode_decision(int context, int bin);
    void encode_bypass(int bin);
    // end_of_slice_flag and the other terminating bins; a 1 flushes the engine.
    void encode_terminate(int bin);

    // Bins coded so far, for the bin-count limit of a slice.
    uint64_t bin_count() const { return mBinCount; }
    // Bits the slice data occupies so far, counting bits still undecided.
    uint64_t bits_written() const { return mWriter->bit_count() + mOutstanding + 10; }

    struct Snapshot {
        BitWriter::Mark writer;
        uint32_t low;
        uint32_t range;
        uint32_t outstanding;
        bool firstBit;
        uint64_t binCount;
        uint8_t state[kContextCount];
        uint8_t mps[kContextCount];
    };
    void save(Snapshot* snapshot) const;
    void restore(const Snapshot& snapshot);

private:
    void renormalize();
    void put_bit(int bit);
    void flush();

    BitWriter* mWriter = nullptr;
    uint32_t mLow = 0;
    uint32_t mRange = 510;
    uint32_t mOutstanding = 0;
    bool mFirstBit = true;
    uint64_t mBinCount = 0;
    uint8_t mState[kContextCount] = {};
    uint8_t mMps[kContextCount] = {};
};

}  // namespace vorn::h264
