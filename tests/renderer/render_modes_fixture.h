#pragma once
// The engine started for the render modes' tests, with post-processing made
// neutral (exposure 1, tone mapping off, no noise or vignette) so that what
// "ColorRT" holds is the frame's radiance in sRGB bytes. The tests draw every
// mode and environment maps: on a device that refuses one of them (a smaller
// one, tools/run-device-profile) a test checks that each refusal names what
// the device lacks, and ends there.

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "assets/texture_processor.h"
#include "core/quaternion.h"
#include "gfx/graphics_api.h"
#include "renderer/render_modes.h"
#include "shaders/shared/tone_mapping_shared.h"
#include "tests/assets/image_fixtures.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/renderer/neutral_camera.h"

namespace vorn::test {

// Looking straight down -y: a quarter turn about x.
constexpr float kHalfSqrt2 = 0.70710678f;
inline const quaternion kLookDown = {-kHalfSqrt2, 0.0f, 0.0f, kHalfSqrt2};

// A primitive of a test scene: the engine's 1 x 1 plane facing +y or its
// unit cube, posed, with a diffuse albedo.
struct ScenePart {
    const char* type;  // "plane" or "box"
    float position[3];
    float rotation[4];  // x, y, z, w
    float scale[3];
    float albedo[3];
};

// Parts as a scene file's instances, uuids from 1, each moved by `move`,
// with the given roughness and no metal.
inline std::string parts_json(const ScenePart* parts, size_t count, float roughness, const float (&move)[3] = {0.0f, 0.0f, 0.0f}) {
    std::string json;
    int uuid = 1;
    for (const ScenePart& p : std::span(parts, count)) {
        char text[640];
        std::snprintf(text, sizeof(text),
                      R"(%s{"instance_type": "primitive", "primitive_type": "%s", "uuid": %d, "position": [%.9g, %.9g, %.9g],)"
                      R"( "rotation": [%.9g, %.9g, %.9g, %.9g], "scale": [%g, %g, %g], "material_override": {"albedo_color": [%g, %g, %g],)"
                      R"( "perceptual_roughness": %g, "metalness": 0}})",
                      json.empty() ? "" : ",", p.type, uuid++, double(p.position[0] + move[0]), double(p.position[1] + move[1]),
                      double(p.position[2] + move[2]), double(p.rotation[0]), double(p.rotation[1]), double(p.rotation[2]),
                      double(p.rotation[3]), double(p.scale[0]), double(p.scale[1]), double(p.scale[2]), double(p.albedo[0]),
                      double(p.albedo[1]), double(p.albedo[2]), double(roughness));
        json += text;
    }
    return json;
}

template <size_t N>
std::string parts_json(const ScenePart (&parts)[N], float roughness, const float (&move)[3] = {0.0f, 0.0f, 0.0f}) {
    return parts_json(parts, N, roughness, move);
}

inline uint8_t srgb_byte(float linear) {
    return uint8_t(std::lround(gpu::srgb_encode(std::fmin(std::fmax(linear, 0.0f), 1.0f)) * 255.0f));
}

class RenderModesTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(start(0)) << mLog->dump();
        std::string refused;
        for (ERenderMode m : {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug}) {
            if (const char* refusal = renderer().pipeline().mode_refusal(m)) {
                ASSERT_TRUE(names_what_the_device_lacks(refusal)) << render_mode_name(m) << ": " << refusal;
                refused += std::string(render_mode_name(m)) + ": " + refusal + ". ";
            }
        }
        if (const char* refusal = TextureProcessor::get_instance()->environment_refusal()) {
            ASSERT_TRUE(names_what_the_device_lacks(refusal)) << refusal;
            refused += std::string("environment maps: ") + refusal + ".";
        }
        if (!refused.empty()) GTEST_SKIP() << "the device refuses " << refused;
    }

    void mode(ERenderMode renderMode) { renderer().settings().renderMode = uint32_t(renderMode); }

    // Exposure 1 by the sensor formula (ISO 120 at f/1 for 1 s), tone
    // mapping off, no noise or vignette, the given anti-aliasing; every
    // scene camera and the main camera.
    void neutral(uint32_t antiAliasing = 0) {
        CameraManager& cameras = renderer().rendering_scene().cameras();
        for (int32_t i = -1; i < int32_t(cameras.scene_camera_count()); ++i) {
            gpu::GPUCamera& camera = cameras.edit_camera(i);
            make_unit_exposure(camera);
            camera.toneMapping = antiAliasing << 3 | gpu::kToneMapperOff;
        }
        upload_cameras();
    }

    // Every camera record as edited, up to the GPU.
    void upload_cameras() {
        CommandBuffer* commands = create_command_buffer(device(), ECommandBufferType::Graphics);
        cmdb_reset(commands);
        renderer().rendering_scene().cameras().upload_all(commands);
        cmdb_close(commands);
        submit_and_wait(renderer().queue(), commands);
        destroy_command_buffer(commands);
    }

    // A uniform lat-long environment of the given radiance, width x width / 2
    // texels, as a scene file's entry.
    std::string uniform_environment(float radiance, uint32_t width = 64) {
        const std::vector<float> rgb(width * (width / 2) * 3, radiance);
        const Bytes hdr = encode_hdr(width, width / 2, rgb.data());
        const std::string path = write("uniform" + std::to_string(mScenesWritten) + "_" + std::to_string(width) + ".hdr",
                                       std::string(hdr.begin(), hdr.end()));
        return R"(, "environment_map_array": [{"texture": ")" + path + R"(", "multiplier": 1}])";
    }

    std::vector<Rgba8> render(int32_t camera) {
        EXPECT_EQ(renderer().render_frame(uint32_t(camera)), ERenderResult::Rendered) << mLog->dump();
        return read_color_target();
    }
};

}  // namespace vorn::test
