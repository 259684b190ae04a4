#pragma once
// What the coder tests share: parameter sets like the engine's, synthetic
// two-plane 4:2:0 pictures, and a small driver that codes a sequence the way
// the video-encode emulation does (reconstructions become references).

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_encode.h>

#include <cstdint>
#include <vector>

#include "emulators/vulkan_layer/h264/picture.h"
#include "tests/support/video_pictures.h"

namespace vorn::test {

// A Main-profile SPS for width × height (even) with the engine's choices;
// the log2 fields hold for a GOP of 16.
StdVideoH264SequenceParameterSet make_sps(uint32_t width, uint32_t height);
// CABAC, deblocking control present, everything else 0.
StdVideoH264PictureParameterSet make_pps();

struct CodedFrame {
    bool idr = false;
    int qp = 26;
};

// Per-picture overrides of the slice header the sequence coder writes.
struct SliceOptions {
    StdVideoH264CabacInitIdc cabacInitIdc = STD_VIDEO_H264_CABAC_INIT_IDC_0;
    StdVideoH264DisableDeblockingFilterIdc disableDeblocking = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_DISABLED;
    int8_t alphaOffsetDiv2 = 0;
    int8_t betaOffsetDiv2 = 0;
};

struct CodedSequence {
    std::vector<uint8_t> stream;  // SPS, PPS, then one slice per picture
    std::vector<std::vector<uint8_t>> reconstructions;  // visible width × height, NV12
    std::vector<size_t> sliceBytes;
};

// Codes pictures[i] as frames[i]: IDR pictures as I slices, the others as P
// slices predicted from the previous reconstruction; every picture is a reference.
CodedSequence code_sequence(const StdVideoH264SequenceParameterSet& sps, const StdVideoH264PictureParameterSet& pps,
                            uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pictures,
                            const std::vector<CodedFrame>& frames, const SliceOptions& options = {});

}  // namespace vorn::test
