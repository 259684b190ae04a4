/*
 * Turns Vulkan StdVideo H.264 parameter-set structures into Annex B NAL units and brings them
 * within what the coder can encode. The override_unsupported overloads rewrite a structure in
 * place and report whether anything changed, so callers can call them before writing. The append
 * functions then write each field in syntax order through a BitWriter, add the trailing bits and
 * append one NAL unit with nal_ref_idc 3. write_vui and write_hrd handle the nested optional VUI
 * and HRD parts, and level_idc_value maps the StdVideo level enumeration to the level_idc byte.
 */
#include "emulators/vulkan_layer/h264/parameter_sets.h"

#include <algorithm>

#include "emulators/vulkan_layer/h264/bit_writer.h"

namespace vorn::h264 {

namespace {

// Only these profile_idc values carry chroma_format_idc, the bit depths, the transform-bypass flag
// and the scaling-matrix flag in the SPS; any other profile omits them and takes the inferred
// values.
bool has_extended_sps_fields(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
        case 134: case 135:
            return true;
        default: return false;
    }
}

// cpb_cnt_minus1 is capped at the list size minus one, so the loop below never indexes past the
// fixed arrays of the StdVideo structure.
void write_hrd(const StdVideoH264HrdParameters& hrd, BitWriter& w) {
    const uint32_t count = std::min<uint32_t>(hrd.cpb_cnt_minus1, STD_VIDEO_H264_CPB_CNT_LIST_SIZE - 1);
    w.put_ue(count);
    w.put_bits(hrd.bit_rate_scale, 4);
    w.put_bits(hrd.cpb_size_scale, 4);
    // The loop is inclusive: count 0 still writes one bit-rate, CPB-size and CBR entry.
    for (uint32_t i = 0; i <= count; ++i) {
        w.put_ue(hrd.bit_rate_value_minus1[i]);
        w.put_ue(hrd.cpb_size_value_minus1[i]);
        w.put_bit(hrd.cbr_flag[i] != 0);
    }
    // Each of these four length fields is a fixed 5-bit value.
    w.put_bits(hrd.initial_cpb_removal_delay_length_minus1, 5);
    w.put_bits(hrd.cpb_removal_delay_length_minus1, 5);
    w.put_bits(hrd.dpb_output_delay_length_minus1, 5);
    w.put_bits(hrd.time_offset_length, 5);
}

// Writes the VUI in syntax order: each present flag is written, followed by its fields only when
// the flag is set.
void write_vui(const StdVideoH264SequenceParameterSetVui& vui, BitWriter& w) {
    const StdVideoH264SpsVuiFlags& f = vui.flags;
    w.put_bit(f.aspect_ratio_info_present_flag);
    if (f.aspect_ratio_info_present_flag) {
        w.put_bits(uint32_t(vui.aspect_ratio_idc), 8);
        // Only the extended SAR index carries an explicit 16-bit width and height; any other
        // aspect_ratio_idc names a table entry.
        if (vui.aspect_ratio_idc == STD_VIDEO_H264_ASPECT_RATIO_IDC_EXTENDED_SAR) {
            w.put_bits(vui.sar_width, 16);
            w.put_bits(vui.sar_height, 16);
        }
    }
    w.put_bit(f.overscan_info_present_flag);
    if (f.overscan_info_present_flag) w.put_bit(f.overscan_appropriate_flag);
    w.put_bit(f.video_signal_type_present_flag);
    if (f.video_signal_type_present_flag) {
        w.put_bits(vui.video_format, 3);
        w.put_bit(f.video_full_range_flag);
        w.put_bit(f.color_description_present_flag);
        if (f.color_description_present_flag) {
            w.put_bits(vui.colour_primaries, 8);
            w.put_bits(vui.transfer_characteristics, 8);
            w.put_bits(vui.matrix_coefficients, 8);
        }
    }
    w.put_bit(f.chroma_loc_info_present_flag);
    if (f.chroma_loc_info_present_flag) {
        w.put_ue(vui.chroma_sample_loc_type_top_field);
        w.put_ue(vui.chroma_sample_loc_type_bottom_field);
    }
    w.put_bit(f.timing_info_present_flag);
    if (f.timing_info_present_flag) {
        // num_units_in_tick and time_scale are full 32-bit fields.
        w.put_bits(vui.num_units_in_tick, 32);
        w.put_bits(vui.time_scale, 32);
        w.put_bit(f.fixed_frame_rate_flag);
    }
    // An HRD section is written only when its flag is set and the pointer is non-null. The one
    // StdVideo HRD structure serves as both the NAL and the VCL parameters.
    const bool nalHrd = f.nal_hrd_parameters_present_flag && vui.pHrdParameters != nullptr;
    const bool vclHrd = f.vcl_hrd_parameters_present_flag && vui.pHrdParameters != nullptr;
    w.put_bit(nalHrd);
    if (nalHrd) write_hrd(*vui.pHrdParameters, w);
    w.put_bit(vclHrd);
    if (vclHrd) write_hrd(*vui.pHrdParameters, w);
    // low_delay_hrd_flag exists in the syntax only when at least one HRD section was written.
    if (nalHrd || vclHrd) w.put_bit(false);  // low_delay_hrd_flag
    w.put_bit(false);                        // pic_struct_present_flag
    w.put_bit(f.bitstream_restriction_flag);
    // After a flag of 1, the syntax needs every restriction field, so the structure's two reorder
    // and buffering values are joined by fixed values for the rest.
    if (f.bitstream_restriction_flag) {
        // The fields the StdVideo structure has no room for take their
        // inferred values.
        w.put_bit(true);  // motion_vectors_over_pic_boundaries_flag
        w.put_ue(2);      // max_bytes_per_pic_denom
        w.put_ue(1);      // max_bits_per_mb_denom
        w.put_ue(16);     // log2_max_mv_length_horizontal
        w.put_ue(16);     // log2_max_mv_length_vertical
        w.put_ue(vui.max_num_reorder_frames);
        w.put_ue(vui.max_dec_frame_buffering);
    }
}

}  // namespace

// The StdVideo level enumeration runs from 0 in the same order as the table, so the enumerator's
// value is used as an index. Values past the table give 0.
uint32_t level_idc_value(StdVideoH264LevelIdc level) {
    static constexpr uint8_t kValues[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    const uint32_t index = uint32_t(level);
    // sizeof gives the element count here because the elements are single bytes.
    return index < sizeof kValues ? kValues[index] : 0;
}

// Copies the structure first so that each forced field can be compared afterwards with what the
// caller supplied.
bool override_unsupported(StdVideoH264SequenceParameterSet* sps) {
    StdVideoH264SequenceParameterSet before = *sps;
    sps->chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
    sps->bit_depth_luma_minus8 = 0;
    sps->bit_depth_chroma_minus8 = 0;
    sps->flags.separate_colour_plane_flag = 0;
    sps->flags.qpprime_y_zero_transform_bypass_flag = 0;
    sps->flags.seq_scaling_matrix_present_flag = 0;
    sps->flags.frame_mbs_only_flag = 1;
    sps->flags.mb_adaptive_frame_field_flag = 0;
    // Both lengths are kept at or below 12, the largest value the syntax allows, and smaller
    // values pass through unchanged.
    sps->log2_max_frame_num_minus4 = std::min<uint8_t>(sps->log2_max_frame_num_minus4, 12);
    sps->log2_max_pic_order_cnt_lsb_minus4 = std::min<uint8_t>(sps->log2_max_pic_order_cnt_lsb_minus4, 12);
    // Any type other than 0 or 2 becomes type 0 with the longest LSB, since the length is then
    // forced to 12.
    if (sps->pic_order_cnt_type != STD_VIDEO_H264_POC_TYPE_0 && sps->pic_order_cnt_type != STD_VIDEO_H264_POC_TYPE_2) {
        // Type 1 needs per-slice deltas the picture information does not carry.
        sps->pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
        sps->log2_max_pic_order_cnt_lsb_minus4 = 12;
    }
    // Forced fields are compared with their old values, so a structure that already met every
    // limit returns false and a second call always returns false.
    return before.chroma_format_idc != sps->chroma_format_idc || before.bit_depth_luma_minus8 != 0 ||
           before.bit_depth_chroma_minus8 != 0 || before.flags.separate_colour_plane_flag ||
           before.flags.qpprime_y_zero_transform_bypass_flag || before.flags.seq_scaling_matrix_present_flag ||
           !before.flags.frame_mbs_only_flag || before.flags.mb_adaptive_frame_field_flag ||
           before.log2_max_frame_num_minus4 != sps->log2_max_frame_num_minus4 ||
           before.log2_max_pic_order_cnt_lsb_minus4 != sps->log2_max_pic_order_cnt_lsb_minus4 ||
           before.pic_order_cnt_type != sps->pic_order_cnt_type;
}

// Both chroma components must use chroma_qp_index_offset because the PPS is written without the
// tail that carries the second offset, so that offset is copied from the first.
bool override_unsupported(StdVideoH264PictureParameterSet* pps) {
    const StdVideoH264PpsFlags before = pps->flags;
    // The old bipred idc and second offset are kept because the writes below overwrite them before
    // the comparison.
    const StdVideoH264WeightedBipredIdc bipred = pps->weighted_bipred_idc;
    const int8_t secondOffset = pps->second_chroma_qp_index_offset;
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    pps->flags.entropy_coding_mode_flag = 1;
    pps->flags.transform_8x8_mode_flag = 0;
    pps->flags.pic_scaling_matrix_present_flag = 0;
    pps->flags.weighted_pred_flag = 0;
    pps->flags.redundant_pic_cnt_present_flag = 0;
    pps->weighted_bipred_idc = STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT;
    // Entropy coding is reported as changed only when CAVLC was requested, since CABAC is forced
    // on.
    return !before.entropy_coding_mode_flag || before.transform_8x8_mode_flag || before.pic_scaling_matrix_present_flag ||
           before.weighted_pred_flag || before.redundant_pic_cnt_present_flag ||
           bipred != STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT || secondOffset != pps->second_chroma_qp_index_offset;
}

// Writes seq_parameter_set_rbsp field by field. It reads the fields as given, so unsupported
// values are written unless override_unsupported ran first.
void append_sequence_parameter_set(const StdVideoH264SequenceParameterSet& sps, std::vector<uint8_t>* out) {
    BitWriter w;
    const StdVideoH264SpsFlags& f = sps.flags;
    w.put_bits(uint32_t(sps.profile_idc), 8);
    w.put_bit(f.constraint_set0_flag);
    w.put_bit(f.constraint_set1_flag);
    w.put_bit(f.constraint_set2_flag);
    w.put_bit(f.constraint_set3_flag);
    w.put_bit(f.constraint_set4_flag);
    w.put_bit(f.constraint_set5_flag);
    // The two bits after the six constraint flags are reserved and must be zero.
    w.put_bits(0, 2);  // reserved_zero_2bits
    w.put_bits(level_idc_value(sps.level_idc), 8);
    w.put_ue(sps.seq_parameter_set_id);
    // Profiles outside the extended list take their chroma format and bit depths from the inferred
    // defaults.
    if (has_extended_sps_fields(uint32_t(sps.profile_idc))) {
        w.put_ue(uint32_t(sps.chroma_format_idc));
        if (sps.chroma_format_idc == STD_VIDEO_H264_CHROMA_FORMAT_IDC_444) w.put_bit(f.separate_colour_plane_flag);
        w.put_ue(sps.bit_depth_luma_minus8);
        w.put_ue(sps.bit_depth_chroma_minus8);
        w.put_bit(f.qpprime_y_zero_transform_bypass_flag);
        // The scaling-matrix flag is always written as 0, so no matrix lists follow.
        w.put_bit(false);  // seq_scaling_matrix_present_flag
    }
    w.put_ue(sps.log2_max_frame_num_minus4);
    w.put_ue(uint32_t(sps.pic_order_cnt_type));
    // Type 0 is followed by its LSB length, while type 2 needs no further fields.
    if (sps.pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_0) w.put_ue(sps.log2_max_pic_order_cnt_lsb_minus4);
    w.put_ue(sps.max_num_ref_frames);
    w.put_bit(f.gaps_in_frame_num_value_allowed_flag);
    // Height is coded in map units, which are macroblock rows when frame_mbs_only_flag is 1.
    w.put_ue(sps.pic_width_in_mbs_minus1);
    w.put_ue(sps.pic_height_in_map_units_minus1);
    w.put_bit(f.frame_mbs_only_flag);
    if (!f.frame_mbs_only_flag) w.put_bit(f.mb_adaptive_frame_field_flag);
    w.put_bit(f.direct_8x8_inference_flag);
    w.put_bit(f.frame_cropping_flag);
    if (f.frame_cropping_flag) {
        w.put_ue(sps.frame_crop_left_offset);
        w.put_ue(sps.frame_crop_right_offset);
        w.put_ue(sps.frame_crop_top_offset);
        w.put_ue(sps.frame_crop_bottom_offset);
    }
    // The presence bit follows the actual write, so a set flag with a null pointer still yields a
    // consistent stream without VUI.
    const bool vui = f.vui_parameters_present_flag && sps.pSequenceParameterSetVui != nullptr;
    w.put_bit(vui);
    if (vui) write_vui(*sps.pSequenceParameterSetVui, w);
    w.put_trailing_bits();
    // Parameter sets are sent with nal_ref_idc 3, like any non-disposable NAL unit.
    append_nal_unit(*out, 3, kNalSequenceParameterSet, w.bytes());
}

void append_picture_parameter_set(const StdVideoH264PictureParameterSet& pps, std::vector<uint8_t>* out) {
    BitWriter w;
    const StdVideoH264PpsFlags& f = pps.flags;
    w.put_ue(pps.pic_parameter_set_id);
    w.put_ue(pps.seq_parameter_set_id);
    w.put_bit(f.entropy_coding_mode_flag);
    w.put_bit(f.bottom_field_pic_order_in_frame_present_flag);
    // Only one slice group is written, so no slice-group map fields follow.
    w.put_ue(0);  // num_slice_groups_minus1
    w.put_ue(pps.num_ref_idx_l0_default_active_minus1);
    w.put_ue(pps.num_ref_idx_l1_default_active_minus1);
    w.put_bit(f.weighted_pred_flag);
    w.put_bits(uint32_t(pps.weighted_bipred_idc), 2);
    // These QP fields are signed and use se(v) coding.
    w.put_se(pps.pic_init_qp_minus26);
    w.put_se(pps.pic_init_qs_minus26);
    w.put_se(pps.chroma_qp_index_offset);
    w.put_bit(f.deblocking_filter_control_present_flag);
    w.put_bit(f.constrained_intra_pred_flag);
    w.put_bit(f.redundant_pic_cnt_present_flag);
    // No High-profile tail: both chroma components use chroma_qp_index_offset.
    w.put_trailing_bits();
    append_nal_unit(*out, 3, kNalPictureParameterSet, w.bytes());
}

}  // namespace vorn::h264
