#include <gtest/gtest.h>

#include <string>

#include "tests/emulators/vulkan_layer/h264/coder_fixture.h"
#include "tests/support/ffmpeg_tool.h"

namespace vorn::test {
namespace {

// Decodes a coded sequence with ffmpeg and checks that every decoded picture
// equals the coder's reconstruction sample for sample: the coder predicts
// from exactly what a decoder will have.
void expect_decodes_to_reconstructions(const CodedSequence& sequence, uint32_t width, uint32_t height) {
    const DecodedStream decoded = ffmpeg_decode(sequence.stream);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.messages, "");
    const size_t pictureBytes = size_t(width) * height * 3 / 2;
    ASSERT_EQ(decoded.nv12.size(), pictureBytes * sequence.reconstructions.size()) << decoded.messages;
    for (size_t i = 0; i < sequence.reconstructions.size(); ++i) {
        const uint8_t* picture = decoded.nv12.data() + i * pictureBytes;
        size_t differing = 0;
        for (size_t k = 0; k < pictureBytes; ++k) differing += picture[k] != sequence.reconstructions[i][k] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "picture " << i;
    }
}

class PictureCoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

struct QpCase {
    int qp;
    double minPsnr;  // of the reconstruction against the source
};

class PictureCoderQpTest : public PictureCoderTest, public ::testing::WithParamInterface<QpCase> {};

// Intra pictures and P pictures of new content (every macroblock Intra 16x16
// or P_Skip), across the QP range: the deblocking tables and the scaling of
// every QP class are exercised against the decoder.
TEST_P(PictureCoderQpTest, DecodesBitExactAcrossQp) {
    const QpCase c = GetParam();
    const uint32_t width = 64, height = 48;
    std::vector<std::vector<uint8_t>> pictures = {make_nv12(width, height, 1), make_nv12(width, height, 2),
                                                  make_nv12(width, height, 1), make_nv12(width, height, 3)};
    std::vector<CodedFrame> frames = {{true, c.qp}, {false, c.qp}, {false, c.qp}, {false, c.qp}};
    const CodedSequence sequence = code_sequence(make_sps(width, height), make_pps(), width, height, pictures, frames);
    expect_decodes_to_reconstructions(sequence, width, height);
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GE(psnr(pictures[i].data(), sequence.reconstructions[i].data(), pictures[i].size()), c.minPsnr) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Qp, PictureCoderQpTest,
                         ::testing::Values(QpCase{0, 50.0}, QpCase{6, 44.0}, QpCase{17, 38.0}, QpCase{24, 34.0},
                                           QpCase{30, 30.0}, QpCase{37, 26.0}, QpCase{44, 22.0}, QpCase{51, 15.0}),
                         [](const ::testing::TestParamInfo<QpCase>& info) { return "Qp" + std::to_string(info.param.qp); });

// Sizes that are not whole macroblocks are coded with cropping; the padding
// rows and columns are predicted like any other.
TEST_F(PictureCoderTest, CroppedSizesDecodeBitExact) {
    for (auto [width, height] : {std::pair<uint32_t, uint32_t>{40, 24}, {18, 34}, {128, 96}}) {
        std::vector<std::vector<uint8_t>> pictures = {make_nv12(width, height, 4), make_nv12(width, height, 5),
                                                      make_nv12(width, height, 5)};
        std::vector<CodedFrame> frames = {{true, 20}, {false, 20}, {false, 20}};
        const CodedSequence sequence = code_sequence(make_sps(width, height), make_pps(), width, height, pictures, frames);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        expect_decodes_to_reconstructions(sequence, width, height);
    }
}

// Slice-level choices the coder must honour: each CABAC initialisation table,
// the deblocking filter off, and filter offsets; chroma QP offsets and
// constrained intra prediction in the PPS.
TEST_F(PictureCoderTest, SliceAndPictureOptionsDecodeBitExact) {
    const uint32_t width = 48, height = 32;
    std::vector<std::vector<uint8_t>> pictures = {make_nv12(width, height, 6), make_nv12(width, height, 6),
                                                  make_nv12(width, height, 7)};
    std::vector<CodedFrame> frames = {{true, 28}, {false, 28}, {false, 34}};
    struct Case {
        const char* name;
        SliceOptions slice;
        int chromaQpOffset;
        bool constrainedIntra;
    };
    const Case cases[] = {
        {"cabac_init_idc 1", {STD_VIDEO_H264_CABAC_INIT_IDC_1}, 0, false},
        {"cabac_init_idc 2", {STD_VIDEO_H264_CABAC_INIT_IDC_2}, 0, false},
        {"no deblocking", {STD_VIDEO_H264_CABAC_INIT_IDC_0, STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_ENABLED}, 0, false},
        {"filter offsets", {STD_VIDEO_H264_CABAC_INIT_IDC_0, STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_PARTIAL, 3, -2}, 0, false},
        {"chroma offset", {}, -5, false},
        {"constrained intra", {}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdVideoH264PictureParameterSet pps = make_pps();
        pps.chroma_qp_index_offset = int8_t(c.chromaQpOffset);
        pps.second_chroma_qp_index_offset = int8_t(c.chromaQpOffset);
        pps.flags.constrained_intra_pred_flag = c.constrainedIntra;
        const CodedSequence sequence = code_sequence(make_sps(width, height), pps, width, height, pictures, frames, c.slice);
        expect_decodes_to_reconstructions(sequence, width, height);
    }
}

// Content that does not change costs almost nothing in P pictures: every
// macroblock is skipped, and the reconstruction is the reference.
TEST_F(PictureCoderTest, UnchangedContentIsSkipped) {
    const uint32_t width = 64, height = 64;
    const std::vector<uint8_t> still = make_nv12(width, height, 8);
    const CodedSequence sequence =
        code_sequence(make_sps(width, height), make_pps(), width, height, {still, still, still}, {{true, 22}, {false, 22}, {false, 22}});
    expect_decodes_to_reconstructions(sequence, width, height);
    EXPECT_GT(sequence.sliceBytes[0], 400u);
    EXPECT_LT(sequence.sliceBytes[1], 16u);
    EXPECT_EQ(sequence.reconstructions[1], sequence.reconstructions[0]);
}

// A higher QP spends fewer bits on the same picture.
TEST_F(PictureCoderTest, HigherQpGivesSmallerSlices) {
    const uint32_t width = 64, height = 64;
    const std::vector<uint8_t> picture = make_nv12(width, height, 9);
    size_t previous = SIZE_MAX;
    for (int qp : {10, 22, 34, 46}) {
        const CodedSequence sequence = code_sequence(make_sps(width, height), make_pps(), width, height, {picture}, {{true, qp}});
        EXPECT_LT(sequence.sliceBytes[0], previous) << "qp " << qp;
        previous = sequence.sliceBytes[0];
    }
}

}  // namespace
}  // namespace vorn::test
