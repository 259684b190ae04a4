// Scene and camera-profile files are outside input: whatever bytes arrive, the
// readers must neither crash, nor leak, nor leave scratch memory behind. These
// tests throw malformed, truncated, mistyped and randomly mutated files at
// them (the sanitizer build runs them under ASan and UBSan).

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scene/camera_profile.h"
#include "scene/json_text.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "tests/scene/full_scene_json.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

using test::kFullScene;

const char* const kFullProfile = R"({"version": 1, "lens": {"focal_length": 35, "distortion": {"k1": 0.1, "k2": 0, "k3": 0},
  "chromatic_aberration": {"lateral_r_scale": 1, "lateral_b_scale": 1}, "vignette": {"strength": 1, "k1": 0, "k2": 0,
  "tint": [1, 1, 1]}, "aperture": {"f_stops": 2}}, "sensor": {"height": 24, "resolution_y": 1080, "exposure": {"iso": 100,
  "min_iso": 50, "max_iso": 800, "shutter_speed": 0.01, "exposure_compensation": 0}, "noise": {"base_iso": 100,
  "strength": 1}}, "color_management": {"tone_mapper": "lut", "lut_uri": "film.cube"}})";

// Every JSON kind, as a value to put where the format expects something else.
const char* const kKinds[] = {"null", "true", "false", "0", "-1", "1.5", "4294967296", "1e300", "-1e300", "NaN", "-Infinity", "Infinity",
                              "\"\"", "\"x\"", "\"unknown\"", "[]", "{}", "[1]", "[1, \"a\", 3]", "[null, 2, 3, 4]",
                              "[[], {}, 1]", "[{}]", "[[1, 2, 3]]", "{\"a\": []}"};

class HostileInput : public test::SceneTest {
protected:
    // Reads the text as a scene (into an empty and into a filled scene) and as
    // a camera profile. Nothing it reads may trip an internal check, and every
    // read must give its scratch memory back.
    void read_everything(const std::string& text) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        test::CaptureLogger log;
        test::FileBytes bytes(text);
        {
            SceneAsset scene(system());
            scene_from_json(bytes, scene);
        }
        {
            SceneAsset scene(system());
            scene.instanceArray.resize(2);
            scene.animationArray.resize(3);
            scene.animationArray[1].frameArray.resize(4);
            scene.lightFieldArray.resize(5);
            scene_from_json(bytes, scene);
            PodArray<char> out(system());
            write_scene(scene, out, false);
            // Whatever was read can be written and read again: the reader
            // refuses a number past a float's range, which would read as an
            // infinity JSON cannot hold, and a light without a direction.
            EXPECT_NE(out.size(), 0u) << text << ": " << json_write_failure();
            SceneAsset again(system());
            EXPECT_TRUE(scene_from_json(test::FileBytes(as_string(out)), again)) << text;
        }
        CameraProfileAsset profile;
        camera_profile_from_json(bytes, profile);
        EXPECT_EQ(log.assertion_count(), 0u) << text << "\n" << log.dump();
        EXPECT_EQ(linear_offset(*linear), 0u) << text;
        ++mReads;
    }

    uint32_t mReads = 0;
};

TEST_F(HostileInput, ValidFilesReadCleanly) {
    test::CaptureLogger log;
    SceneAsset scene(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes(kFullScene), scene));
    EXPECT_EQ(scene.instanceArray.size(), 4u);
    EXPECT_EQ(scene.lightArray.size(), 4u);
    CameraProfileAsset profile;
    ASSERT_TRUE(camera_profile_from_json(test::FileBytes(kFullProfile), profile));
    EXPECT_EQ(log.dump(), "");
}

// NaN and Infinity are no JSON: both readers refuse a file holding them, as
// they refuse any other invalid value, and leave what they read into alone.
TEST_F(HostileInput, NonFiniteTokensAreRefusedByBothReaders) {
    struct Case {
        std::string text;
        bool scene;  // else a camera profile
    } cases[] = {
        {R"({"version": 1, "instance_array": [{"instance_type": "primitive", "primitive_type": "plane", "scale": [NaN, 1, 1]}]})", true},
        {R"({"version": 1, "camera_array": [{"far_plane": Infinity}]})", true},
        {R"({"version": 1, "light_array": [{"type": "point", "intensity": -Infinity}]})", true},
        {R"({"version": 1, "camera_array": [{"position": [0, NaN, 0]}]})", true},
        {R"({"lens": {"focal_length": Infinity}})", false},
        {R"({"sensor": {"exposure": {"iso": NaN}}})", false},
        {R"({"lens": {"vignette": {"tint": [1, -Infinity, 1]}}})", false},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        if (c.scene) {
            SceneAsset scene(system());
            EXPECT_FALSE(scene_from_json(test::FileBytes(c.text), scene)) << c.text;
            EXPECT_EQ(scene.cameraArray.size() + scene.instanceArray.size() + scene.lightArray.size(), 0u) << c.text;
        } else {
            CameraProfileAsset profile;
            EXPECT_FALSE(camera_profile_from_json(test::FileBytes(c.text), profile)) << c.text;
            EXPECT_EQ(profile.lens.optical.focalLength, CameraProfileAsset().lens.optical.focalLength);
        }
        EXPECT_EQ(log.count("Error while parsing the json data: Invalid value."), 1u) << c.text << log.dump();
    }
}

// A number JSON holds but a float does not (1e39) would read as an infinity:
// both readers refuse such a file as they refuse NaN, whatever field holds
// it, and take every number a float does hold, its largest and its
// smallest included.
TEST_F(HostileInput, NumbersPastAFloatsRangeAreRefusedByBothReaders) {
    struct Case {
        std::string text;
        bool scene;    // else a camera profile
        bool refused;
    } cases[] = {
        {R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "box", "position": [1e39, 0, 0]}]})", true, true},
        {R"({"camera_array": [{"far_plane": -1e39}]})", true, true},
        {R"({"light_array": [{"type": "point", "intensity": 1e39}]})", true, true},
        {R"({"environment_map_array": [{"multiplier": 1e39}]})", true, true},
        {R"({"animation_array": [{"frame_array": [{"time_stamp": 3.5e38}]}]})", true, true},
        {R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "box",
             "material_override": {"emission": [0, 1e300, 0]}}]})", true, true},
        {R"({"lens": {"focal_length": 1e39}})", false, true},
        {R"({"sensor": {"height": 1e39}})", false, true},
        {R"({"sensor": {"exposure": {"iso": 1e39}}})", false, true},
        {R"({"lens": {"vignette": {"tint": [1, -1e39, 1]}}})", false, true},
        // Past every field, too: the file holds no such number anywhere.
        {R"({"unknown": 1e39})", false, true},
        // The largest float as floats print it, and the least one above 0.
        {R"({"camera_array": [{"far_plane": 3.4028235e38, "position": [1e-45, -1.4e-45, 0]}]})", true, false},
        {R"({"sensor": {"height": 3.4028235e38, "exposure": {"iso": -3.4028235e38}}})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::CaptureLogger log;
        if (c.scene) {
            SceneAsset scene(system());
            EXPECT_EQ(scene_from_json(test::FileBytes(c.text), scene), !c.refused);
            if (c.refused) {
                EXPECT_EQ(scene.cameraArray.size() + scene.instanceArray.size() + scene.lightArray.size(), 0u);
            } else {
                ASSERT_EQ(scene.cameraArray.size(), 1u);
                EXPECT_EQ(scene.cameraArray[0].farPlane, std::numeric_limits<float>::max());
                EXPECT_EQ(scene.cameraArray[0].position.x, std::numeric_limits<float>::denorm_min());
            }
        } else {
            CameraProfileAsset profile;
            EXPECT_EQ(camera_profile_from_json(test::FileBytes(c.text), profile), !c.refused);
            if (c.refused) {
                EXPECT_EQ(profile.lens.optical.focalLength, CameraProfileAsset().lens.optical.focalLength);
            }
        }
        EXPECT_EQ(log.count("Error while parsing the json data: Number too big to be stored in float."), c.refused ? 1u : 0u)
            << log.dump();
    }
}

// Values in float range that leave a record showing nothing: a camera profile
// whose sensor height and focal length give no field of view (a focal length
// of 0, or of 1e-45, which no division by it survives) is refused whole; a
// directional or spot light whose direction has no length (in floats, as the
// renderer normalises it) is left out.
TEST_F(HostileInput, RecordsThatWouldShowNothingAreRefused) {
    const struct {
        const char* text;
        const char* values;  // as the message gives them, or null when the profile reads
    } profiles[] = {
        {R"({"lens": {"focal_length": 0}})", "the sensor height 24 and focal length 0"},
        {R"({"lens": {"focal_length": 1e-45}})", "the sensor height 24 and focal length 1.4013e-45"},
        {R"({"sensor": {"height": 0}})", "the sensor height 0 and focal length 20.7846"},
        {R"({"lens": {"focal_length": 0}, "sensor": {"height": 0}})", "the sensor height 0 and focal length 0"},
        {R"({"lens": {"focal_length": 3e38}, "sensor": {"height": 1e-38}})", "the sensor height 1e-38 and focal length 3e+38"},
        {R"({"lens": {"focal_length": 1e-30}, "sensor": {"height": 1e-30}})", nullptr},
        {R"({"lens": {"focal_length": -35}})", nullptr},
    };
    for (const auto& c : profiles) {
        SCOPED_TRACE(c.text);
        test::CaptureLogger log;
        CameraProfileAsset profile;
        profile.sensor.exposure.iso = 77;
        EXPECT_EQ(camera_profile_from_json(test::FileBytes(c.text), profile), c.values == nullptr);
        if (c.values != nullptr) {
            EXPECT_EQ(log.count(std::string("The camera profile is refused: ") + c.values + " give no field of view."), 1u)
                << log.dump();
            EXPECT_EQ(profile.lens.optical.focalLength, CameraProfileAsset().lens.optical.focalLength);
            EXPECT_EQ(profile.sensor.sensorHeight, CameraProfileAsset().sensor.sensorHeight);
        } else {
            EXPECT_EQ(log.dump(), "");
        }
        EXPECT_EQ(profile.sensor.exposure.iso, 77.0f);
    }

    const struct {
        const char* light;
        const char* direction;  // as the warning gives it, or null when the light is kept
    } lights[] = {
        {R"({"type": "directional", "direction": [0, 0, 0]})", "(0, 0, 0)"},
        {R"({"type": "spot", "direction": [0, -1e-30, 0]})", "(0, -1e-30, 0)"},
        {R"({"type": "spot"})", "(0, 0, 0)"},
        {R"({"type": "directional", "direction": [1e20, 1e20, 0]})", "(1e+20, 1e+20, 0)"},
        {R"({"type": "directional", "direction": [0, -1e-20, 0]})", nullptr},
        {R"({"type": "directional"})", nullptr},
        {R"({"type": "point"})", nullptr},
    };
    for (const auto& c : lights) {
        SCOPED_TRACE(c.light);
        test::CaptureLogger log;
        SceneAsset scene(system());
        const std::string text = std::string(R"({"light_array": [{"type": "point", "uuid": 1}, )") + c.light +
                                 R"(, {"type": "point", "uuid": 3}]})";
        EXPECT_TRUE(scene_from_json(test::FileBytes(text), scene));
        ASSERT_EQ(scene.lightArray.size(), c.direction != nullptr ? 2u : 3u);
        EXPECT_EQ(scene.lightArray[scene.lightArray.size() - 1].uuid, 3u);
        EXPECT_EQ(log.count(std::string("light_array entry 1 has a direction of no length ") + (c.direction ? c.direction : "") +
                            "; the light is left out."),
                  c.direction != nullptr ? 1u : 0u)
            << log.dump();
    }
}

TEST_F(HostileInput, MalformedCorpus) {
    const std::string corpus[] = {
        "", "{", "}", "[", "]", "[]", "\"x\"", "null", "true", "1", "-0", "NaN", "{\"version\"}", "{\"version\":}",
        "{\"version\": 1", "{\"version\": 1}}", "{\"version\": 1} trailing", "{\"instance_array\": [}", "{\"a\": \"\\u\"}",
        "{\"a\": \"\\ud800\"}", "{\"a\": \"\\udc00\\ud800\"}", "{\"a\": \"\xff\xfe\xc3\"}", "{\"a\": 1e99999}",
        "{\"a\": -}", "{\"a\": 01}", "{\"a\": .5}", "{\"a\": 1.}", "{\"a\": tru}", "{'a': 1}", "{\"a\": 1,}", "[1,]",
        "\xEF\xBB", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF{}", std::string("{\"version\": 1}\0garbage", 23),
        std::string("{\"asset_root_path\": \"a\0b\"}", 27), std::string("{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\\u0000b\"}]}"),
        "{\"instance_array\": [" + std::string(50000, '[') + "]}", std::string(100000, '{'), std::string(100000, '['),
        "{\"instance_array\": [" + std::string(20000, '{') + "]}",
        "{\"light_array\": [" + std::string(3000, ' ') + "{\"type\": \"point\"}" + std::string(3000, ',') + "]}",
        "{\"name\": \"" + std::string(100000, 'n') + "\"}",
    };
    for (const std::string& text : corpus) read_everything(text);
}

TEST_F(HostileInput, EveryKindInEveryPlace) {
    const std::vector<std::string> patterns = {
        "@",
        "{\"version\": @}",
        "{\"asset_root_path\": @}",
        "{\"instance_array\": @, \"camera_array\": @, \"light_array\": @}",
        "{\"environment_map_array\": @, \"animation_array\": @, \"light_field_array\": @}",
        "{\"instance_array\": [@]}",
        "{\"instance_array\": [{\"instance_type\": @, \"uri\": \"a.obj\"}]}",
        "{\"instance_array\": [{\"instance_type\": \"primitive\", \"primitive_type\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"dynamic_mesh\", \"num_vertices\": @, \"num_triangles\": @, \"dynamic_connectivity\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"uuid\": @, \"name\": @, \"position\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"rotation\": @, \"scale\": @, \"smooth\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"convert_axis\": @, \"material_override\": @}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"material_override\": {\"opacity_type\": @, \"cutoff\": @, \"double_sided\": @}}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"material_override\": {\"normal_mode\": @, \"albedo_color\": @, \"opacity\": @}}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"material_override\": {\"emission\": @, \"perceptual_roughness\": @, \"metalness\": @}}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"material_override\": {\"cutoff_value\": @, \"anisotropy\": @, \"uv_scale\": @}}]}",
        "{\"instance_array\": [{\"instance_type\": \"mesh\", \"uri\": \"a\", \"material_override\": {\"albedo_texture\": @, \"normal_texture\": @, \"arm_texture\": @, \"emission_texture\": @, \"sampler\": @}}]}",
        "{\"camera_array\": [@]}",
        "{\"camera_array\": [{\"uuid\": @, \"position\": @, \"rotation\": @, \"near_plane\": @, \"far_plane\": @}]}",
        "{\"camera_array\": [{\"resolution\": @, \"spp\": @, \"denoise\": @, \"anti_aliasing\": @, \"camera_profile\": @}]}",
        "{\"light_array\": [@]}",
        "{\"light_array\": [{\"type\": @, \"position\": [0, 0, 0]}]}",
        "{\"light_array\": [{\"type\": \"spot\", \"position\": @, \"direction\": @, \"range\": @, \"inner_cone_angle\": @, \"outer_cone_angle\": @}]}",
        "{\"light_array\": [{\"type\": \"area\", \"position\": @, \"rotation\": @, \"range\": @}, {\"type\": \"directional\", \"direction\": @}]}",
        "{\"light_array\": [{\"type\": \"point\", \"uuid\": @, \"color\": @, \"intensity\": @, \"shadow\": @, \"unit\": @}]}",
        "{\"environment_map_array\": [@]}",
        "{\"environment_map_array\": [{\"uuid\": @, \"rotation\": @, \"multiplier\": @, \"tint\": @, \"parallax\": @}]}",
        "{\"environment_map_array\": [{\"parallax\": \"box\", \"parallax_box_extent\": @, \"parallax_box_capture_position\": @, \"parallax_box_world_position\": @}]}",
        "{\"environment_map_array\": [{\"texture\": @, \"layout\": @}]}",
        "{\"animation_array\": [@]}",
        "{\"animation_array\": [{\"uuid\": @, \"target_uuid\": @, \"type\": @, \"frame_array\": @}]}",
        "{\"animation_array\": [{\"frame_array\": [@]}]}",
        "{\"animation_array\": [{\"frame_array\": [{\"time_stamp\": @, \"position\": @, \"rotation\": @}]}]}",
        "{\"light_field_array\": [@]}",
        "{\"light_field_array\": [{\"uuid\": @, \"type\": @, \"position\": @, \"rotation\": @, \"scale\": @, \"tint\": @, \"uri\": @}]}",
        "{\"lens\": @, \"sensor\": @, \"color_management\": @}",
        "{\"lens\": {\"focal_length\": @, \"distortion\": @, \"chromatic_aberration\": @, \"vignette\": @, \"aperture\": @}}",
        "{\"lens\": {\"distortion\": {\"k1\": @}, \"vignette\": {\"strength\": @, \"tint\": @}, \"aperture\": {\"f_stops\": @}}}",
        "{\"sensor\": {\"height\": @, \"resolution_y\": @, \"exposure\": @, \"noise\": @}}",
        "{\"sensor\": {\"exposure\": {\"iso\": @, \"shutter_speed\": @}, \"noise\": {\"base_iso\": @}}}",
        "{\"color_management\": {\"tone_mapper\": @, \"lut_uri\": @}}",
        "{\"color_management\": {\"tone_mapper\": \"lut\", \"lut_uri\": @}}",
    };
    for (const std::string& pattern : patterns) {
        // Every "@" of a pattern takes the same kind.
        for (const char* kind : kKinds) {
            std::string text = pattern;
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + std::strlen(kind)))
                text.replace(at, 1, kind);
            read_everything(text);
        }
    }
    EXPECT_EQ(mReads, patterns.size() * std::size(kKinds));
}

TEST_F(HostileInput, EveryTruncation) {
    for (const std::string& full : {std::string(kFullScene), std::string(kFullProfile)})
        for (size_t length = 0; length < full.size(); length += 3) read_everything(full.substr(0, length));
}

TEST_F(HostileInput, RandomMutations) {
    std::mt19937 random(20240611u);
    const std::string alphabet = "{}[]:,\"\\ 0123456789.-+eE truefalsnNaIfiy";
    const std::string sources[] = {kFullScene, kFullProfile};
    for (int round = 0; round < 1500; ++round) {
        std::string text = sources[round % 2];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 5) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text[at] = char(random() & 0xFF); break;
                case 2: text.erase(at, 1 + random() % 8); break;
                case 3: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                default: {
                    const size_t from = random() % text.size();
                    text.insert(at, text.substr(from, 1 + random() % 40));
                    break;
                }
            }
        }
        read_everything(text);
    }
}

TEST_F(HostileInput, RefusedAllocationsNeverCorruptTheScene) {
    for (int failures : {1, 2, 3, 5, 8, 1000}) {
        SCOPED_TRACE(failures);
        test::CountingAllocator counting;
        {
            SceneAsset scene(&counting);
            scene.lightArray.resize(1);
            scene.lightArray[0].uuid = 99;
            counting.failNext = failures;
            test::CaptureLogger log;
            EXPECT_TRUE(scene_from_json(test::FileBytes(kFullScene), scene));
            EXPECT_GT(log.count("Vector: storage allocation failed."), 0u);
            ASSERT_GE(scene.lightArray.size(), 1u);
            EXPECT_EQ(scene.lightArray[0].uuid, 99u);  // never overwritten
            for (const AnimationAsset& track : scene.animationArray) EXPECT_LE(track.frameArray.size(), 1u);

            counting.failNext = 1000;
            PodArray<char> out(&counting);
            out.resize(0);
            write_scene(scene, out, false);
            EXPECT_EQ(out.size(), 0u);
            EXPECT_EQ(log.count("json_write_text: the output could not hold the text."), 1u);
            counting.failNext = 0;
        }
        EXPECT_EQ(counting.live_count(), 0u);
        EXPECT_EQ(counting.foreignFrees, 0u);
    }
}

TEST_F(HostileInput, DocumentsPastTheScratchFailOnlyWhenMemoryIsRefused) {
    std::string big = "{\"instance_array\": [";
    for (int i = 0; i < 4000; ++i) big += std::string(i ? "," : "") + R"({"instance_type": "mesh", "uri": "meshes/part.obj"})";
    big += "]}";
    LinearAllocator small(system(), 128 * 1024);
    test::CountingAllocator refusing;
    refusing.byteLimit = 0;
    test::CaptureLogger log;
    {
        LinearAllocatorScope scope(&small);
        SceneAsset scene(system());
        EXPECT_FALSE(parse_scene(test::FileBytes(big), scene, small, &refusing));
        EXPECT_EQ(scene.instanceArray.size(), 0u);
        CameraProfileAsset profile;
        EXPECT_FALSE(parse_camera_profile(test::FileBytes(big), profile, small, &refusing));
    }
    EXPECT_EQ(log.dump(), "[ERROR][SceneAsset] Error while parsing the json data: The document is too large for the scratch memory.\n"
                          "[ERROR][CameraProfileAsset] Error while parsing the json data: The document is too large for the scratch memory.\n");
    // With the process allocator behind it, the small scratch reads it whole.
    {
        LinearAllocatorScope scope(&small);
        SceneAsset scene(system());
        EXPECT_TRUE(parse_scene(test::FileBytes(big), scene, small));
        EXPECT_EQ(scene.instanceArray.size(), 4000u);
    }
    EXPECT_EQ(refusing.live_count(), 0u);
}

}  // namespace
}  // namespace vorn
