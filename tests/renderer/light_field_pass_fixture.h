#pragma once
// GPU tests of the splat, light-field trace and composite passes: the pass
// test set-up (pass_fixture.h) with the three passes started, the frame's
// images of the render modes' common tail at the test viewport (the
// RGBA16F light-field image, D32 depth, the B10G11R11 colour), scenes of
// Gaussian-splat and sparse-grid light fields written as real files, and
// the tail itself in the render pipeline's order.

#include <cmath>
#include <string>
#include <vector>

#include "assets/light_field.h"
#include "core/half.h"
#include "renderer/gaussian_splatting_pass.h"
#include "renderer/light_field_composite_pass.h"
#include "renderer/vlf_trace_pass.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/renderer/pass_fixture.h"

namespace vorn::test {

// A splat as the PLY files store it, placed by its engine position: the PLY
// reader turns the file's (x, y, z) into the engine's (y, z, x).
inline PlySplat ply_splat_at(float3 position, float3 scale, float opacity, float3 dc = {}) {
    PlySplat splat;
    splat.position = {position.z, position.x, position.y};
    // The file's scale axes follow its position axes.
    splat.logScale = {std::log(scale.z), std::log(scale.x), std::log(scale.y)};
    splat.opacity = std::log(opacity / (1.0f - opacity));
    splat.dc = dc;
    return splat;
}

// The depth buffer's value for a view depth d in front of a camera record.
inline float depth_of(const gpu::GPUCamera& camera, float d) {
    return (-d * camera.projection[2].z + camera.projection[3].z) / (-d * camera.projection[2].w);
}

struct Rgba16 {
    uint16_t bits[4];
    float channel(uint32_t c) const { return half_to_float(bits[c]); }
    float4 value() const { return {channel(0), channel(1), channel(2), channel(3)}; }
};

class LightFieldPassTest : public PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        mSplatting.init(mDevice, EFormat::RGBA16_Float, EFormat::D32_Float);
        mTrace.init(mDevice);
        mComposite.init(mDevice);
        const float4 clear = {};
        mLightField = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, true,
                                            EFormat::RGBA16_Float, &clear, "light field");
        mDepth = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, false,
                                       EFormat::D32_Float, &clear, "depth");
        mColor = create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, ESampleCount::Count1, true,
                                       EFormat::RG11B10_Float, &clear, "colour");
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    void TearDown() override {
        mSplatting.shutdown();
        mTrace.shutdown();
        mComposite.shutdown();
        for (RenderTexture* texture : {mLightField, mDepth, mColor})
            if (texture != nullptr) destroy_render_texture(texture);
        PassTest::TearDown();
    }

    std::string write_ply(const std::string& name, const std::vector<PlySplat>& splats) {
        mDir.write(name, ply_bytes("binary_little_endian", {ply_splat_element(splats, first_indices(45))}));
        return name;
    }
    std::string write_grid(const std::string& name, const SparseGrid& grid) {
        Vector<uint8_t> bytes(allocator());
        EXPECT_TRUE(append_light_field(bytes, grid));
        mDir.write(name, std::string(bytes.begin(), bytes.end()));
        return name;
    }
    LightFieldAsset light_field(ELightFieldType type, const std::string& file) {
        LightFieldAsset lightField;
        lightField.type = type;
        lightField.uri = intern(file.c_str());
        return lightField;
    }
    // Loads a scene of these light fields (and instances) with one camera.
    void load_light_fields(const std::vector<LightFieldAsset>& lightFields, const CameraAsset& camera,
                           const std::vector<InstanceAsset>& instances = {}) {
        SceneAsset description(allocator());
        description.version = 1;
        for (const LightFieldAsset& lightField : lightFields) description.lightFieldArray.push_back(lightField);
        for (const InstanceAsset& instance : instances) description.instanceArray.push_back(instance);
        description.cameraArray.push_back(camera);
        SceneInstance* scene = load_scene(write_scene(description, "scene" + std::to_string(mScenesWritten++) + ".json"));
        ASSERT_NE(scene, nullptr) << mLog->dump();
        load(*scene);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }

    void clear_depth(float depth) {
        run([&](CommandBuffer* commands) { cmdb_clear_render_texture_depth(commands, mDepth, depth); });
    }
    // The splats of camera slot 0 into the light-field image.
    bool draw_splats(uint32_t width, uint32_t height) {
        bool drawn = false;
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, constants(0));
            drawn = mSplatting.execute(*mScene, mGlobals, mPool, commands, width, height, mLightField, mDepth);
        });
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        return drawn;
    }
    // The render modes' common tail for camera slot 0, in the render
    // pipeline's order: the light-field image cleared, the splats, the trace
    // only when no splat drew, the composite. Reports what ran.
    struct Tail {
        bool splatsDrew = false;
        bool traced = false;
    };
    Tail common_tail(uint32_t width, uint32_t height, RenderTexture* coverage = nullptr, RenderTexture* background = nullptr) {
        Tail tail;
        run([&](CommandBuffer* commands) {
            mGlobals.upload_global_constants(commands, constants(0));
            const float4 transparent = {};
            cmdb_clear_render_texture(commands, mLightField, &transparent);
            tail.splatsDrew = mSplatting.execute(*mScene, mGlobals, mPool, commands, width, height, mLightField, mDepth);
            if (!tail.splatsDrew) tail.traced = mTrace.execute(*mScene, mGlobals, width, height, commands, mLightField, mDepth);
            mComposite.execute(width, height, tail.splatsDrew || tail.traced, commands, mColor, mLightField, coverage, background);
        });
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        return tail;
    }
    std::vector<Rgba16> light_field_image() { return read_texture_as<Rgba16>(mLightField); }
    static float4 at(const std::vector<Rgba16>& image, uint32_t x, uint32_t y) { return image[y * kViewport + x].value(); }

    GaussianSplattingPass mSplatting{allocator()};
    VLFTracePass mTrace{allocator()};
    LightFieldCompositePass mComposite{allocator()};
    RenderTexture* mLightField = nullptr;
    RenderTexture* mDepth = nullptr;
    RenderTexture* mColor = nullptr;
};

}  // namespace vorn::test
