// What the path tracers record, without a device underneath (the recording
// test double), so that every MSAA level is checked, the sample counts the
// machine's driver lacks included: the fast path tracer's pipelines in
// their member order, its split of the samples over indirect dispatches,
// the alternating arguments and tile lists, its variants and bindings and
// barriers; the reference path tracer's trace, barriers and depth draw.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "gfx/graphics_pipeline_desc.h"
#include "renderer/fast_path_tracer_pass.h"
#include "renderer/reference_path_tracer_pass.h"
#include "shaders/shared/fast_path_tracer_shared.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using Names = std::vector<std::string>;
using test::EntryTableRecorder;
using test::RecordedCall;

class PathTracerRecordingTest : public test::PassTest {
protected:
    // A scene of one box, with a point light or without.
    void load_box(bool withLight) {
        // The scene goes to the device: no recorder in between.
        mPass.reset();
        mRecorder.reset();
        SceneAsset scene(allocator());
        scene.version = 1;
        scene.instanceArray.push_back(test::primitive_instance(EPrimitiveType::Box, {0.0f, 0.0f, -4.0f}));
        scene.cameraArray.push_back(test::origin_camera(16, 16));
        if (withLight) {
            LightAsset light;
            light.type = ELightType::Point;
            light.point().position = {0.0f, 2.0f, -2.0f};
            scene.lightArray.push_back(light);
        }
        SceneInstance* instance = load_scene(write_scene(scene, withLight ? "lit.json" : "dark.json"));
        ASSERT_NE(instance, nullptr) << mLog->dump();
        load(*instance);
    }

    // Records the fast path tracer's indirect and direct parts with a
    // recorder that forwards nothing: pipelines, targets and the pass's
    // buffers are the recorder's handles.
    void record_fast(uint32_t width, uint32_t height, uint32_t samplesPerPixel, uint8_t level) {
        mPass.reset();
        mRecorder.reset();
        mRecorder = std::make_unique<EntryTableRecorder>(test::ERecorderBackend::None);
        mPass = std::make_unique<FastPathTracerPass>(allocator());
        mPass->init(mDevice);
        TransientPool pool(allocator());
        pool.init(mDevice, 64, 64);
        auto target = [&](EFormat format) {
            return create_render_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, ESampleCount(level > 3 ? 3 : level), level == 0,
                                         format, nullptr, "t");
        };
        mInputs = {};
        mInputs.pool = &pool;
        mInputs.scene = mScene;
        mInputs.globals = &mGlobals;
        mInputs.commandBuffer = mCommands;
        mInputs.width = width;
        mInputs.height = height;
        mInputs.samplesPerPixel = samplesPerPixel;
        mInputs.msaaLevel = level;
        mInputs.visibility = target(EFormat::R32_UINT);
        mInputs.gbuffer0 = target(EFormat::RG32_UINT);
        mInputs.gbuffer1 = target(EFormat::R32_UINT);
        mInputs.depth = target(EFormat::D32_Float);
        if (level != 0) {
            mInputs.coverage = target(EFormat::RG8_UNORM);
            mInputs.depthMS = target(EFormat::D32_Float);
        }
        mInputs.colour = target(EFormat::RG11B10_Float);
        mRecorder->clear();
        mPass->execute_indirect(mInputs);
        mPass->execute_direct(mInputs);
        // The pool's buffers are the recorder's: they go while it answers,
        // and the calls recorded meanwhile may move the ones kept here.
        mCreatedBuffers.clear();
        for (const RecordedCall* call : mRecorder->calls_of("create_buffer")) mCreatedBuffers.push_back(*call);
        pool.shutdown();
        mInputs.pool = nullptr;
    }

    // The dispatches of one pipeline, in order.
    std::vector<const RecordedCall*> dispatches_of(ComputeShader* pipeline) const {
        std::vector<const RecordedCall*> found;
        for (const RecordedCall* call : mRecorder->work())
            if (call->argument(1).as<ComputeShader*>() == pipeline) found.push_back(call);
        return found;
    }
    // The buffer bound under a name for a dispatch.
    GraphicsBuffer* bound_buffer(const RecordedCall& dispatch, const char* name) const {
        const RecordedCall* binding = mRecorder->binding_of(dispatch, name);
        return binding != nullptr ? binding->argument(3).as<GraphicsBuffer*>() : nullptr;
    }
    // The resources the barriers between two recorded calls name.
    std::vector<uint64_t> barriers_between(const RecordedCall& first, const RecordedCall* last) const {
        std::vector<uint64_t> named;
        bool inside = false;
        for (const RecordedCall& call : mRecorder->calls()) {
            if (&call == &first) {
                inside = true;
                continue;
            }
            if (&call == last) break;
            if (inside && (std::strcmp(call.name, "cmdb_buffer_barrier") == 0 || std::strcmp(call.name, "cmdb_render_texture_barrier") == 0))
                named.push_back(call.argument(1).integer);
        }
        return named;
    }
    static uint64_t address(const void* p) { return uint64_t(uintptr_t(p)); }
    // The leading fields of a recorded push block.
    template <class T>
    static T push_block(const RecordedCall& call) {
        T value{};
        const std::vector<uint8_t>& bytes = call.argument(2).bytes;
        if (bytes.size() >= sizeof(T)) std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
        return value;
    }
    // The last push block given a pipeline before a call.
    const RecordedCall* push_before(const RecordedCall* call, ComputeShader* pipeline) const {
        const RecordedCall* push = nullptr;
        for (const RecordedCall* candidate : mRecorder->calls_of("cmdb_set_compute_shader_push_constants"))
            if (candidate < call && candidate->argument(1).as<ComputeShader*>() == pipeline) push = candidate;
        return push;
    }

    void TearDown() override {
        mPass.reset();
        mRecorder.reset();
        test::PassTest::TearDown();
    }

    std::unique_ptr<EntryTableRecorder> mRecorder;
    std::unique_ptr<FastPathTracerPass> mPass;
    FastPathTracerInputs mInputs;
    std::vector<RecordedCall> mCreatedBuffers;
};

TEST_F(PathTracerRecordingTest, PipelinesAreMadeInMemberOrder) {
    EntryTableRecorder recorder(test::ERecorderBackend::None);
    FastPathTracerPass pass(allocator());
    pass.init(mDevice);
    const ShaderLibrary* library = ShaderLibrary::get_instance();
    const uint32_t order[] = {50, 51, 52, 53, 54, 55, 56, 59, 57, 60, 58, 61, 62, 63, 64, 10, 11, 12, 13, 65, 66};
    const auto created = recorder.calls_of("create_compute_shader");
    ASSERT_EQ(created.size(), 21u);
    for (uint32_t i = 0; i < 21; ++i) {
        EXPECT_EQ(created[i]->argument(1).as<const ShaderSource*>(), library->get_shader(order[i])) << "member " << i;
        EXPECT_NE(library->get_shader(order[i]), nullptr) << order[i];
    }
    // Each role by level, as made.
    for (uint32_t level = 0; level < 4; ++level) {
        EXPECT_EQ(pass.direct_pipeline(level), created[level]->result_as<ComputeShader*>());
        EXPECT_EQ(pass.tile_cdf_pipeline(level), created[15 + level]->result_as<ComputeShader*>());
    }
    EXPECT_EQ(pass.indirect_pipeline(0, true), created[4]->result_as<ComputeShader*>());
    EXPECT_EQ(pass.indirect_pipeline(1, false), created[7]->result_as<ComputeShader*>());
    EXPECT_EQ(pass.indirect_pipeline(3, false), created[11]->result_as<ComputeShader*>());
    // Reload starts by releasing all 21.
    recorder.clear();
    pass.reload();
    EXPECT_EQ(recorder.count("destroy_compute_shader"), 21u);
    EXPECT_EQ(recorder.count("create_compute_shader"), 21u);
    pass.shutdown();
}

TEST_F(PathTracerRecordingTest, SamplesSpreadOverUpToFourDispatches) {
    struct Case {
        uint32_t spp, passes, perDispatch;
    };
    for (const Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 3, 1}, Case{4, 4, 1}, Case{5, 4, 2}, Case{6, 4, 2},
                         Case{16, 4, 4}}) {
        const FptSampleSplit split = fpt_sample_split(c.spp);
        EXPECT_EQ(split.passes, c.passes) << c.spp;
        EXPECT_EQ(split.samplesPerDispatch, c.perDispatch) << c.spp;
    }
    load_box(false);
    if (HasFatalFailure()) return;
    for (const Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{3, 3, 1}, Case{6, 4, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.spp << " samples per pixel");
        record_fast(16, 16, c.spp, 0);
        const auto indirect = dispatches_of(mPass->indirect_pipeline(0, false));
        ASSERT_EQ(indirect.size(), c.passes);
        EXPECT_EQ(dispatches_of(mPass->signal_pipeline()).size(), c.passes - 1);
        for (uint32_t i = 0; i < c.passes; ++i) {
            const RecordedCall* push = push_before(indirect[i], mPass->indirect_pipeline(0, false));
            ASSERT_NE(push, nullptr);
            const auto constants = push_block<gpu::FptPassConstants>(*push);
            EXPECT_EQ(constants.pass, i);
            EXPECT_EQ(constants.tilesPerRow, 2u);
            EXPECT_EQ(constants.samplesPerDispatch, c.perDispatch);
            EXPECT_EQ(constants.passes, c.passes);
            EXPECT_EQ(constants.sampleCount, 1u);
        }
    }
}

TEST_F(PathTracerRecordingTest, ArgumentsAndTileListsAlternateBetweenDispatches) {
    load_box(false);
    if (HasFatalFailure()) return;
    record_fast(20, 12, 4, 0);
    const uint32_t tiles = fpt_tile_count(20, 12);
    ASSERT_EQ(tiles, 6u);

    // The arguments A and B, the tile list and its CDFs, in acquisition order.
    ASSERT_EQ(mCreatedBuffers.size(), 4u);
    GraphicsBuffer* a = mCreatedBuffers[0].result_as<GraphicsBuffer*>();
    GraphicsBuffer* b = mCreatedBuffers[1].result_as<GraphicsBuffer*>();
    GraphicsBuffer* list = mCreatedBuffers[2].result_as<GraphicsBuffer*>();
    GraphicsBuffer* cdf = mCreatedBuffers[3].result_as<GraphicsBuffer*>();
    // Four records and four list lengths.
    EXPECT_EQ(mCreatedBuffers[0].argument(1).integer, 64u);
    EXPECT_EQ(mCreatedBuffers[0].argument(2).integer, 12u);
    EXPECT_EQ(mCreatedBuffers[2].argument(1).integer, uint64_t(tiles) * 8);
    EXPECT_EQ(mCreatedBuffers[3].argument(1).integer, uint64_t(tiles) * 144);
    EXPECT_EQ(mCreatedBuffers[3].argument(2).integer, 2u);

    // Argument initialisation writes both sets, and both are barriered.
    const auto init = dispatches_of(mPass->arguments_pipeline());
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(bound_buffer(*init[0], "_IndirectDispatchArgs0RW"), a);
    EXPECT_EQ(bound_buffer(*init[0], "_IndirectDispatchArgs1RW"), b);
    const auto classify = dispatches_of(mPass->classify_pipeline(false));
    ASSERT_EQ(classify.size(), 1u);
    EXPECT_EQ(barriers_between(*init[0], classify[0]), (std::vector<uint64_t>{address(a), address(b)}));
    // Classification fills A's first record and the first list.
    EXPECT_EQ(bound_buffer(*classify[0], "_IndirectDispatchArgsRW"), a);
    EXPECT_EQ(bound_buffer(*classify[0], "_TileBufferRW"), list);
    EXPECT_EQ(classify[0]->argument(2).integer, 3u);  // 8 x 8 groups over 20 x 12
    EXPECT_EQ(classify[0]->argument(3).integer, 2u);
    const auto build = dispatches_of(mPass->tile_cdf_pipeline(0));
    ASSERT_EQ(build.size(), 1u);
    EXPECT_EQ(barriers_between(*classify[0], build[0]), (std::vector<uint64_t>{address(a), address(list)}));
    EXPECT_STREQ(build[0]->name, "cmdb_dispatch_indirect");
    EXPECT_EQ(build[0]->argument(2).as<GraphicsBuffer*>(), a);
    EXPECT_EQ(build[0]->argument(3).integer, 0u);
    EXPECT_EQ(bound_buffer(*build[0], "_TileCDFBufferRW"), cdf);
    // The list's length is read where the classification counted it.
    EXPECT_EQ(bound_buffer(*build[0], "_IndirectDispatchArgs"), a);

    const auto indirect = dispatches_of(mPass->indirect_pipeline(0, false));
    const auto signal = dispatches_of(mPass->signal_pipeline());
    ASSERT_EQ(indirect.size(), 4u);
    ASSERT_EQ(signal.size(), 3u);
    GraphicsBuffer* current = a;
    GraphicsBuffer* next = b;
    uint32_t first = 0, second = tiles;
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(::testing::Message() << "dispatch " << i);
        EXPECT_EQ(indirect[i]->argument(2).as<GraphicsBuffer*>(), current);
        EXPECT_EQ(indirect[i]->argument(3).integer, 12u * i);
        // The bindings stay for every dispatch; later ones only push.
        EXPECT_EQ(indirect[i]->argument(4).integer, 0u);
        if (i > 0) {
            EXPECT_TRUE(mRecorder->bindings_of(*indirect[i]).empty());
        }
        const auto constants = push_block<gpu::FptPassConstants>(*push_before(indirect[i], mPass->indirect_pipeline(0, false)));
        EXPECT_EQ(constants.firstListOffset, first);
        EXPECT_EQ(constants.secondListOffset, second);
        EXPECT_EQ(constants.maxGroups, get_device_limits(mDevice).maxComputeWorkGroupCount[0]);
        if (i == 3) break;
        const RecordedCall* nextWork = signal[i];
        EXPECT_EQ(barriers_between(*indirect[i], nextWork), (std::vector<uint64_t>{address(mInputs.colour), address(list)}));
        EXPECT_EQ(signal[i]->argument(2).as<GraphicsBuffer*>(), current);
        EXPECT_EQ(signal[i]->argument(3).integer, 12u * i);
        EXPECT_EQ(bound_buffer(*signal[i], "_IndirectDispatchArgsRW"), next);
        EXPECT_EQ(bound_buffer(*signal[i], "_IndirectDispatchArgs"), current);
        EXPECT_EQ(bound_buffer(*signal[i], "_TileBuffeRW"), list);
        const auto signalConstants = push_block<gpu::FptPassConstants>(*push_before(signal[i], mPass->signal_pipeline()));
        EXPECT_EQ(signalConstants.pass, i);
        EXPECT_EQ(signalConstants.firstListOffset, first);
        EXPECT_EQ(signalConstants.secondListOffset, second);
        EXPECT_EQ(signalConstants.maxGroups, get_device_limits(mDevice).maxComputeWorkGroupCount[0]);
        EXPECT_EQ(barriers_between(*signal[i], indirect[i + 1]),
                  (std::vector<uint64_t>{address(next), address(list), address(mInputs.colour)}));
        std::swap(current, next);
        std::swap(first, second);
    }
    // The indirect dispatches' bindings: the common list, then the tiles.
    const Names expected = {"_GlobalCB", "_CameraBuffer", "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer",
                            "_MaterialBuffer", "_EnvMapDataBuffer", "_RTAS", "_BindlessTextures2D", "_BindlessTexturesCube",
                            "_EnvMapCDFBuffer", "_BindlessSamplers", "_Rank1Buffer", "_ScramblingKeyBuffer", "_LDBNOffsetBuffer",
                            "_FGDTexture", "_FGDSampler", "_VBufferTexture", "_GBuffer0Texture", "_ColorTextureRW", "_TileBuffer",
                            "_EnvMapTileCDFBuffer", "_IndirectDispatchArgs0", "_IndirectDispatchArgs1"};
    EXPECT_EQ(mRecorder->bindings_of(*indirect[0]), expected);
    EXPECT_EQ(bound_buffer(*indirect[0], "_IndirectDispatchArgs0"), a);
    EXPECT_EQ(bound_buffer(*indirect[0], "_IndirectDispatchArgs1"), b);
}

TEST_F(PathTracerRecordingTest, VariantsAndBindingsFollowTheLevelAndTheLights) {
    for (bool withLight : {false, true}) {
        load_box(withLight);
        if (HasFatalFailure()) return;
        for (uint8_t level = 0; level < 4; ++level) {
            SCOPED_TRACE(::testing::Message() << "level " << int(level) << (withLight ? " with a light" : " without lights"));
            record_fast(16, 16, 2, level);
            const bool multisampled = level != 0;
            EXPECT_EQ(dispatches_of(mPass->indirect_pipeline(level, withLight)).size(), 2u);
            EXPECT_TRUE(dispatches_of(mPass->indirect_pipeline(level, !withLight)).empty());
            const auto classify = dispatches_of(mPass->classify_pipeline(multisampled));
            ASSERT_EQ(classify.size(), 1u);
            EXPECT_EQ(push_block<uint32_t>(*push_before(classify[0], mPass->classify_pipeline(multisampled))), 1u << level);
            EXPECT_NE(mRecorder->binding_of(*classify[0], multisampled ? "_VBufferTextureMS" : "_VBufferTexture"), nullptr);
            const auto build = dispatches_of(mPass->tile_cdf_pipeline(level));
            ASSERT_EQ(build.size(), 1u);
            const Names buildNames = mRecorder->bindings_of(*build[0]);
            const Names images = multisampled ? Names{"_GBuffer0TextureMS", "_CoverageTexture", "_DepthTextureMS"}
                                              : Names{"_VBufferTexture", "_GBuffer0Texture", "_DepthTexture"};
            EXPECT_EQ(Names(buildNames.begin() + 1, buildNames.begin() + 4), images);
            EXPECT_EQ(push_block<uint32_t>(*push_before(build[0], mPass->tile_cdf_pipeline(level))), 2u);

            const auto indirect = dispatches_of(mPass->indirect_pipeline(level, withLight));
            const Names indirectNames = mRecorder->bindings_of(*indirect[0]);
            EXPECT_EQ(std::count(indirectNames.begin(), indirectNames.end(), "_LightBuffer"), withLight ? 1 : 0);
            EXPECT_EQ(std::count(indirectNames.begin(), indirectNames.end(), "_CoverageTexture"), multisampled ? 1 : 0);
            EXPECT_EQ(push_block<gpu::FptPassConstants>(*push_before(indirect[0], mPass->indirect_pipeline(level, withLight))).sampleCount,
                      1u << level);

            const auto direct = dispatches_of(mPass->direct_pipeline(level));
            ASSERT_EQ(direct.size(), 1u);
            const Names directNames = mRecorder->bindings_of(*direct[0]);
            EXPECT_EQ(std::count(directNames.begin(), directNames.end(), "_LightBuffer"), 1);
            EXPECT_EQ(std::count(directNames.begin(), directNames.end(), multisampled ? "_GBuffer1TextureMS" : "_GBuffer1Texture"), 1);
            EXPECT_EQ(direct[0]->argument(2).integer, 2u);
            const auto barriers = barriers_between(*direct[0], nullptr);
            ASSERT_FALSE(barriers.empty());
            EXPECT_EQ(barriers[0], address(mInputs.colour));
        }
    }
}

TEST_F(PathTracerRecordingTest, ImagesOfOneAndNinePixelsASideMakeOneAndFourTiles) {
    load_box(false);
    if (HasFatalFailure()) return;
    for (auto [side, tiles] : {std::pair{1u, 1u}, std::pair{9u, 4u}}) {
        SCOPED_TRACE(::testing::Message() << side << " x " << side);
        record_fast(side, side, 1, 0);
        ASSERT_EQ(mCreatedBuffers.size(), 4u);
        EXPECT_EQ(mCreatedBuffers[2].argument(1).integer, uint64_t(tiles) * 8);
        EXPECT_EQ(mCreatedBuffers[3].argument(1).integer, uint64_t(tiles) * 144);
        const auto classify = dispatches_of(mPass->classify_pipeline(false));
        ASSERT_EQ(classify.size(), 1u);
        EXPECT_EQ(classify[0]->argument(2).integer * classify[0]->argument(3).integer, tiles);
    }
}

TEST_F(PathTracerRecordingTest, AnMsaaLevelPastThreeHasNoTileCdfBuild) {
    load_box(false);
    if (HasFatalFailure()) return;
    mLog->clear();
    record_fast(16, 16, 1, 4);
    EXPECT_EQ(mLog->count("Unsupported sample rate for the tile CDF build."), 1u) << mLog->dump();
    for (uint32_t level = 0; level < 4; ++level) EXPECT_TRUE(dispatches_of(mPass->tile_cdf_pipeline(level)).empty());
    // Nor is anything bound to or dispatched with the missing variants.
    for (const RecordedCall& call : mRecorder->calls()) {
        if (std::strncmp(call.name, "cmdb_set_compute_shader", 23) == 0 || std::strncmp(call.name, "cmdb_dispatch", 13) == 0) {
            EXPECT_NE(call.argument(1).integer, 0u) << call.name;
        }
    }
}

TEST_F(PathTracerRecordingTest, ReferenceTracesThenWritesTheHitDepthAfterBarriers) {
    load_box(true);
    if (HasFatalFailure()) return;
    EntryTableRecorder recorder(test::ERecorderBackend::None);
    ReferencePathTracerPass pass(allocator());
    pass.init(mDevice);
    const auto pipelines = recorder.calls_of("create_graphics_pipeline");
    ASSERT_EQ(pipelines.size(), 1u);
    const GraphicsPipelineDesc desc = pipelines[0]->argument(1).pointee<GraphicsPipelineDesc>();
    EXPECT_EQ(desc.colorTargetCount, 0u);
    EXPECT_EQ(desc.depthFormat, EFormat::D32_Float);
    EXPECT_TRUE(desc.depthTest && desc.depthWrite);
    EXPECT_EQ(desc.depthCompare, EDepthTest::Always);
    EXPECT_EQ(desc.cullMode, kCullBackFaces);
    TransientPool pool(allocator());
    pool.init(mDevice, 64, 64);
    auto target = [&](EFormat format, bool storage) {
        return create_render_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, ESampleCount::Count1, storage, format, nullptr, "t");
    };
    RenderTexture* colour = target(EFormat::RG11B10_Float, true);
    RenderTexture* gbuffer0 = target(EFormat::RG32_UINT, true);
    RenderTexture* depth = target(EFormat::D32_Float, false);
    RenderTexture* coverage = target(EFormat::RG8_UNORM, true);
    recorder.clear();
    pass.execute(*mScene, mGlobals, pool, 40, 24, 8, mCommands, colour, gbuffer0, depth, coverage);

    const auto acquired = recorder.calls_of("create_render_texture");
    ASSERT_EQ(acquired.size(), 1u);
    EXPECT_EQ(acquired[0]->argument(8).as<EFormat>(), EFormat::R32_Float);
    RenderTexture* hitDepth = acquired[0]->result_as<RenderTexture*>();
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 2u);
    EXPECT_STREQ(work[0]->name, "cmdb_trace_rays");
    EXPECT_EQ(work[0]->argument(2).integer, 40u);
    EXPECT_EQ(work[0]->argument(3).integer, 24u);
    EXPECT_EQ(work[0]->argument(4).integer, 1u);
    const Names expected = {"_GlobalCB", "_CameraBuffer", "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer",
                            "_MaterialBuffer", "_LightBuffer", "_EnvMapDataBuffer", "_RTAS", "_BindlessTextures2D",
                            "_BindlessTexturesCube", "_BindlessSamplers", "_Rank1Buffer", "_ScramblingKeyBuffer", "_LDBNOffsetBuffer",
                            "_FGDTexture", "_FGDSampler", "_ColorTextureRW", "_GBuffer0TextureRW", "_DepthTextureRW", "_CoverageTextureRW"};
    EXPECT_EQ(recorder.bindings_of(*work[0]), expected);
    EXPECT_EQ(recorder.binding_of(*work[0], "_DepthTextureRW")->argument(3).as<RenderTexture*>(), hitDepth);
    // The ray-tracing stage's four writes are ordered before any reader.
    const auto barriers = recorder.calls_of("cmdb_render_texture_barrier");
    ASSERT_EQ(barriers.size(), 5u);
    std::vector<RenderTexture*> barriered;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_LT(barriers[i], work[1]);
        barriered.push_back(barriers[i]->argument(1).as<RenderTexture*>());
    }
    EXPECT_EQ(barriered, (std::vector<RenderTexture*>{colour, gbuffer0, coverage, hitDepth}));
    // The draw: the depth alone as target, over the camera's region.
    EXPECT_STREQ(work[1]->name, "cmdb_draw");
    EXPECT_EQ(work[1]->argument(2).integer, 1u);
    EXPECT_EQ(recorder.calls_of("cmdb_set_render_targets_1")[0]->argument(1).as<RenderTexture*>(), depth);
    const auto viewport = recorder.calls_of("cmdb_set_viewport");
    ASSERT_EQ(viewport.size(), 1u);
    EXPECT_EQ(viewport[0]->argument(3).integer, 40u);
    EXPECT_EQ(viewport[0]->argument(4).integer, 24u);
    EXPECT_EQ(recorder.binding_of(*work[1], "_DepthTexture")->argument(3).as<RenderTexture*>(), hitDepth);
    EXPECT_EQ(barriers[4]->argument(1).as<RenderTexture*>(), depth);
    EXPECT_GT(barriers[4], work[1]);
    pool.shutdown();
    pass.shutdown();
}

}  // namespace
}  // namespace vorn
