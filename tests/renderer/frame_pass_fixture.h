#pragma once
// GPU tests of the passes that make the Forward mode's frame (sky, forward,
// post-process): whole scene descriptions loaded into the rendering scene,
// targets of the viewport's size destroyed at tear-down, linear images
// written into and read from B10G11R11 targets, and the SMAA lookup
// textures the build wrote copied into the resources directory.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/colour_packing.h"
#include "tests/renderer/pass_fixture.h"

namespace vorn::test {

class FramePassTest : public PassTest {
protected:
    void TearDown() override {
        for (RenderTexture* texture : mTargets) destroy_render_texture(texture);
        mTargets.clear();
        PassTest::TearDown();
    }

    RenderTexture* target(EFormat format, ESampleCount samples, bool storage, const char* name) {
        const float4 clear = {0.0f, 0.0f, 0.0f, 1.0f};
        RenderTexture* t =
            create_render_texture(mDevice, ETextureType::Texture2D, kViewport, kViewport, 1, 1, samples, storage, format, &clear, name);
        if (t != nullptr) mTargets.push_back(t);
        return t;
    }

    // Loads a whole scene description (lights, environments, cameras).
    void load_description(const SceneAsset& description) {
        SceneInstance* scene = load_scene(write_scene(description, "scene" + std::to_string(mScenesWritten++) + ".json"));
        ASSERT_NE(scene, nullptr) << mLog->dump();
        load(*scene);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }

    // Every texel of a B10G11R11 target from a function of (x, y).
    void fill(RenderTexture* texture, const std::function<float3(uint32_t, uint32_t)>& value) {
        std::vector<uint32_t> words(kViewport * kViewport);
        for (uint32_t y = 0; y < kViewport; ++y)
            for (uint32_t x = 0; x < kViewport; ++x) words[y * kViewport + x] = float3_to_r11g11b10f(value(x, y));
        GraphicsBuffer* staging = make_upload_buffer(words.data(), words.size() * 4);
        run([&](CommandBuffer* commands) { cmdb_copy_buffer_to_texture(commands, staging, 0, texture, 0, 0); });
        destroy_buffer(staging);
    }

    std::vector<float3> read_linear(RenderTexture* texture) {
        std::vector<float3> out;
        for (uint32_t word : read_texture_as<uint32_t>(texture)) out.push_back(r11g11b10f_to_float3(word));
        return out;
    }

    // What a value becomes once stored in a B10G11R11 target.
    static float3 stored(float3 value) { return r11g11b10f_to_float3(float3_to_r11g11b10f(value)); }

    // The SMAA lookup textures as the build wrote them, into the resources
    // directory the asset database starts from.
    void copy_smaa_textures() {
        std::filesystem::create_directories(mDir.file("textures"));
        std::filesystem::copy(std::string(VORN_BUILT_ASSETS_DIR) + "/textures/smaa", mDir.file("textures/smaa"));
    }

    std::vector<RenderTexture*> mTargets;
};

}  // namespace vorn::test
