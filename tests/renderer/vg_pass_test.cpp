// The visibility pass on the device: visibility and G-buffers decoded back
// to the triangles that cover each pixel, culling per batch, the 4x
// multisample resolve against Vulkan's standard sample positions, what it
// records (also without a device, for sample counts the driver lacks), and
// a whole frame of batch, visibility and debug view.

#include <gtest/gtest.h>

#include <cmath>

#include "core/quaternion.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/batch_pass.h"
#include "renderer/debug_view_pass.h"
#include "renderer/render_modes.h"
#include "renderer/vg_pass.h"
#include "shaders/shared/view_shared.h"
#include "shaders/shared/visibility_shared.h"
#include "tests/renderer/pass_fixture.h"
#include "tests/renderer/raster_reference.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::primitive_instance;

constexpr float kPi = 3.14159265f;

// A plane of the given batch facing +z (towards an origin camera) or away.
InstanceAsset quad(uint32_t batch, bool facingCamera, float3 position = {0.0f, 0.0f, -3.0f}, float size = 8.0f) {
    // The sign of the quarter turn about x picks which side of the plane points at the origin
    // camera. A quarter turn about x keeps x and carries z onto y, so the size on x and z gives a
    // size-by-size square across the view, with y left at 1.
    InstanceAsset plane = primitive_instance(EPrimitiveType::Plane, position,
                                             quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, (facingCamera ? 1.0f : -1.0f) * kPi / 2.0f),
                                             {size, 1.0f, size});
    // The batch index is spread over two material overrides: bit 0 makes the plane double-sided,
    // and batch 2 or 3 turns clipping on. For example, batch 0 is single-sided without clipping,
    // and batch 3 is double-sided with clipping; the back-face test checks that the instance flags
    // give the same batch back.
    plane.matOverride.properties = EMaterialProperty::Sidedness | EMaterialProperty::Clipping;
    plane.matOverride.sidedness = (batch & 1u) != 0 ? EMaterialSidedness::Double : EMaterialSidedness::Single;
    plane.matOverride.clipping = batch >= 2 ? EMaterialClipping::On : EMaterialClipping::Off;
    return plane;
}

// The four attachments the visibility pass writes, in the order that execute takes them, with
// depth last.
struct Targets {
    RenderTexture* visibility = nullptr;
    RenderTexture* gbuffer0 = nullptr;
    RenderTexture* gbuffer1 = nullptr;
    RenderTexture* depth = nullptr;
};

class VGPassTest : public test::PassTest {
protected:
    void SetUp() override {
        test::PassTest::SetUp();
        // After a fatal failure in the base fixture there is no usable device, so nothing below
        // may run.
        if (HasFatalFailure()) return;
        mBatch.init(mDevice);
        mPass.init(mDevice);
        // The batch pass writes indirect draw arguments here, and the visibility pass draws from
        // them, so the buffer needs the IndirectArguments flag.
        mDrawRecords = create_buffer(mDevice, kBatchDrawRecordBufferBytes, 4, EBufferUsage::DeviceLocal, EBufferFlags::IndirectArguments,
                                     "draw records");
    }
    // The passes are shut down before the textures and buffers they used are destroyed, and the
    // base fixture tears down last. The null checks cover a SetUp that stopped early and tests
    // that never loaded a scene or already released the indirection buffer.
    void TearDown() override {
        mPass.shutdown();
        mBatch.shutdown();
        for (RenderTexture* texture : mTextures) destroy_render_texture(texture);
        if (mDrawRecords != nullptr) destroy_buffer(mDrawRecords);
        if (mIndirection != nullptr) destroy_buffer(mIndirection);
        test::PassTest::TearDown();
    }

    // Every target is kViewport square whatever width and height a test renders, and it is cleared
    // to zero. Only textures that were created are tracked, so TearDown frees exactly those.
    RenderTexture* texture(EFormat format, ESampleCount samples, bool storage, const char* name) {
        const float4 clear = {};
        RenderTexture* t = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, samples, storage, format,
                                                 &clear, name);
        if (t != nullptr) mTextures.push_back(t);
        return t;
    }
    Targets targets(ESampleCount samples) {
        // Storage usage is asked for only on single-sample colour targets and never on depth.
        // Multisample targets are read back through the resolve instead.
        const bool single = samples == ESampleCount::Count1;
        return {texture(EFormat::R32_UINT, samples, single, "visibility"), texture(EFormat::RG32_UINT, samples, single, "gbuffer0"),
                texture(EFormat::R32_UINT, samples, single, "gbuffer1"), texture(EFormat::D32_Float, samples, false, "depth")};
    }

    void load_with_indirection(const std::vector<InstanceAsset>& instances, const CameraAsset& camera) {
        load_instances(instances, camera);
        if (HasFatalFailure()) return;
        // The indirection buffer is sized from the instance count of the scene just loaded, so it
        // must be recreated after every load.
        mIndirection = create_buffer(mDevice, gpu::batch_indirection_bytes(mScene->instances().size()), 4, EBufferUsage::DeviceLocal,
                                     EBufferFlags::None, "indirection");
    }

    // Batch and visibility for camera 0, recorded into one command buffer.
    void record_frame(CommandBuffer* commands, const Targets& t, uint32_t width, uint32_t height) {
        // The order matters: global constants first, then the batch pass fills the draw records
        // and indirection, and the visibility pass consumes both in the same command buffer. Width
        // and height may be smaller than the targets, and pixels outside them keep their clear
        // values.
        mGlobals.upload_global_constants(commands, constants(0));
        mBatch.execute(*mScene, mGlobals, mPool, commands, mDrawRecords, mIndirection);
        mPass.execute(*mScene, mGlobals, commands, width, height, mDrawRecords, mIndirection, t.visibility, t.gbuffer0, t.gbuffer1,
                      t.depth);
    }

    BatchPass mBatch{allocator()};
    VGPass mPass{allocator()};
    GraphicsBuffer* mDrawRecords = nullptr;
    GraphicsBuffer* mIndirection = nullptr;
    std::vector<RenderTexture*> mTextures;
};

TEST_F(VGPassTest, VisibilityDecodesToTheTriangleUnderEachPixel) {
    // A 40 x 40 view on kViewport-sized targets, so any pixel outside the view must stay empty.
    const CameraAsset camera = test::origin_camera(40, 40);
    const gpu::GPUCamera record = test::camera_record(camera);
    // Two triangles of one mesh sharing an edge, and a box beside them.
    auto at = [&](float x, float y) { return test::point_at_pixel(record, x, y, 4.0f); };
    write_stl("pair.stl", {{at(3.0f, 3.0f), at(3.0f, 21.3f), at(19.6f, 3.0f)}, {at(19.6f, 3.0f), at(3.0f, 21.3f), at(22.2f, 24.7f)}});
    // The mesh is entity 0 and the box entity 1, which index covered[] below.
    load_with_indirection({mesh_instance("pair.stl"), primitive_instance(EPrimitiveType::Box, {0.8f, -0.8f, -4.0f}, {}, {0.6f, 0.6f, 0.6f})}, camera);
    if (HasFatalFailure()) return;
    const Targets t = targets(ESampleCount::Count1);
    run([&](CommandBuffer* commands) { record_frame(commands, t, 40, 40); });
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();

    const std::vector<uint32_t> visibility = read_texture_as<uint32_t>(t.visibility);
    const std::vector<float> depth = read_texture_as<float>(t.depth);
    const std::vector<uint2> gbuffer0 = read_texture_as<uint2>(t.gbuffer0);
    const std::vector<uint32_t> gbuffer1 = read_texture_as<uint32_t>(t.gbuffer1);
    uint32_t covered[2] = {};
    for (uint32_t y = 0; y < kViewport; ++y) {
        for (uint32_t x = 0; x < kViewport; ++x) {
            const uint32_t v = visibility[y * kViewport + x];
            // An empty pixel must also have kept the far-plane depth of 1.0 that the pass clears
            // to.
            if (v == gpu::kVisibilityNone) {
                EXPECT_EQ(depth[y * kViewport + x], 1.0f) << x << ", " << y;
                continue;
            }
            ASSERT_LT(x, 40u);
            ASSERT_LT(y, 40u);
            // The visibility word packs an instance and a triangle. The reference rasteriser must
            // agree that this triangle covers the pixel's centre.
            const uint32_t instance = gpu::visibility_instance(v), triangle = gpu::visibility_triangle(v);
            ASSERT_LT(instance, mScene->instances().size());
            EXPECT_TRUE(test::covers_pixel_centre(project(instance, triangle, record), int(x), int(y)))
                << x << ", " << y << ": instance " << instance << ", triangle " << triangle;
            EXPECT_LT(depth[y * kViewport + x], 1.0f);
            ++covered[mScene->instances()[instance].entity];
            if (mScene->instances()[instance].entity != 0) continue;
            // The flat triangles face the camera: both normals are +z; the
            // default material is white with roughness 1.
            const float3 shading = gpu::gbuffer_decode_direction(gbuffer0[y * kViewport + x].x);
            const float3 geometric = gpu::gbuffer_decode_direction(gbuffer1[y * kViewport + x]);
            EXPECT_NEAR(shading.z, 1.0f, 1e-3f);
            EXPECT_NEAR(geometric.z, 1.0f, 1e-3f);
            EXPECT_EQ(gbuffer0[y * kViewport + x].y, 0xFFFFFFFFu);
        }
    }
    // Every pixel centre inside one of the pair is covered by it.
    uint32_t inside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            for (uint32_t k = 0; k < 2; ++k) inside += test::covers_pixel_centre(project(0, k, record), x, y) ? 1 : 0;
    EXPECT_EQ(covered[0], inside);
    // The box only has to show up as more than a few pixels, since its exact coverage is not
    // checked.
    EXPECT_GT(covered[1], 4u);
}

TEST_F(VGPassTest, OddBatchesShowBackFacesEvenBatchesCullThem) {
    // There are eight loads: each of the four batches, seen from the front and from behind.
    for (uint32_t batch = 0; batch < 4; ++batch) {
        for (bool facing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "batch " << batch << (facing ? " front" : " back"));
            load_with_indirection({quad(batch, facing)}, test::origin_camera(16, 16));
            if (HasFatalFailure()) return;
            ASSERT_EQ(gpu::batch_of_instance_flags(mScene->instances()[0].flags), batch);
            const Targets t = targets(ESampleCount::Count1);
            run([&](CommandBuffer* commands) { record_frame(commands, t, 16, 16); });
            const std::vector<uint32_t> visibility = read_texture_as<uint32_t>(t.visibility);
            // A back face is shown only by the double-sided batches, 1 and 3, and a front face
            // always.
            const bool shown = facing || (batch & 1u) != 0;
            // The triangle is taken from the pixel's own low six bits, so this comparison pins the
            // instance to 0 and the rest of the word, and leaves the triangle free.
            EXPECT_EQ(visibility[8 * kViewport + 8], shown ? gpu::visibility_encode(0, visibility[8 * kViewport + 8] & 63u)
                                                           : gpu::kVisibilityNone);
            if (shown && !facing) {
                // Seen from behind, the geometric normal turns to the camera.
                const std::vector<uint32_t> gbuffer1 = read_texture_as<uint32_t>(t.gbuffer1);
                EXPECT_NEAR(gpu::gbuffer_decode_direction(gbuffer1[8 * kViewport + 8]).z, 1.0f, 1e-3f);
            }
            // Each load makes a new indirection buffer. Nulling it here keeps TearDown from
            // destroying it again, while the targets pile up in mTextures until TearDown.
            destroy_buffer(mIndirection);
            mIndirection = nullptr;
        }
    }
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

bool supports_4x(GraphicsDevice* device, VkFormat format, VkImageUsageFlags usage) {
    VkImageFormatProperties properties = {};
    // Optimal tiling with no create flags, as the targets are made. A failing query counts as no
    // 4-sample support.
    if (vkGetPhysicalDeviceImageFormatProperties(device->mPhysicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                 &properties) != VK_SUCCESS)
        return false;
    return (properties.sampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
}

TEST_F(VGPassTest, FourSamplesResolveToTheCoverageOfTheStandardPositions) {
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // The resolve reads gbuffer0 and depth as multisample textures, hence the sampled usage on
    // both. The visibility target shares the R32_UINT check.
    if (!supports_4x(mDevice, VK_FORMAT_R32_UINT, usage) || !supports_4x(mDevice, VK_FORMAT_R32G32_UINT, usage) ||
        !supports_4x(mDevice, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT))
        GTEST_SKIP() << "the device has no 4-sample integer or depth targets";
    const CameraAsset camera = test::origin_camera(24, 24);
    const gpu::GPUCamera record = test::camera_record(camera);
    auto at = [&](float x, float y) { return test::point_at_pixel(record, x, y, 3.0f); };
    // The slanted edges through fractional corners leave many pixels partly covered at depth 3,
    // which the edge count below relies on.
    const test::PixelTriangle pixels = test::front_facing({{{2.3, 1.7}, {21.9, 6.1}, {7.4, 22.6}}});
    write_stl("slanted.stl", {{at(float(pixels[0].x), float(pixels[0].y)), at(float(pixels[1].x), float(pixels[1].y)),
                               at(float(pixels[2].x), float(pixels[2].y))}});
    load_with_indirection({mesh_instance("slanted.stl")}, camera);
    if (HasFatalFailure()) return;
    const Targets ms = targets(ESampleCount::Count4);
    RenderTexture* resolved = texture(EFormat::RG32_UINT, ESampleCount::Count1, true, "resolved gbuffer0");
    RenderTexture* coverage = texture(EFormat::RG8_UNORM, ESampleCount::Count1, true, "coverage");
    run([&](CommandBuffer* commands) {
        record_frame(commands, ms, 24, 24);
        // The resolve runs after the draws in the same command buffer and is given the sample
        // count of 4 explicitly. It writes single-sample gbuffer0 and a two-channel coverage
        // image.
        mPass.resolve_msaa(commands, 24, 24, 4, ms.gbuffer0, ms.depth, resolved, coverage);
    });
    // Here only validation errors and assertions have to be absent, not every logged error.
    ASSERT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    ASSERT_EQ(mLog->assertion_count(), 0u) << mLog->dump();

    // Coverage is RG8_UNORM, so two bytes per texel.
    const std::vector<uint8_t> shares = read_texture(coverage, 2);
    const std::vector<uint2> gbuffer0 = read_texture_as<uint2>(resolved);
    uint32_t edges = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const int samples = test::covered_samples4(pixels, x, y);
            const size_t i = size_t(y) * kViewport + x;
            // Channel 0 is the covered fraction of the four standard sample positions in 8-bit
            // unorm. One sample gives lround(63.75) = 64, two give lround(127.5) = 128, and three
            // give 191.
            EXPECT_EQ(shares[2 * i], uint8_t(std::lround(samples / 4.0 * 255.0))) << x << ", " << y;
            // One surface: every covered sample agrees with the resolved one.
            EXPECT_EQ(shares[2 * i + 1], samples > 0 ? 255 : 0) << x << ", " << y;
            if (samples > 0) EXPECT_NEAR(gpu::gbuffer_decode_direction(gbuffer0[i].x).z, 1.0f, 1e-3f);
            else EXPECT_EQ(gbuffer0[i].x | gbuffer0[i].y, 0u);
            // Partly covered pixels; more than 20 of them must exist for the resolve to have been
            // tested on edges.
            edges += samples > 0 && samples < 4 ? 1 : 0;
        }
    }
    EXPECT_GT(edges, 20u);
}

// The recording of one frame: a 9 x 9 camera on 16 x 16 targets, here
// without a device at all, at a sample count the machine's driver lacks.
TEST_F(VGPassTest, RecordsItsDrawsAndResolveWithoutADevice) {
    load_with_indirection({quad(0, true)}, test::origin_camera(9, 9));
    if (HasFatalFailure()) return;
    // With no backend the calls are only recorded, so the 8-sample targets never need driver
    // support.
    test::EntryTableRecorder recorder(test::ERecorderBackend::None);
    // A pass made after the recorder, so its pipelines are created and later destroyed under it.
    VGPass pass(allocator());
    pass.init(mDevice);
    // There is one graphics pipeline per batch, 0 to 3.
    ASSERT_NE(pass.batch_pipeline(3), nullptr);
    const float4 clear = {};
    auto target = [&](EFormat format) {
        return create_render_texture(mDevice, ETextureType::Texture2D, 16, 16, 1, 1, ESampleCount::Count8, false, format, &clear, "t");
    };
    RenderTexture* visibility = target(EFormat::R32_UINT);
    RenderTexture* gbuffer0 = target(EFormat::RG32_UINT);
    RenderTexture* gbuffer1 = target(EFormat::R32_UINT);
    RenderTexture* depth = target(EFormat::D32_Float);
    RenderTexture* resolved = target(EFormat::RG32_UINT);
    RenderTexture* coverage = target(EFormat::RG8_UNORM);
    // Creation calls are dropped, so the counts below cover execute, resolve and shutdown only.
    recorder.clear();
    pass.execute(*mScene, mGlobals, mCommands, 9, 9, mDrawRecords, mIndirection, visibility, gbuffer0, gbuffer1, depth);
    pass.resolve_msaa(mCommands, 9, 9, 8, gbuffer0, depth, resolved, coverage);

    const auto clears = recorder.calls_of("cmdb_clear_render_texture");
    // Only the visibility target is cleared as colour, to all ones in every channel; the G-buffers
    // are not cleared.
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]->argument(1).as<RenderTexture*>(), visibility);
    const uint4 bits = clears[0]->argument(2).pointee<uint4>();
    EXPECT_EQ(bits, (uint4{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(recorder.calls_of("cmdb_clear_render_texture_depth")[0]->argument(2).real, 1.0);
    const auto viewport = recorder.calls_of("cmdb_set_viewport");
    ASSERT_EQ(viewport.size(), 1u);
    // The viewport starts at 0, 0 and covers the 9 x 9 camera, not the 16 x 16 targets.
    EXPECT_EQ(viewport[0]->argument(1).integer | viewport[0]->argument(2).integer, 0u);
    EXPECT_EQ(viewport[0]->argument(3).integer, 9u);
    EXPECT_EQ(viewport[0]->argument(4).integer, 9u);
    const auto targets4 = recorder.calls_of("cmdb_set_render_targets_4");
    ASSERT_EQ(targets4.size(), 1u);
    // Three colour targets come before it, so depth is the fourth argument.
    EXPECT_EQ(targets4[0]->argument(4).as<RenderTexture*>(), depth);

    const auto work = recorder.work();
    // The work is four indirect draws, one per batch, followed by the resolve dispatch.
    ASSERT_EQ(work.size(), 5u);
    using Names = std::vector<std::string>;
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_STREQ(work[b]->name, "cmdb_draw_indirect");
        EXPECT_EQ(work[b]->argument(1).as<GraphicsPipeline*>(), pass.batch_pipeline(b));
        EXPECT_EQ(work[b]->argument(2).as<GraphicsBuffer*>(), mDrawRecords);
        // The draw arguments of each batch lie 16 bytes apart in the draw-record buffer, so batch
        // 2 starts at 32.
        EXPECT_EQ(work[b]->argument(3).integer, 16u * b);
        EXPECT_EQ(recorder.bindings_of(*work[b]),
                  (Names{"_GlobalCB", "_CameraBuffer", "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer",
                         "_MaterialBuffer", "_BindlessTextures2D", "_BindlessSamplers", "_BatchIndirectionBuffer"}));
    }
    // The resolve: 8 x 8 groups rounded up, its push block, its bindings.
    EXPECT_STREQ(work[4]->name, "cmdb_dispatch");
    // 9 pixels over groups 8 wide gives ceil(9 / 8) = 2 groups on x and on y.
    EXPECT_EQ(work[4]->argument(2).integer, 2u);
    EXPECT_EQ(work[4]->argument(3).integer, 2u);
    EXPECT_EQ(work[4]->argument(4).integer, 1u);
    EXPECT_EQ(recorder.bindings_of(*work[4]),
              (Names{"_GBuffer0TextureMS", "_DepthTextureMS", "_GBuffer0TextureRW", "_CoverageTextureRW"}));
    const auto push = recorder.calls_of("cmdb_set_compute_shader_push_constants");
    ASSERT_EQ(push.size(), 1u);
    ASSERT_EQ(push[0]->argument(2).bytes.size(), 64u);
    // The 64-byte push block holds width, height and sample count in its first three words, and
    // all 13 remaining words must be zero.
    uint32_t block[16];
    std::memcpy(block, push[0]->argument(2).bytes.data(), 64);
    EXPECT_EQ(block[0], 9u);
    EXPECT_EQ(block[1], 9u);
    EXPECT_EQ(block[2], 8u);
    for (uint32_t i = 3; i < 16; ++i) EXPECT_EQ(block[i], 0u) << i;
    const auto barriers = recorder.calls_of("cmdb_render_texture_barrier");
    std::vector<RenderTexture*> barriered;
    for (const auto* call : barriers) barriered.push_back(call->argument(1).as<RenderTexture*>());
    // The three draw outputs are barriered after the draws, then coverage and resolved after the
    // resolve. Depth and the inputs of the resolve get no texture barrier here.
    EXPECT_EQ(barriered, (std::vector<RenderTexture*>{visibility, gbuffer0, gbuffer1, coverage, resolved}));
    pass.shutdown();
    // Shutdown releases exactly the four batch pipelines and the one resolve shader.
    EXPECT_EQ(recorder.count("destroy_graphics_pipeline"), 4u);
    EXPECT_EQ(recorder.count("destroy_compute_shader"), 1u);
    // Nothing reached the device: it still has only what the fixture made.
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(VGPassTest, BatchVisibilityAndDebugViewInOneFrame) {
    // A batch-0 plane in front of the camera at depth 5, a small batch-3 plane turned away but
    // double-sided, nearer at depth 3, and a sphere.
    load_with_indirection({quad(0, true, {0.0f, 0.0f, -5.0f}), quad(3, false, {0.5f, 0.5f, -3.0f}, 1.0f),
                           primitive_instance(EPrimitiveType::Sphere, {-0.5f, -0.5f, -4.0f})},
                          test::origin_camera(32, 32));
    if (HasFatalFailure()) return;
    // The counts are taken after the fixture's passes and buffers exist but before the debug pass
    // and the targets, so the drops below are what the shut-down passes had made before this
    // point.
    const uint32_t textures = mDevice->mLiveTextures.load(), buffers = mDevice->mLiveBuffers.load();
    const uint32_t pipelines = mDevice->mLiveGraphicsPipelines.load(), shaders = mDevice->mLiveComputeShaders.load();
    DebugViewPass debug(allocator());
    // Its formats match the colour target made below and the D32 depth it reads.
    debug.init(mDevice, EFormat::RGBA8_SRGB, EFormat::D32_Float);
    const Targets t = targets(ESampleCount::Count1);
    const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
    RenderTexture* color = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, false,
                                                 EFormat::RGBA8_SRGB, &black, "ColorRT");
    run([&](CommandBuffer* commands) {
        // The debug view to show is chosen through the global constants uploaded at the start of
        // the frame.
        mGlobals.upload_global_constants(commands, constants(0, uint32_t(EDebugView::NormalWS)));
        mBatch.execute(*mScene, mGlobals, mPool, commands, mDrawRecords, mIndirection);
        mPass.execute(*mScene, mGlobals, commands, 32, 32, mDrawRecords, mIndirection, t.visibility, t.gbuffer0, t.gbuffer1, t.depth);
        // The debug view reads the depth the visibility pass just wrote and draws into the colour
        // target.
        debug.execute(*mScene, mGlobals, commands, 32, 32, color, t.depth);
    });
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
    destroy_render_texture(color);
    debug.shutdown();
    mPass.shutdown();
    mBatch.shutdown();
    for (RenderTexture* texture : mTextures) destroy_render_texture(texture);
    // Cleared so that TearDown does not destroy these textures a second time.
    mTextures.clear();
    // The pool goes too, so buffers it allocated during the frame are no longer counted.
    mPool.shutdown();
    EXPECT_EQ(mDevice->mLiveTextures.load(), textures);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);
    // Four fewer graphics pipelines, the same four that VGPass::shutdown releases in the recording
    // test, and five fewer compute shaders from the shut-down passes. Textures and buffers return
    // to the snapshot.
    EXPECT_EQ(mDevice->mLiveGraphicsPipelines.load(), pipelines - 4);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), shaders - 5);
}

}  // namespace
}  // namespace vorn
