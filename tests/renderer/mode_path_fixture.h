#pragma once
// GPU tests of the path-traced render modes: the passes of the fast and the
// reference path tracer run in the render pipeline's order, on the images
// it acquires from the transient pool, for one camera of a scene loaded
// from a whole scene description. The images of the last frame stay
// acquired until the next frame or the end of the test, so that a test can
// read them.

#include <string>
#include <vector>

#include "core/colour_packing.h"
#include "renderer/batch_pass.h"
#include "renderer/denoiser.h"
#include "renderer/fast_path_tracer_pass.h"
#include "renderer/forward_pass.h"
#include "renderer/reference_path_tracer_pass.h"
#include "renderer/sky_pass.h"
#include "renderer/vg_pass.h"
#include "shaders/shared/batch_shared.h"
#include "tests/renderer/frame_pass_fixture.h"

namespace vorn::test {

// The images of one rendered frame; empty where the mode does not use one.
struct ModeFrame {
    TransientResource colour;
    TransientResource depth;
    TransientResource gbuffer0;
    TransientResource gbuffer1;
    TransientResource visibility;
    TransientResource coverage;
    TransientResource background;
    TransientResource depthMS;
};

class ModePathTest : public FramePassTest {
protected:
    void SetUp() override {
        FramePassTest::SetUp();
        if (HasFatalFailure()) return;
        mBatch.init(mDevice);
        mVisibility.init(mDevice);
        mFast.init(mDevice);
        mReference.init(mDevice);
        mForward.init(mDevice);
        mSky.init(mDevice, EFormat::RG11B10_Float, EFormat::D32_Float);
        mDenoiser.init(mDevice, kViewport, kViewport);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    void TearDown() override {
        release_frame();
        mDenoiser.shutdown();
        mSky.shutdown();
        mForward.shutdown();
        mReference.shutdown();
        mFast.shutdown();
        mVisibility.shutdown();
        mBatch.shutdown();
        FramePassTest::TearDown();
    }

    // The constants of a scene camera, with the scene's first environment
    // map active when it has one.
    gpu::GlobalConstants frame_constants(uint32_t camera) const {
        gpu::GlobalConstants c = constants(camera);
        c.envMapIndex = mScene->lights().env_lights().empty() ? -1 : 0;
        return c;
    }

    const gpu::GPUCamera& camera(uint32_t index) const { return mScene->cameras().get_camera(int32_t(index)); }
    // The MSAA level of a camera's anti-aliasing: 1-3 for 2, 4 and 8 samples.
    static uint8_t msaa_level(const gpu::GPUCamera& camera) {
        const uint32_t aa = camera.get_anti_aliasing();
        return aa >= 3 && aa <= 5 ? uint8_t(aa - 2) : 0;
    }

    TransientResource acquire(EFormat format, bool storage, ESampleCount samples = ESampleCount::Count1) {
        return mPool.acquire_render_texture(ETextureType::Texture2D, samples, storage, format, 1);
    }
    void release_frame() {
        for (TransientResource* image : {&mFrame.colour, &mFrame.depth, &mFrame.gbuffer0, &mFrame.gbuffer1, &mFrame.visibility,
                                         &mFrame.coverage, &mFrame.background, &mFrame.depthMS})
            if (!image->empty()) mPool.release(*image);
    }

    // The fast path tracer mode for scene camera `index`: batch, visibility
    // (with its resolve under MSAA), the sky (into colour, or into the
    // background under MSAA), indirect lighting, denoising when the camera
    // asks for it and the denoiser runs, direct lighting. With directOnly
    // the indirect lighting is left out and the colour image starts black,
    // so that it holds the direct lighting (and the sky) alone.
    void render_fast(uint32_t index, bool directOnly = false) {
        release_frame();
        const gpu::GPUCamera& cam = camera(index);
        const uint32_t width = cam.width, height = cam.height;
        const uint8_t level = msaa_level(cam);
        const ESampleCount samples = ESampleCount(level);
        TransientResource drawRecords =
            mPool.acquire_buffer(kBatchDrawRecordBufferBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
        TransientResource indirection = mPool.acquire_buffer(gpu::batch_indirection_bytes(mScene->instances().size()), 4,
                                                             EBufferFlags::None, EBufferUsage::DeviceLocal);
        mFrame.gbuffer0 = acquire(EFormat::RG32_UINT, true);
        mFrame.colour = acquire(EFormat::RG11B10_Float, true);
        mFrame.depth = acquire(EFormat::D32_Float, false);
        TransientResource gbuffer0MS;
        if (level == 0) {
            mFrame.visibility = acquire(EFormat::R32_UINT, true);
            mFrame.gbuffer1 = acquire(EFormat::R32_UINT, true);
        } else {
            mFrame.visibility = acquire(EFormat::R32_UINT, false, samples);
            gbuffer0MS = acquire(EFormat::RG32_UINT, false, samples);
            mFrame.gbuffer1 = acquire(EFormat::R32_UINT, false, samples);
            mFrame.depthMS = acquire(EFormat::D32_Float, false, samples);
            mFrame.coverage = acquire(EFormat::RG8_UNORM, true);
            mFrame.background = acquire(EFormat::RG11B10_Float, true);
        }
        FastPathTracerInputs inputs;
        inputs.pool = &mPool;
        inputs.scene = mScene;
        inputs.globals = &mGlobals;
        inputs.width = width;
        inputs.height = height;
        inputs.samplesPerPixel = cam.get_spp();
        inputs.msaaLevel = level;
        inputs.visibility = mFrame.visibility.texture();
        inputs.gbuffer0 = level == 0 ? mFrame.gbuffer0.texture() : gbuffer0MS.texture();
        inputs.gbuffer1 = mFrame.gbuffer1.texture();
        inputs.depth = mFrame.depth.texture();
        inputs.coverage = mFrame.coverage.texture();
        inputs.depthMS = mFrame.depthMS.texture();
        inputs.colour = mFrame.colour.texture();
        run([&](CommandBuffer* commands) {
            inputs.commandBuffer = commands;
            mGlobals.upload_global_constants(commands, frame_constants(index));
            mBatch.execute(*mScene, mGlobals, mPool, commands, drawRecords.buffer(), indirection.buffer());
            if (level == 0) {
                mVisibility.execute(*mScene, mGlobals, commands, width, height, drawRecords.buffer(), indirection.buffer(),
                                    inputs.visibility, inputs.gbuffer0, inputs.gbuffer1, inputs.depth);
            } else {
                mVisibility.execute(*mScene, mGlobals, commands, width, height, drawRecords.buffer(), indirection.buffer(),
                                    inputs.visibility, inputs.gbuffer0, inputs.gbuffer1, inputs.depthMS);
                mVisibility.resolve_msaa(commands, width, height, 1u << level, inputs.gbuffer0, inputs.depthMS,
                                         mFrame.gbuffer0.texture(), inputs.coverage);
                cmdb_resolve_render_texture(commands, inputs.depthMS, inputs.depth, EResolveMode::Max);
            }
            if (directOnly) {
                const float4 black = {0.0f, 0.0f, 0.0f, 0.0f};
                cmdb_clear_render_texture(commands, inputs.colour, &black);
            }
            mSky.execute(*mScene, mGlobals, commands, width, height, level == 0 ? inputs.colour : mFrame.background.texture(),
                         inputs.depth);
            if (!directOnly) mFast.execute_indirect(inputs);
            if (cam.get_denoise() && mDenoiser.is_enabled()) denoise(commands, width, height, mFrame.gbuffer0.texture());
            mFast.execute_direct(inputs);
        });
        if (!gbuffer0MS.empty()) mPool.release(gbuffer0MS);
        mPool.release(drawRecords);
        mPool.release(indirection);
    }

    // The reference path tracer mode for scene camera `index`: the trace,
    // the sky into the background, then denoising when the camera asks for
    // it and the denoiser runs.
    void render_reference(uint32_t index) {
        release_frame();
        const gpu::GPUCamera& cam = camera(index);
        mFrame.colour = acquire(EFormat::RG11B10_Float, true);
        mFrame.gbuffer0 = acquire(EFormat::RG32_UINT, true);
        mFrame.depth = acquire(EFormat::D32_Float, false);
        mFrame.coverage = acquire(EFormat::RG8_UNORM, true);
        mFrame.background = acquire(EFormat::RG11B10_Float, true);
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, frame_constants(index));
            mReference.execute(*mScene, mGlobals, mPool, cam.width, cam.height, uint16_t(cam.get_spp()), commands, mFrame.colour.texture(),
                               mFrame.gbuffer0.texture(), mFrame.depth.texture(), mFrame.coverage.texture());
            mSky.execute(*mScene, mGlobals, commands, cam.width, cam.height, mFrame.background.texture(), mFrame.depth.texture());
            if (cam.get_denoise() && mDenoiser.is_enabled()) denoise(commands, cam.width, cam.height, mFrame.gbuffer0.texture());
        });
    }

    // The Forward mode's lit geometry for scene camera `index` (batch, then
    // the forward pass; no sky), read back linear.
    std::vector<float3> render_forward(uint32_t index) {
        const gpu::GPUCamera& cam = camera(index);
        RenderTexture* colour = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "forward colour");
        RenderTexture* depth = target(EFormat::D32_Float, ESampleCount::Count1, false, "forward depth");
        TransientResource drawRecords =
            mPool.acquire_buffer(kBatchDrawRecordBufferBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
        TransientResource indirection = mPool.acquire_buffer(gpu::batch_indirection_bytes(mScene->instances().size()), 4,
                                                             EBufferFlags::None, EBufferUsage::DeviceLocal);
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, frame_constants(index));
            mBatch.execute(*mScene, mGlobals, mPool, commands, drawRecords.buffer(), indirection.buffer());
            mForward.execute(*mScene, mGlobals, commands, cam.width, cam.height, drawRecords.buffer(), indirection.buffer(), colour, depth);
        });
        mPool.release(drawRecords);
        mPool.release(indirection);
        return read_linear(colour);
    }

    // The denoise step: convert, submit and wait, filter, convert back.
    void denoise(CommandBuffer*& commands, uint32_t width, uint32_t height, RenderTexture* gbuffer0) {
        mDenoiser.convert_input({commands, width, height, mFrame.colour.texture(), gbuffer0});
        cmdb_close(commands);
        submit_and_wait(commands);
        mDenoiser.execute({commands, width, height, mFrame.colour.texture(), gbuffer0});
        cmdb_reset(commands);
        mDenoiser.convert_output({commands, width, height, mFrame.colour.texture(), gbuffer0});
    }

    std::vector<float3> read_colour() { return read_linear(mFrame.colour.texture()); }

    BatchPass mBatch{allocator()};
    VGPass mVisibility{allocator()};
    FastPathTracerPass mFast{allocator()};
    ReferencePathTracerPass mReference{allocator()};
    ForwardPass mForward{allocator()};
    SkyPass mSky{allocator()};
    Denoiser mDenoiser{allocator()};
    ModeFrame mFrame;
};

}  // namespace vorn::test
