#pragma once
// Sequence and picture parameter sets: what the coder supports of them, and
// their Annex B form written from the StdVideo structures.

#include <vk_video/vulkan_video_codec_h264std.h>

#include <cstdint>
#include <vector>

namespace vorn::h264 {

// level_idc of the syntax (10 for 1.0 … 62 for 6.2) for a StdVideo level.
uint32_t level_idc_value(StdVideoH264LevelIdc level);

// Replaces what the coder cannot honour by what it can (4:2:0 8-bit frames,
// picture order count type 0 or 2, no scaling matrices; CABAC, 4x4
// transforms and no weighted prediction); true when anything changed.
bool override_unsupported(StdVideoH264SequenceParameterSet* sps);
bool override_unsupported(StdVideoH264PictureParameterSet* pps);

void append_sequence_parameter_set(const StdVideoH264SequenceParameterSet& sps, std::vector<uint8_t>* out);
void append_picture_parameter_set(const StdVideoH264PictureParameterSet& pps, std::vector<uint8_t>* out);

}  // namespace vorn::h264
