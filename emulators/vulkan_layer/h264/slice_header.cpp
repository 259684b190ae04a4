/*
 * Writes the H.264 slice header of a picture's single slice into a BitWriter, in the order the
 * syntax defines, from the StdVideo SPS, PPS, picture and slice structures. It also derives the
 * NAL header fields. write_slice_header relies on slice_is_intra and nal_ref_idc to decide which
 * optional parts appear. The two helpers write the reference-list modification and
 * reference-marking loops, each closed by its terminator. The four SliceSyntax pointers are
 * dereferenced without checks, so they must be set; only picture.pRefLists may be null.
 */
#include "emulators/vulkan_layer/h264/slice_header.h"

namespace vorn::h264 {

namespace {

// Writes entries until an END entry or count is reached, then always writes the END code. A null
// array with a nonzero count therefore yields just the terminator, which is the smallest valid
// list.
void write_list_modifications(const StdVideoEncodeH264RefListModEntry* entries, uint32_t count, BitWriter& w) {
    for (uint32_t i = 0; i < count && entries != nullptr; ++i) {
        const StdVideoEncodeH264RefListModEntry& entry = entries[i];
        if (entry.modification_of_pic_nums_idc == STD_VIDEO_H264_MODIFICATION_OF_PIC_NUMS_IDC_END) break;
        w.put_ue(uint32_t(entry.modification_of_pic_nums_idc));
        // The long-term idc carries long_term_pic_num; the two short-term idcs (subtract and add)
        // both carry abs_diff_pic_num_minus1.
        if (entry.modification_of_pic_nums_idc == STD_VIDEO_H264_MODIFICATION_OF_PIC_NUMS_IDC_LONG_TERM)
            w.put_ue(entry.long_term_pic_num);
        else
            w.put_ue(entry.abs_diff_pic_num_minus1);
    }
    w.put_ue(uint32_t(STD_VIDEO_H264_MODIFICATION_OF_PIC_NUMS_IDC_END));
}

// Operation 0 ends the loop early, and a closing 0 is always written, so entries after a 0 are
// ignored.
void write_marking_operations(const StdVideoEncodeH264RefPicMarkingEntry* entries, uint32_t count, BitWriter& w) {
    for (uint32_t i = 0; i < count && entries != nullptr; ++i) {
        const StdVideoEncodeH264RefPicMarkingEntry& entry = entries[i];
        const uint32_t op = uint32_t(entry.memory_management_control_operation);
        if (op == 0) break;
        w.put_ue(op);
        // Operands by operation: 1 and 3 take difference_of_pic_nums_minus1, 2 takes
        // long_term_pic_num, 3 and 6 take long_term_frame_idx, and 4 takes
        // max_long_term_frame_idx_plus1; 5 takes none.
        if (op == 1 || op == 3) w.put_ue(entry.difference_of_pic_nums_minus1);
        if (op == 2) w.put_ue(entry.long_term_pic_num);
        if (op == 3 || op == 6) w.put_ue(entry.long_term_frame_idx);
        if (op == 4) w.put_ue(entry.max_long_term_frame_idx_plus1);
    }
    w.put_ue(0);
}

}  // namespace

bool slice_is_intra(const SliceSyntax& syntax) { return syntax.slice->slice_type == STD_VIDEO_H264_SLICE_TYPE_I; }

uint32_t nal_ref_idc(const SliceSyntax& syntax) {
    if (!syntax.picture->flags.is_reference) return 0;
    return syntax.picture->flags.IdrPicFlag ? 3 : 2;
}

uint32_t nal_unit_type(const SliceSyntax& syntax) {
    return syntax.picture->flags.IdrPicFlag ? kNalSliceIdr : kNalSliceNonIdr;
}

void write_slice_header(const SliceSyntax& syntax, BitWriter& w) {
    const StdVideoH264SequenceParameterSet& sps = *syntax.sps;
    const StdVideoH264PictureParameterSet& pps = *syntax.pps;
    const StdVideoEncodeH264PictureInfo& picture = *syntax.picture;
    const StdVideoEncodeH264SliceHeader& slice = *syntax.slice;
    const StdVideoEncodeH264ReferenceListsInfo* lists = picture.pRefLists;
    const bool intra = slice_is_intra(syntax);

    w.put_ue(slice.first_mb_in_slice);
    w.put_ue(uint32_t(slice.slice_type));
    w.put_ue(picture.pic_parameter_set_id);
    const int frameNumBits = sps.log2_max_frame_num_minus4 + 4;
    // frame_num is sent modulo MaxFrameNum. For example, log2_max_frame_num_minus4 = 0 gives 4
    // bits, so frame_num 17 is written as 1.
    w.put_bits(picture.frame_num & ((1u << frameNumBits) - 1), frameNumBits);
    if (picture.flags.IdrPicFlag) w.put_ue(picture.idr_pic_id);
    if (sps.pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_0) {
        const int lsbBits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
        // A negative PicOrderCnt is cast and masked, which gives its value modulo
        // MaxPicOrderCntLsb. For example, 6 bits turns POC 70 into 6.
        w.put_bits(uint32_t(picture.PicOrderCnt) & ((1u << lsbBits) - 1), lsbBits);
        // delta_pic_order_cnt_bottom is always written as 0.
        if (pps.flags.bottom_field_pic_order_in_frame_present_flag) w.put_se(0);
    }
    // Only P slices reach here. Without pRefLists, an override repeats the PPS default count and
    // no modification is signalled.
    if (!intra) {
        w.put_bit(slice.flags.num_ref_idx_active_override_flag);
        if (slice.flags.num_ref_idx_active_override_flag)
            w.put_ue(lists != nullptr ? lists->num_ref_idx_l0_active_minus1 : pps.num_ref_idx_l0_default_active_minus1);
        const bool modify = lists != nullptr && lists->flags.ref_pic_list_modification_flag_l0;
        w.put_bit(modify);
        if (modify) write_list_modifications(lists->pRefList0ModOperations, lists->refList0ModOpCount, w);
    }
    // dec_ref_pic_marking is present only in reference pictures (nal_ref_idc nonzero).
    if (nal_ref_idc(syntax) != 0) {
        if (picture.flags.IdrPicFlag) {
            w.put_bit(picture.flags.no_output_of_prior_pics_flag);
            w.put_bit(picture.flags.long_term_reference_flag);
        } else {
            // Adaptive marking needs pRefLists for its operations; without them the sliding-window
            // mode is signalled.
            const bool adaptive = picture.flags.adaptive_ref_pic_marking_mode_flag && lists != nullptr;
            w.put_bit(adaptive);
            if (adaptive) write_marking_operations(lists->pRefPicMarkingOperations, lists->refPicMarkingOpCount, w);
        }
    }
    if (pps.flags.entropy_coding_mode_flag && !intra) w.put_ue(uint32_t(slice.cabac_init_idc));
    // slice_qp_delta is relative to 26 + pic_init_qp_minus26. For example, sliceQp 30 with
    // pic_init_qp_minus26 = 0 writes +4.
    w.put_se(syntax.sliceQp - 26 - pps.pic_init_qp_minus26);
    if (pps.flags.deblocking_filter_control_present_flag) {
        w.put_ue(uint32_t(slice.disable_deblocking_filter_idc));
        // Value 2 also sends the offsets.
        if (uint32_t(slice.disable_deblocking_filter_idc) != 1) {  // 1 turns the filter off
            w.put_se(slice.slice_alpha_c0_offset_div2);
            w.put_se(slice.slice_beta_offset_div2);
        }
    }
}

}  // namespace vorn::h264
