#pragma once
// The constant tables of CABAC: context initialisation values, the LPS range
// table and the LPS state transitions.

#include <cstdint>

namespace vorn::h264 {

// Contexts 0 to 275 cover every syntax element of frame macroblocks with 4x4
// transforms; 276 is end_of_slice_flag, which is not adaptive.
inline constexpr int kContextCount = 276;
inline constexpr int kContextTerminate = 276;

struct ContextInit {
    int8_t m;
    int8_t n;
};

extern const ContextInit kContextInit[kContextCount][4];
extern const uint8_t kRangeTabLps[64][4];
extern const uint8_t kTransIdxLps[64];

}  // namespace vorn::h264
