#include "tests/emulators/vulkan_layer/h264/coder_fixture.h"

#include <algorithm>
#include <iterator>

#include "emulators/vulkan_layer/h264/parameter_sets.h"
#include "emulators/vulkan_layer/h264/picture_coder.h"

namespace vorn::test {

StdVideoH264SequenceParameterSet make_sps(uint32_t width, uint32_t height) {
    StdVideoH264SequenceParameterSet sps = {};
    // Rounds up to whole macroblocks: 200 becomes 208, and 1080 becomes 1088.
    const uint32_t w16 = (width + 15) / 16 * 16;
    const uint32_t h16 = (height + 15) / 16 * 16;
    sps.flags.direct_8x8_inference_flag = 1;
    sps.flags.frame_mbs_only_flag = 1;
    // Cropping is signalled only when padding was added.
    sps.flags.frame_cropping_flag = w16 != width || h16 != height;
    sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
    sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
    // MaxFrameNum is 16.
    sps.log2_max_frame_num_minus4 = 0;
    sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
    // MaxPicOrderCntLsb is 32, which covers 16 frames at the POC step of 2 used below.
    sps.log2_max_pic_order_cnt_lsb_minus4 = 1;
    sps.max_num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = w16 / 16 - 1;
    sps.pic_height_in_map_units_minus1 = h16 / 16 - 1;
    // For 4:2:0 frames the crop offsets count pairs of luma samples: 1088 − 1080 = 8 rows gives 4.
    sps.frame_crop_right_offset = (w16 - width) / 2;
    sps.frame_crop_bottom_offset = (h16 - height) / 2;
    return sps;
}

StdVideoH264PictureParameterSet make_pps() {
    StdVideoH264PictureParameterSet pps = {};
    pps.flags.deblocking_filter_control_present_flag = 1;
    pps.flags.entropy_coding_mode_flag = 1;
    return pps;
}

CodedSequence code_sequence(const StdVideoH264SequenceParameterSet& sps, const StdVideoH264PictureParameterSet& pps,
                            uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pictures,
                            const std::vector<CodedFrame>& frames, const SliceOptions& options) {
    CodedSequence sequence;
    h264::append_sequence_parameter_set(sps, &sequence.stream);
    h264::append_picture_parameter_set(pps, &sequence.stream);
    const int widthMbs = int(sps.pic_width_in_mbs_minus1 + 1);
    // With frame_mbs_only_flag set, map units are macroblock rows.
    const int heightMbs = int(sps.pic_height_in_map_units_minus1 + 1);
    h264::Picture reference;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    int32_t poc = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The first picture is always IDR, because no reference exists yet.
        const bool idr = frames[i].idr || i == 0;
        if (idr) {
            frameNum = 0;
            poc = 0;
        }
        h264::Picture source;
        source.resize_in_macroblocks(widthMbs, heightMbs);
        // Converts only the visible width × height into the macroblock-sized planes.
        h264::picture_from_nv12(pictures[i].data(), int(width), int(height), &source);

        StdVideoEncodeH264ReferenceListsInfo lists = {};
        // Every list entry is marked unused except slot 0 of list 0, so a P slice has exactly one
        // reference.
        std::fill(std::begin(lists.RefPicList0), std::end(lists.RefPicList0), STD_VIDEO_H264_NO_REFERENCE_PICTURE);
        std::fill(std::begin(lists.RefPicList1), std::end(lists.RefPicList1), STD_VIDEO_H264_NO_REFERENCE_PICTURE);
        lists.RefPicList0[0] = 0;
        StdVideoEncodeH264PictureInfo picture = {};
        picture.flags.IdrPicFlag = idr;
        picture.flags.is_reference = 1;
        // Successive IDRs get 0, 1, 2 and so on; the value wraps at 16 bits.
        picture.idr_pic_id = uint16_t(idr ? idrPicId++ : 0);
        picture.primary_pic_type = idr ? STD_VIDEO_H264_PICTURE_TYPE_IDR : STD_VIDEO_H264_PICTURE_TYPE_P;
        picture.frame_num = frameNum;
        picture.PicOrderCnt = poc;
        // An IDR picture takes no reference lists.
        picture.pRefLists = idr ? nullptr : &lists;
        StdVideoEncodeH264SliceHeader slice = {};
        slice.slice_type = idr ? STD_VIDEO_H264_SLICE_TYPE_I : STD_VIDEO_H264_SLICE_TYPE_P;
        slice.cabac_init_idc = options.cabacInitIdc;
        slice.disable_deblocking_filter_idc = options.disableDeblocking;
        slice.slice_alpha_c0_offset_div2 = options.alphaOffsetDiv2;
        slice.slice_beta_offset_div2 = options.betaOffsetDiv2;

        h264::SliceSyntax syntax;
        syntax.sps = &sps;
        syntax.pps = &pps;
        syntax.picture = &picture;
        syntax.slice = &slice;
        syntax.sliceQp = frames[i].qp;
        h264::Picture reconstruction;
        // A slice's size is how much the stream grew while coding it.
        const size_t before = sequence.stream.size();
        h264::code_picture(syntax, source, idr ? nullptr : &reference, &reconstruction, &sequence.stream);
        sequence.sliceBytes.push_back(sequence.stream.size() - before);
        // NV12 takes 1.5 bytes per pixel: 64 × 48 gives 3072 luma bytes plus 1536 chroma bytes,
        // 4608 in all.
        std::vector<uint8_t> visible(size_t(width) * height * 3 / 2);
        h264::picture_to_nv12(reconstruction, int(width), int(height), visible.data());
        sequence.reconstructions.push_back(std::move(visible));
        // The reconstruction, not the source, becomes the next reference, so prediction uses what
        // a decoder would hold.
        reference = std::move(reconstruction);
        const uint32_t maxFrameNum = 1u << (sps.log2_max_frame_num_minus4 + 4);
        // The counter wraps at MaxFrameNum from the SPS passed in: with 16, frame_num runs 15 then
        // 0.
        frameNum = (frameNum + 1) % maxFrameNum;
        // POC advances by 2 per frame.
        poc += 2;
    }
    return sequence;
}

}  // namespace vorn::test
