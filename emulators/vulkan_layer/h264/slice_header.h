#pragma once
// The slice header of a picture's one slice, written from the StdVideo
// picture and slice information, and the NAL header fields that go with it.

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_encode.h>

#include <cstdint>

#include "emulators/vulkan_layer/h264/bit_writer.h"

namespace vorn::h264 {

struct SliceSyntax {
    const StdVideoH264SequenceParameterSet* sps = nullptr;
    const StdVideoH264PictureParameterSet* pps = nullptr;
    const StdVideoEncodeH264PictureInfo* picture = nullptr;
    const StdVideoEncodeH264SliceHeader* slice = nullptr;
    int sliceQp = 26;
};

bool slice_is_intra(const SliceSyntax& syntax);
// nal_ref_idc: 3 for IDR pictures, 2 for other reference pictures, 0 otherwise.
uint32_t nal_ref_idc(const SliceSyntax& syntax);
uint32_t nal_unit_type(const SliceSyntax& syntax);

void write_slice_header(const SliceSyntax& syntax, BitWriter& w);

}  // namespace vorn::h264
