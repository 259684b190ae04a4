/*
 * Writes SPS and PPS NAL units from the Vulkan std structures and parses them back, checking that
 * each field arrives with its value. It checks that override_unsupported rewrites parameter-set
 * settings the coder does not handle, and that it returns true exactly when it changed something.
 * When ffmpeg is installed, it also checks that ffprobe reads the right size, profile, level,
 * aspect ratio and frame rate from a coded picture, and that the decoder reports nothing.
 */
#include <gtest/gtest.h>

#include "emulators/vulkan_layer/h264/parameter_sets.h"
#include "tests/emulators/vulkan_layer/h264/coder_fixture.h"
#include "tests/support/ffmpeg_tool.h"
#include "tests/support/h264_stream.h"

namespace vorn::test {
namespace {

TEST(H264ParameterSets, SequenceParameterSetCarriesEveryField) {
    StdVideoH264SequenceParameterSet sps = make_sps(1920, 1080);
    // These values differ from make_sps's defaults, so a misplaced field would show.
    sps.log2_max_frame_num_minus4 = 2;
    sps.log2_max_pic_order_cnt_lsb_minus4 = 3;
    sps.seq_parameter_set_id = 3;
    sps.flags.constraint_set1_flag = 1;
    std::vector<uint8_t> stream;
    h264::append_sequence_parameter_set(sps, &stream);
    const std::vector<NalUnit> units = split_annex_b(stream);
    ASSERT_EQ(units.size(), 1u);
    // NAL type 7 is an SPS.
    EXPECT_EQ(units[0].type, 7u);
    const SequenceParameterSet parsed = parse_sequence_parameter_set(units[0].rbsp);
    EXPECT_TRUE(parsed.wellFormed);
    // profile_idc 77 is Main; level_idc 41 is level 4.1.
    EXPECT_EQ(parsed.profileIdc, 77u);
    EXPECT_EQ(parsed.constraintFlags, 0x10u);
    EXPECT_EQ(parsed.levelIdc, 41u);
    EXPECT_EQ(parsed.id, 3u);
    EXPECT_EQ(parsed.log2MaxFrameNumMinus4, 2u);
    EXPECT_EQ(parsed.picOrderCntType, 0u);
    EXPECT_EQ(parsed.log2MaxPicOrderCntLsbMinus4, 3u);
    EXPECT_EQ(parsed.maxNumRefFrames, 1u);
    // 1920 / 16 = 120 macroblocks; 1080 rounds up to 1088, which is 68 rows.
    EXPECT_EQ(parsed.widthInMbsMinus1, 119u);
    EXPECT_EQ(parsed.heightInMapUnitsMinus1, 67u);
    EXPECT_TRUE(parsed.frameMbsOnly);
    EXPECT_TRUE(parsed.direct8x8Inference);
    EXPECT_TRUE(parsed.frameCropping);
    EXPECT_EQ(parsed.cropRight, 0u);
    // (1088 − 1080) / 2 = 4.
    EXPECT_EQ(parsed.cropBottom, 4u);
}

TEST(H264ParameterSets, PictureParameterSetCarriesEveryField) {
    StdVideoH264PictureParameterSet pps = make_pps();
    pps.pic_parameter_set_id = 2;
    pps.seq_parameter_set_id = 3;
    pps.pic_init_qp_minus26 = -4;
    pps.chroma_qp_index_offset = -2;
    pps.second_chroma_qp_index_offset = -2;
    pps.flags.constrained_intra_pred_flag = 1;
    std::vector<uint8_t> stream;
    h264::append_picture_parameter_set(pps, &stream);
    const std::vector<NalUnit> units = split_annex_b(stream);
    ASSERT_EQ(units.size(), 1u);
    // NAL type 8 is a PPS.
    EXPECT_EQ(units[0].type, 8u);
    const PictureParameterSet parsed = parse_picture_parameter_set(units[0].rbsp);
    EXPECT_TRUE(parsed.wellFormed);
    EXPECT_EQ(parsed.id, 2u);
    EXPECT_EQ(parsed.spsId, 3u);
    EXPECT_TRUE(parsed.entropyCodingMode);
    EXPECT_EQ(parsed.picInitQpMinus26, -4);
    EXPECT_EQ(parsed.chromaQpIndexOffset, -2);
    EXPECT_TRUE(parsed.deblockingFilterControlPresent);
    EXPECT_TRUE(parsed.constrainedIntraPred);
    EXPECT_FALSE(parsed.weightedPred);
}

TEST(H264ParameterSets, WhatTheCoderCannotHonourIsOverridden) {
    StdVideoH264PictureParameterSet engine = make_pps();
    // The PPS from make_pps needs no change, so the call returns false.
    EXPECT_FALSE(h264::override_unsupported(&engine));

    StdVideoH264PictureParameterSet cavlc = make_pps();
    // CAVLC, the 8x8 transform and weighted prediction are switched to CABAC, off and off.
    cavlc.flags.entropy_coding_mode_flag = 0;
    cavlc.flags.transform_8x8_mode_flag = 1;
    cavlc.flags.weighted_pred_flag = 1;
    EXPECT_TRUE(h264::override_unsupported(&cavlc));
    EXPECT_TRUE(cavlc.flags.entropy_coding_mode_flag);
    EXPECT_FALSE(cavlc.flags.transform_8x8_mode_flag);
    EXPECT_FALSE(cavlc.flags.weighted_pred_flag);

    StdVideoH264SequenceParameterSet plain = make_sps(64, 64);
    EXPECT_FALSE(h264::override_unsupported(&plain));
    // POC type 1 and field coding are rewritten to POC type 0 and frame-only coding.
    StdVideoH264SequenceParameterSet pocType1 = make_sps(64, 64);
    pocType1.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
    pocType1.flags.frame_mbs_only_flag = 0;
    EXPECT_TRUE(h264::override_unsupported(&pocType1));
    EXPECT_EQ(pocType1.pic_order_cnt_type, STD_VIDEO_H264_POC_TYPE_0);
    EXPECT_TRUE(pocType1.flags.frame_mbs_only_flag);
}

// ffprobe reads the stream's size, profile, level and timing from what was written.
TEST(H264ParameterSets, FfprobeAgrees) {
    // The test is skipped, not failed, when ffmpeg is missing.
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    // Neither size is a multiple of 16, so the stream is coded at 208 × 128 with cropping.
    const uint32_t width = 200, height = 120;
    StdVideoH264SequenceParameterSet sps = make_sps(width, height);
    StdVideoH264SequenceParameterSetVui vui = {};
    vui.flags.timing_info_present_flag = 1;
    vui.flags.fixed_frame_rate_flag = 1;
    // H.264 timing counts fields, so the frame rate is time_scale / (2 × num_units_in_tick) = 50 /
    // 2 = 25.
    vui.num_units_in_tick = 1;
    vui.time_scale = 50;
    vui.flags.aspect_ratio_info_present_flag = 1;
    vui.aspect_ratio_idc = STD_VIDEO_H264_ASPECT_RATIO_IDC_EXTENDED_SAR;
    vui.sar_width = 4;
    vui.sar_height = 3;
    sps.flags.vui_parameters_present_flag = 1;
    sps.pSequenceParameterSetVui = &vui;
    const CodedSequence sequence =
        code_sequence(sps, make_pps(), width, height, {make_nv12(width, height, 1)}, {{true, 30}});
    const std::string info = ffprobe_stream_info(sequence.stream);
    EXPECT_NE(info.find("width=200\n"), std::string::npos) << info;
    EXPECT_NE(info.find("height=120\n"), std::string::npos) << info;
    EXPECT_NE(info.find("profile=Main\n"), std::string::npos) << info;
    EXPECT_NE(info.find("level=41\n"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_aspect_ratio=4:3\n"), std::string::npos) << info;
    // 25 frames a second from the timing; ffprobe versions report it as one rate or the other.
    EXPECT_TRUE(info.find("r_frame_rate=25/1\n") != std::string::npos || info.find("avg_frame_rate=25/1\n") != std::string::npos)
        << info;
    // The decoder must print no warnings or errors for the stream.
    EXPECT_EQ(ffmpeg_decode(sequence.stream).messages, "");
}

}  // namespace
}  // namespace vorn::test
