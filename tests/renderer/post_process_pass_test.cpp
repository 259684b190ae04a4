// The post-process pass on the device: the SMAA lookup textures it loads and
// uploads (and what it does when they are missing), which passes each
// anti-aliasing mode runs with which bindings, the exposure and tone mappers
// against their C++ twins in the sRGB output, lookup tables, and what FXAA
// and SMAA change and leave alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "assets/asset_db.h"
#include "assets/texture_asset.h"
#include "core/half.h"
#include "gfx/graphics_pipeline_desc.h"
#include "renderer/post_process_pass.h"
#include "shaders/shared/tone_mapping_shared.h"
#include "tests/renderer/frame_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using Names = std::vector<std::string>;

// The area lookup texture as uploaded: 165 x 165 texels of RGBA8 at four bytes each, 108900 bytes.
// The search texture's upload starts at this offset.
constexpr uint32_t kAreaBytes = 165 * 165 * 4;
// The search lookup texture: 66 x 33 RGBA8 texels, 8712 bytes, placed after the area bytes in the
// single upload buffer.
constexpr uint32_t kSearchBytes = 66 * 33 * 4;

// Each test gets the device fixture plus one PostProcessPass, mPost, which start() initialises.
// Tests that need another resources directory or a second pass build their own PostProcessPass.
class PostProcessPassTest : public test::FramePassTest {
protected:
    void SetUp() override {
        test::FramePassTest::SetUp();
        // With a fatal failure in the base setup there is no device to work with, so the lookup
        // textures are not copied.
        if (HasFatalFailure()) return;
        // Puts the SMAA lookup textures under mDir, the directory that start() and the init calls
        // hand to the pass.
        copy_smaa_textures();
    }
    void TearDown() override {
        // Shuts mPost down before the fixture's own teardown. Tests that already shut it down rely
        // on a second shutdown releasing nothing, as the first test checks.
        mPost.shutdown();
        test::FramePassTest::TearDown();
    }

    // Scene camera 0 of the given size, nothing else; the pass started over
    // the resources directory.
    void start(uint32_t width, uint32_t height, const CameraAsset* camera = nullptr) {
        // An empty instance list: the scene holds only the camera, so the input target is all the
        // pass sees.
        load_instances({}, camera != nullptr ? *camera : test::origin_camera(width, height));
        if (HasFatalFailure()) return;
        // The output format given here is the one the copy pipeline targets, as the pipeline test
        // shows with a different format.
        mPost.init(mDevice, mDir.path().c_str(), EFormat::RGBA8_SRGB);
        // Must follow init: the upload copies whichever lookup textures init created.
        mPost.upload_smaa_textures(mQueue, mCommands);
        // Input in RG11B10_Float: red and green keep 6 mantissa bits and blue 5, which is where
        // holds() gets its tolerances.
        mInput = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "input");
        mOutput = target(EFormat::RGBA8_SRGB, ESampleCount::Count1, false, "ColorRT");
    }

    // Exposure 1 by the sensor formula: ISO 120 at f/1 for 1 s.
    void set_camera(uint32_t toneMapper, uint32_t antiAliasing, float compensation = 0.0f) {
        gpu::GPUCamera& camera = mScene->cameras().edit_camera(0);
        camera.iso = float_to_half(120.0f);
        camera.aperture = float_to_half(1.0f);
        camera.shutter = float_to_half(1.0f);
        camera.exposureCompensation = float_to_half(compensation);
        // Bits 0-2 take the tone mapper and bits 3-5 the anti-aliasing mode. ~63u clears those six
        // bits and keeps the rest of the word. Example: mapper 2 with mode 2 gives 2 << 3 | 2 = 18
        // in the low bits.
        camera.toneMapping = (camera.toneMapping & ~63u) | antiAliasing << 3 | toneMapper;
        // The edited record reaches the camera buffer only through this upload, so it must come
        // before the post() that reads it.
        run([&](CommandBuffer* commands) { mScene->cameras().upload_all(commands); });
    }

    void post(PostProcessPass& pass, RenderTexture* input, RenderTexture* output) {
        run([&](CommandBuffer* commands) {
            // Frame 0's global constants go up in the same command run, ahead of the pass that
            // binds _GlobalCB.
            mGlobals.upload_global_constants(commands, constants(0));
            pass.execute(mPool, mGlobals, *mScene, mScene->cameras().get_camera(0), commands, input, output,
                         mScene->cameras().camera_buffer());
        });
    }
    // Shorthand for tests on mPost: sets the camera, runs the pass from mInput into mOutput and
    // returns the output bytes, four per texel.
    std::vector<uint8_t> post(uint32_t antiAliasing, uint32_t toneMapper = gpu::kToneMapperOff) {
        set_camera(toneMapper, antiAliasing);
        post(mPost, mInput, mOutput);
        // The tests index this readback with rows of 64 texels, the width of the 64 x 64 targets,
        // whatever the camera size.
        return read_texture(mOutput, 4);
    }

    PostProcessPass mPost{allocator()};
    RenderTexture* mInput = nullptr;
    RenderTexture* mOutput = nullptr;
};

// Clamps to [0, 1], encodes to sRGB and rounds to a byte. Example: 0.5 encodes to about 0.7354;
// times 255 that is 187.5, which rounds to 188.
uint8_t srgb_byte(float linear) { return uint8_t(std::lround(gpu::srgb_encode(std::fmin(std::fmax(linear, 0.0f), 1.0f)) * 255.0f)); }

// Whether an sRGB byte is a linear value as the finished image holds it:
// within one step of a float with the channel's mantissa bits (6 for red and
// green, 5 for blue), then within one step of the encoding.
bool holds(uint8_t byte, float linear, int mantissaBits) {
    // For 6 mantissa bits the step is 1/64, so a linear 0.5 may come back anywhere from 0.4921875
    // to 0.5078125.
    const float step = std::exp2(-float(mantissaBits));
    // Accepts one byte either side of the bytes for the low and high ends of that range.
    return byte + 1 >= srgb_byte(linear * (1.0f - step)) && byte <= srgb_byte(linear * (1.0f + step)) + 1;
}

TEST_F(PostProcessPassTest, LoadsBothLookupTexturesAndUploadsThemThroughOneBuffer) {
    load_instances({}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    // The recorder captures device calls from here on, so only init's calls are counted below.
    test::EntryTableRecorder recorder;
    mPost.init(mDevice, mDir.path().c_str(), EFormat::RGBA8_SRGB);
    const auto textures = recorder.calls_of("create_texture");
    // Exactly two textures: area first, then search, in the order the sizes table expects.
    ASSERT_EQ(textures.size(), 2u);
    struct {
        uint32_t width, height;
    } sizes[] = {{165, 165}, {66, 33}};
    // Both are single-level, not shader-writable RGBA8_UNORM 2D textures. Area is 165 x 165 and
    // search is 66 x 33.
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(textures[i]->argument(1).integer, uint64_t(ETextureType::Texture2D));
        EXPECT_EQ(textures[i]->argument(2).integer, sizes[i].width);
        EXPECT_EQ(textures[i]->argument(3).integer, sizes[i].height);
        EXPECT_EQ(textures[i]->argument(5).integer, 1u);   // one level
        EXPECT_EQ(textures[i]->argument(6).integer, 0u);   // not shader-writable
        EXPECT_EQ(textures[i]->argument(7).integer, uint64_t(EFormat::RGBA8_UNORM));
    }
    EXPECT_EQ(mPost.area_texture(), textures[0]->result_as<Texture*>());
    EXPECT_EQ(mPost.search_texture(), textures[1]->result_as<Texture*>());
    // Both textures exist, so SMAA is ready. The missing-texture test shows it false when either
    // one is absent.
    EXPECT_TRUE(mPost.smaa_ready());
    // init leaves the area asset Ready, with no further loading step before the upload.
    EXPECT_EQ(AssetDB::get_instance()->get_asset(mPost.area_texture_asset())->status, EAssetStatus::Ready);

    recorder.clear();
    // One staging buffer carries both textures.
    mPost.upload_smaa_textures(mQueue, mCommands);
    const auto buffers = recorder.calls_of("create_buffer");
    ASSERT_EQ(buffers.size(), 1u);
    // 108900 + 8712 = 117612 bytes: both images back to back.
    EXPECT_EQ(buffers[0]->argument(1).integer, uint64_t(kAreaBytes + kSearchBytes));
    EXPECT_EQ(buffers[0]->argument(5).text, "Upload Buffer");
    const auto copies = recorder.calls_of("cmdb_copy_buffer_to_texture");
    ASSERT_EQ(copies.size(), 2u);
    // Area is copied from offset 0 and search from offset kAreaBytes, matching the layout the
    // buffer size implies.
    EXPECT_EQ(copies[0]->argument(2).integer, 0u);
    EXPECT_EQ(copies[0]->argument(3).as<Texture*>(), mPost.area_texture());
    EXPECT_EQ(copies[1]->argument(2).integer, uint64_t(kAreaBytes));
    EXPECT_EQ(copies[1]->argument(3).as<Texture*>(), mPost.search_texture());
    // The staging buffer is destroyed within the upload call, so nothing from it is left for
    // shutdown.
    EXPECT_EQ(recorder.count("destroy_buffer"), 1u);

    // The search texture, which lies after the area texture in the upload,
    // arrived as decoded.
    const auto* decoded = reinterpret_cast<const TextureAsset*>(AssetDB::get_instance()->get_data(mPost.search_texture_asset())->mBuff.data);
    const std::vector<uint8_t> search = read_texture(mPost.search_texture(), 4);
    ASSERT_EQ(search.size(), size_t(kSearchBytes));
    // Byte-for-byte comparison of the device's search texture with the decoded asset. This shows
    // the copy from the later offset landed whole.
    EXPECT_EQ(std::memcmp(search.data(), decoded->mBytes.data(), kSearchBytes), 0);

    // Taken before shutdown, which clears what the texture accessors return.
    const AssetRef area = mPost.area_texture_asset(), searchAsset = mPost.search_texture_asset();
    recorder.clear();
    mPost.shutdown();
    // Shutdown releases both lookup textures and both samplers.
    EXPECT_EQ(recorder.count("destroy_texture"), 2u);
    EXPECT_EQ(recorder.count("destroy_sampler"), 2u);
    EXPECT_EQ(AssetDB::get_instance()->get_ref_count(area), -1);
    EXPECT_EQ(AssetDB::get_instance()->get_ref_count(searchAsset), -1);
    EXPECT_EQ(mPost.area_texture(), nullptr);
    EXPECT_EQ(mPost.output_format(), EFormat::Undefined);
    // The device pointer survives shutdown, while the output format is reset to Undefined.
    EXPECT_EQ(mPost.device(), mDevice);
    // A second shutdown finds nothing to release.
    recorder.clear();
    mPost.shutdown();
    EXPECT_EQ(recorder.count_prefix("destroy_"), 0u);
}

// A lookup texture that does not load has no image to make a GPU texture
// of: none is made, nothing is uploaded for it, and SMAA cameras get the
// final pass alone while FXAA and no anti-aliasing are as before.
TEST_F(PostProcessPassTest, MissingLookupTexturesLeaveSmaaWithoutAntiAliasing) {
    start(32, 32);
    if (HasFatalFailure()) return;
    // A shallow slanted edge, one step every four columns, gives both FXAA and SMAA something to
    // change.
    fill(mInput, [](uint32_t x, uint32_t y) { return y > 10 + x / 4 ? float3{0.9f, 0.6f, 0.2f} : float3{0.05f, 0.1f, 0.3f}; });
    // Reference images made by mPost with the lookup textures present: no anti-aliasing, FXAA and
    // SMAA.
    const std::vector<uint8_t> plain = post(0), fxaa = post(1), smaa = post(2);
    // SMAA must change this image. Otherwise the later equality with plain would not show that
    // SMAA was skipped.
    EXPECT_NE(smaa, plain);

    // "both" leaves the directory empty. The path case copies only the area texture, so only the
    // search texture is missing.
    for (const char* missing : {"both", "textures/smaa/search_tex.tga"}) {
        SCOPED_TRACE(missing);
        test::TempDir elsewhere;
        if (std::string(missing) != "both") {
            std::filesystem::create_directories(elsewhere.file("textures/smaa"));
            std::filesystem::copy(mDir.file("textures/smaa/area_tex.tga"), elsewhere.file("textures/smaa/area_tex.tga"));
        }
        // The log count before init, so only this init's failures are counted: one per texture
        // that fails to load.
        const size_t reported = mLog->count("PostProcessPass: Failed to texture.");
        PostProcessPass pass(allocator());
        test::EntryTableRecorder recorder;
        pass.init(mDevice, elsewhere.path().c_str(), EFormat::RGBA8_SRGB);
        const size_t failed = std::string(missing) == "both" ? 2 : 1;
        EXPECT_EQ(mLog->count("PostProcessPass: Failed to texture."), reported + failed) << mLog->dump();
        // A texture is created only for each lookup that loaded: none with both missing, and the
        // area one alone otherwise.
        EXPECT_EQ(recorder.count("create_texture"), 2 - failed);
        EXPECT_EQ(pass.search_texture(), nullptr);
        EXPECT_FALSE(pass.smaa_ready());
        recorder.clear();
        pass.upload_smaa_textures(mQueue, mCommands);
        const auto buffers = recorder.calls_of("create_buffer");
        // With nothing loaded there is no upload buffer. With the area alone, the buffer holds
        // just its 108900 bytes.
        EXPECT_EQ(buffers.size(), failed == 2 ? 0u : 1u);
        if (failed == 1 && !buffers.empty()) {
            EXPECT_EQ(buffers[0]->argument(1).integer, uint64_t(kAreaBytes));
        }

        // This second pass must reproduce the references: FXAA as before, and SMAA matching plain
        // since smaa_ready() is false.
        for (uint32_t antiAliasing : {0u, 1u, 2u}) {
            set_camera(gpu::kToneMapperOff, antiAliasing);
            post(pass, mInput, mOutput);
            EXPECT_EQ(read_texture(mOutput, 4), antiAliasing == 1 ? fxaa : plain) << antiAliasing;
        }
        // Releases this pass's textures before the next iteration builds another pass.
        pass.shutdown();
        EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    }
}

TEST_F(PostProcessPassTest, EachAntiAliasingModeRunsItsPassesWithTheirBindings) {
    start(20, 12);
    if (HasFatalFailure()) return;
    // Bindings the final compute pass gets in every mode, in the order the recorder lists them.
    const Names finalBindings = {"_GlobalCB",          "_CameraBuffer",       "_ColorTexture",     "_LinearSampler",
                                 "_BindlessTextures2D", "_BindlessTextures3D", "_BindlessSamplers", "_OutputTextureRW"};
    // Modes 3 to 5 are covered too; they expect the same passes as mode 0.
    for (uint32_t antiAliasing = 0; antiAliasing < 6; ++antiAliasing) {
        SCOPED_TRACE(antiAliasing);
        set_camera(gpu::kToneMapperOff, antiAliasing);
        test::EntryTableRecorder recorder;
        post(mPost, mInput, mOutput);
        const auto viewports = recorder.calls_of("cmdb_set_viewport");
        ASSERT_EQ(viewports.size(), 1u);
        // The viewport is the camera's 20 x 12, not the 64 x 64 targets.
        EXPECT_EQ(viewports[0]->argument(3).integer, 20u);
        EXPECT_EQ(viewports[0]->argument(4).integer, 12u);

        const auto work = recorder.work();
        std::vector<GraphicsPipeline*> draws;
        const test::RecordedCall* dispatch = nullptr;
        // Every recorded piece of work that is not a draw is taken as the dispatch. The size check
        // below makes sure there is exactly one.
        for (const auto* call : work) {
            if (std::string(call->name) == "cmdb_draw")
                draws.push_back(call->argument(1).as<GraphicsPipeline*>());
            else
                dispatch = call;
        }
        std::vector<GraphicsPipeline*> expected;
        if (antiAliasing == 1) expected = {mPost.fxaa_pipeline()};
        if (antiAliasing == 2) expected = {mPost.smaa_edge_pipeline(), mPost.smaa_weight_pipeline(), mPost.smaa_blend_pipeline()};
        // Every mode draws the copy last, after any FXAA or SMAA draws.
        expected.push_back(mPost.copy_pipeline());
        EXPECT_EQ(draws, expected);
        ASSERT_EQ(work.size(), expected.size() + 1);
        ASSERT_NE(dispatch, nullptr);
        // The final pass: dispatched over the camera's 20 x 12, its push
        // constants 1 / the 64 x 64 source it reads.
        EXPECT_EQ(dispatch->argument(1).as<ComputeShader*>(), mPost.final_pipeline());
        // Group counts cover the camera's 20 x 12 rather than the full targets.
        EXPECT_EQ(dispatch->argument(2).integer, 3u);
        EXPECT_EQ(dispatch->argument(3).integer, 2u);
        EXPECT_EQ(recorder.bindings_of(*dispatch), finalBindings);
        const auto push = recorder.calls_of("cmdb_set_compute_shader_push_constants");
        ASSERT_EQ(push.size(), 1u);
        float block[16];
        // The push block is 16 floats, 64 bytes: the source's texel size in the first two, zeros
        // after.
        std::memcpy(block, push[0]->argument(2).bytes.data(), 64);
        EXPECT_EQ(block[0], 1.0f / 64.0f);
        EXPECT_EQ(block[1], 1.0f / 64.0f);
        for (uint32_t i = 2; i < 16; ++i) EXPECT_EQ(block[i], 0.0f);
        // The final pass reads the input itself unless FXAA or SMAA ran.
        const test::RecordedCall* source = recorder.binding_of(*dispatch, "_ColorTexture");
        ASSERT_NE(source, nullptr);
        // With FXAA or SMAA the final pass reads their result. In modes 0 and 3 to 5 it reads
        // mInput directly.
        EXPECT_EQ(source->argument(3).as<RenderTexture*>() == mInput, antiAliasing != 1 && antiAliasing != 2);
        // The last piece of work binds only _ColorTexture, so it is the copy draw, and it runs
        // after the final dispatch.
        EXPECT_EQ(recorder.bindings_of(*work.back()), Names{"_ColorTexture"});

        if (antiAliasing == 1) {
            EXPECT_EQ(recorder.bindings_of(*work[0]), (Names{"_GlobalCB", "_ColorTexture", "_LinearSampler"}));
        }
        if (antiAliasing == 2) {
            // The edge pass reads colour through the point sampler. Weights read edges and both
            // lookups, and blend reads colour with the weights.
            EXPECT_EQ(recorder.bindings_of(*work[0]), (Names{"_GlobalCB", "_CameraBuffer", "_ColorTexture", "_PointSampler"}));
            EXPECT_EQ(recorder.bindings_of(*work[1]), (Names{"_GlobalCB", "_CameraBuffer", "_EdgeTexture", "_AreaTexture",
                                                             "_SearchTexture", "_LinearSampler"}));
            EXPECT_EQ(recorder.bindings_of(*work[2]),
                      (Names{"_GlobalCB", "_CameraBuffer", "_ColorTexture", "_BlendTexture", "_LinearSampler"}));
            // Edges cleared to (0, 0, 0, 1), weights to 0, stencil to 0.
            const auto clears = recorder.calls_of("cmdb_clear_render_texture");
            ASSERT_EQ(clears.size(), 2u);
            // The edge target is cleared with alpha 1, the weight target with alpha 0.
            EXPECT_EQ(clears[0]->argument(2).pointee<float4>().w, 1.0f);
            EXPECT_EQ(clears[1]->argument(2).pointee<float4>().w, 0.0f);
            const auto stencil = recorder.calls_of("cmdb_clear_render_texture_depth_stencil");
            ASSERT_EQ(stencil.size(), 1u);
            // Depth is cleared to 1.0 and stencil to 0, so no pixel starts marked for the weight
            // pass.
            EXPECT_EQ(stencil[0]->argument(2).real, 1.0);
            EXPECT_EQ(stencil[0]->argument(3).integer, 0u);
        }
    }
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

TEST_F(PostProcessPassTest, PipelinesHaveTheirTargetsAndStencilStates) {
    load_instances({}, test::origin_camera(16, 16));
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    // BGRA8_SRGB, unlike the RGBA8_SRGB used elsewhere, so the copy pipeline's format can be seen
    // to come from init.
    mPost.init(mDevice, mDir.path().c_str(), EFormat::BGRA8_SRGB);
    std::vector<GraphicsPipelineDesc> descs;
    for (const auto* call : recorder.calls_of("create_graphics_pipeline")) {
        descs.push_back(call->argument(1).pointee<GraphicsPipelineDesc>());
        // Back faces culled everywhere: the full-screen triangle faces front.
        EXPECT_EQ(descs.back().cullMode, kCullBackFaces);
        EXPECT_FALSE(descs.back().depthTest);
        EXPECT_FALSE(descs.back().blendEnable);
        EXPECT_EQ(descs.back().colorTargetCount, 1u);
    }
    // FXAA, blend, copy, edges, weights, in the order reload makes them.
    ASSERT_EQ(descs.size(), 5u);
    // FXAA and blend both write the RG11B10_Float format that the final pass reads.
    EXPECT_EQ(descs[0].colorFormats[0], EFormat::RG11B10_Float);
    EXPECT_EQ(descs[1].colorFormats[0], EFormat::RG11B10_Float);
    EXPECT_EQ(descs[2].colorFormats[0], EFormat::BGRA8_SRGB);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(descs[i].stencilTest);
    // Edges go into two channels of RG8 and weights into four of RGBA8.
    EXPECT_EQ(descs[3].colorFormats[0], EFormat::RG8_UNORM);
    EXPECT_EQ(descs[4].colorFormats[0], EFormat::RGBA8_UNORM);
    for (uint32_t i = 3; i < 5; ++i) {
        EXPECT_EQ(descs[i].depthFormat, EFormat::D32_Float_S8_UINT);
        EXPECT_TRUE(descs[i].stencilTest);
        EXPECT_EQ(descs[i].stencilPassOperation, EStencilOperation::Replace);
        EXPECT_EQ(descs[i].stencilReference, 1u);
        EXPECT_EQ(descs[i].stencilCompareMask, 1u);
        EXPECT_EQ(descs[i].stencilWriteMask, 1u);
    }
    // The edge pass writes reference 1 into stencil bit 0 wherever its fragments pass. The weight
    // pass, comparing Equal against 1, then runs only on those pixels.
    EXPECT_EQ(descs[3].stencilCompare, EStencilTest::Always);
    EXPECT_EQ(descs[4].stencilCompare, EStencilTest::Equal);
    const auto samplers = recorder.calls_of("create_sampler");
    ASSERT_EQ(samplers.size(), 2u);
    // The linear sampler is created first, the point sampler second.
    const SamplerDesc linear = samplers[0]->argument(1).pointee<SamplerDesc>();
    const SamplerDesc point = samplers[1]->argument(1).pointee<SamplerDesc>();
    EXPECT_EQ(linear.filter, ESamplerFilter::Linear);
    EXPECT_EQ(point.filter, ESamplerFilter::Point);
    for (const SamplerDesc& s : {linear, point}) {
        EXPECT_EQ(s.addressU, ESamplerAddressMode::ClampToEdge);
        EXPECT_EQ(s.addressW, ESamplerAddressMode::ClampToEdge);
        // maxLod 0 limits sampling to level 0, the only level the lookup textures have.
        EXPECT_EQ(s.maxLod, 0u);
    }
}

// Tone mapper off and exposure 1: linear 0.5 is 188 in the sRGB target; a
// stop more on 0.25 too; Reinhard takes 1 to 0.5; neutral and ACES follow
// their twins over a table of colours, within the precision of the
// B10G11R11 image the final pass writes.
TEST_F(PostProcessPassTest, ExposureAndToneMappersMatchTheirTwins) {
    start(16, 16);
    if (HasFatalFailure()) return;
    struct Fixed {
        uint32_t mapper;
        float value, compensation;
    } fixed[] = {{gpu::kToneMapperOff, 0.5f, 0.0f}, {gpu::kToneMapperOff, 0.25f, 1.0f}, {gpu::kToneMapperReinhard, 1.0f, 0.0f}};
    for (const Fixed& f : fixed) {
        fill(mInput, [&](uint32_t, uint32_t) { return float3{f.value, f.value, f.value}; });
        set_camera(f.mapper, 0, f.compensation);
        post(mPost, mInput, mOutput);
        const std::vector<uint8_t> out = read_texture(mOutput, 4);
        // 0.5 encodes to 188, so each case expects 188 within one.
        for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(out[c], 188, 1) << f.mapper << " " << f.value;
        // The bottom-right texel of the 16 x 16 camera equals the first, so the image is uniform.
        EXPECT_EQ(out[(15 * 64 + 15) * 4], out[0]);
    }

    // 256 colours over eleven stops, the channels apart.
    auto colour = [](uint32_t x, uint32_t y) {
        // t runs from 0 to 1 across the 256 texels, row by row.
        const float t = float(y * 16 + x) / 255.0f;
        // Red spans 2^-7 to 2^4, green 2^-6 to 2^2, and blue falls from 2^4 to 2^-8, so the
        // channels never move together.
        return float3{std::exp2(-7.0f + 11.0f * t), std::exp2(-6.0f + 8.0f * t), std::exp2(-8.0f + 12.0f * (1.0f - t))};
    };
    fill(mInput, colour);
    for (uint32_t mapper : {gpu::kToneMapperOff, gpu::kToneMapperReinhard, gpu::kToneMapperNeutral, gpu::kToneMapperAces}) {
        SCOPED_TRACE(mapper);
        set_camera(mapper, 0);
        post(mPost, mInput, mOutput);
        const std::vector<uint8_t> out = read_texture(mOutput, 4);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // The reference is the C++ tone mapper applied to stored(colour(x, y)), the
                // fixture's form of the texel as filled.
                const float3 expected = gpu::tonemap_apply(mapper, stored(colour(x, y)));
                const uint8_t* texel = &out[(y * 64 + x) * 4];
                // Red and green are checked with 6 mantissa bits and blue with 5, as in the 11-
                // and 10-bit float channels.
                EXPECT_TRUE(holds(texel[0], expected.x, 6)) << x << ", " << y << ": " << int(texel[0]) << " for " << expected.x;
                EXPECT_TRUE(holds(texel[1], expected.y, 6)) << x << ", " << y << ": " << int(texel[1]) << " for " << expected.y;
                EXPECT_TRUE(holds(texel[2], expected.z, 5)) << x << ", " << y << ": " << int(texel[2]) << " for " << expected.z;
                // Alpha is 255 for every texel, whatever the mapper.
                EXPECT_EQ(texel[3], 255);
            }
    }
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// A 2 x 2 x 2 table, red fastest, of the given output per corner.
std::string cube(const std::function<float3(float3)>& entry) {
    // A size-2 header, then eight lines of three values each.
    std::string text = "LUT_3D_SIZE 2\n";
    // Blue is the outer loop and red the inner one, so red changes fastest.
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t g = 0; g < 2; ++g)
            for (uint32_t r = 0; r < 2; ++r) {
                const float3 e = entry({float(r), float(g), float(b)});
                // std::to_string prints six decimals, which is exact for the corner values 0 and 1
                // used here.
                text += std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.z) + "\n";
            }
    return text;
}

TEST_F(PostProcessPassTest, AnIdentityTableChangesNothingAChannelSwapSwaps) {
    mDir.write("identity.cube", cube([](float3 c) { return c; }));
    mDir.write("swap.cube", cube([](float3 c) { return float3{c.y, c.x, c.z}; }));
    // The same sensor and lens that set_camera writes: ISO 120, 1 s, f/1, so exposure is 1.
    const std::string exposure = R"("sensor": {"exposure": {"iso": 120, "shutter_speed": 1.0}}, "lens": {"aperture": {"f_stops": 1.0}})";
    mDir.write("identity.json", "{" + exposure + R"(, "color_management": {"tone_mapper": "lut", "lut_uri": "identity.cube"}})");
    mDir.write("swap.json", "{" + exposure + R"(, "color_management": {"tone_mapper": "lut", "lut_uri": "swap.cube"}})");
    // No color_management entry, so this camera gets tone mapper off.
    mDir.write("plain.json", "{" + exposure + "}");
    // Every colour is inside [0, 1]: red along x, green along y, and blue at most 0.5.
    auto colour = [](uint32_t x, uint32_t y) { return float3{float(x) / 15.0f, float(y) / 15.0f, 0.5f * float(x + y) / 30.0f}; };
    std::vector<uint8_t> results[3];
    const char* profiles[] = {"plain.json", "identity.json", "swap.json"};
    for (uint32_t i = 0; i < 3; ++i) {
        CameraAsset camera = test::origin_camera(16, 16);
        camera.cameraProfileURI = intern(profiles[i]);
        // start() runs again each time: a new scene for this camera and a fresh init of mPost,
        // which the loop shuts down at its end.
        start(16, 16, &camera);
        if (HasFatalFailure()) return;
        const gpu::GPUCamera& record = mScene->cameras().get_camera(0);
        EXPECT_EQ(record.get_tone_mapper(), i == 0 ? gpu::kToneMapperOff : gpu::kToneMapperLut);
        if (i > 0) {
            // Each LUT camera gets a non-negative table index.
            EXPECT_GE(record.lutIndex, 0);
        }
        fill(mInput, colour);
        post(mPost, mInput, mOutput);
        results[i] = read_texture(mOutput, 4);
        mPost.shutdown();
    }
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const size_t i = (y * 64 + x) * 4;
            // The identity table stays within one byte of the plain output in all three channels.
            for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(results[1][i + c], results[0][i + c], 1) << x << ", " << y;
            // With the swap table, red matches plain's green and green matches plain's red, while
            // blue is left as it was.
            EXPECT_NEAR(results[2][i], results[0][i + 1], 1) << x << ", " << y;
            EXPECT_NEAR(results[2][i + 1], results[0][i], 1) << x << ", " << y;
            EXPECT_NEAR(results[2][i + 2], results[0][i + 2], 1) << x << ", " << y;
        }
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// Which output pixels an anti-aliasing mode changed, compared with none.
std::vector<bool> changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // One flag per 4-byte texel of the readback, with rows 64 wide.
    std::vector<bool> out(a.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::memcmp(&a[i * 4], &b[i * 4], 4) != 0;
    return out;
}

TEST_F(PostProcessPassTest, FlatRegionsStayBitIdentical) {
    start(48, 48);
    if (HasFatalFailure()) return;
    // A disc of one colour on another, and a band of a third below.
    const float3 inside = {0.8f, 0.7f, 0.1f}, outside = {0.05f, 0.2f, 0.4f}, band = {0.3f, 0.3f, 0.3f};
    auto rim = [](uint32_t x, uint32_t y) {
        // Distance of the pixel centre from (20, 20) minus the radius 12: negative inside the
        // disc.
        const float dx = float(x) + 0.5f - 20.0f, dy = float(y) + 0.5f - 20.0f;
        return std::sqrt(dx * dx + dy * dy) - 12.0f;
    };
    // Rows 40 and below are the band; above them the disc decides the colour.
    fill(mInput, [&](uint32_t x, uint32_t y) { return y >= 40 ? band : rim(x, y) < 0.0f ? inside : outside; });
    // How far a pixel's centre lies from the nearest edge.
    auto edgeDistance = [&](uint32_t x, uint32_t y) { return std::fmin(std::fabs(rim(x, y)), std::fabs(float(y) + 0.5f - 40.0f)); };
    const std::vector<uint8_t> plain = post(0);
    for (uint32_t antiAliasing : {1u, 2u}) {
        SCOPED_TRACE(antiAliasing);
        const std::vector<bool> differs = changed(post(antiAliasing), plain);
        uint32_t count = 0;
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 48; ++x) {
                // Only the 48 x 48 camera area is scanned, through the 64-wide rows.
                if (!differs[y * 64 + x]) continue;
                ++count;
                // Every changed pixel lies within three pixels of an edge, so flat areas stay
                // bit-identical.
                EXPECT_LT(edgeDistance(x, y), 3.0f) << x << ", " << y;
            }
        // More than 10 changed pixels shows the mode actually acted.
        EXPECT_GT(count, 10u);
    }
}

TEST_F(PostProcessPassTest, SmaaLeavesAnEdgeAlongPixelRowsUnchanged) {
    start(40, 40);
    if (HasFatalFailure()) return;
    // The edge falls between rows 16 and 17, exactly on a pixel boundary.
    fill(mInput, [](uint32_t, uint32_t y) { return y < 17 ? float3{0.9f, 0.9f, 0.9f} : float3{0.0f, 0.05f, 0.0f}; });
    // SMAA gives bytes identical to no anti-aliasing here.
    EXPECT_EQ(post(2), post(0));
}

// A shallow staircase, one step down every 8 pixels: SMAA changes only the
// two rows at each step's edge, to colours between the two, and does the same
// every frame.
TEST_F(PostProcessPassTest, SmaaBlendsAStaircaseAlongItsEdgeOnly) {
    start(64, 48);
    if (HasFatalFailure()) return;
    const float3 above = {0.9f, 0.8f, 0.7f}, below = {0.02f, 0.1f, 0.05f};
    // The boundary row is 16 for columns 0-7, 17 for 8-15, and so on up to 23 for columns 56-63.
    auto boundary = [](uint32_t x) { return 16 + x / 8; };
    fill(mInput, [&](uint32_t x, uint32_t y) { return y >= boundary(x) ? below : above; });
    const std::vector<uint8_t> plain = post(0);
    const std::vector<uint8_t> smaa = post(2);
    // A second SMAA run gives the same bytes.
    EXPECT_EQ(post(2), smaa);
    const std::vector<bool> differs = changed(smaa, plain);
    // Below is darker than above in every channel, so each blended channel must fall between these
    // bytes.
    const uint8_t low[3] = {srgb_byte(below.x), srgb_byte(below.y), srgb_byte(below.z)};
    const uint8_t high[3] = {srgb_byte(above.x), srgb_byte(above.y), srgb_byte(above.z)};
    uint32_t count = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            if (!differs[y * 64 + x]) continue;
            ++count;
            // Only the first row below and the last row above each column's boundary may change.
            EXPECT_TRUE(y == boundary(x) || y + 1 == boundary(x)) << x << ", " << y;
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_GE(smaa[(y * 64 + x) * 4 + c], low[c]) << x << ", " << y;
                EXPECT_LE(smaa[(y * 64 + x) * 4 + c], high[c]) << x << ", " << y;
            }
        }
    // Most of each step's length is smoothed.
    EXPECT_GT(count, 40u);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
