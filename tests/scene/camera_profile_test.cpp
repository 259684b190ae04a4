#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "scene/camera_profile.h"
#include "scene/json_text.h"
#include "tests/scene/scene_compare.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::expect_same;

class CameraProfile : public test::SceneTest {
protected:
    std::string write(const CameraProfileAsset& profile, bool pretty) {
        String out(system());
        write_camera_profile(profile, out, pretty);
        EXPECT_EQ(out.mChars.size(), out.length() + 1);
        return out.c_str();
    }
};

TEST_F(CameraProfile, Defaults) {
    CameraProfileAsset profile;
    EXPECT_EQ(profile.lens.optical.focalLength, 20.784611f);
    // The default focal length gives the default sensor a 60 degree field of view.
    EXPECT_NEAR(2.0 * std::atan(profile.sensor.sensorHeight / (2.0 * profile.lens.optical.focalLength)), M_PI / 3.0, 1e-6);
    EXPECT_EQ(profile.lens.distortion.k1, 0.0f);
    EXPECT_EQ(profile.lens.distortion.distortionLUT, 0u);
    EXPECT_EQ(profile.lens.vignette.tint, (float3{1, 1, 1}));
    EXPECT_EQ(profile.lens.aperture.apertureFStops, 4.0f);
    EXPECT_EQ(profile.sensor.sensorHeight, 24.0f);
    EXPECT_EQ(profile.sensor.sensorResolutionY, 1440u);
    EXPECT_EQ(profile.sensor.exposure.iso, 32000.0f);
    EXPECT_EQ(profile.sensor.exposure.minISO, 50.0f);
    EXPECT_EQ(profile.sensor.exposure.maxISO, 51200.0f);
    EXPECT_EQ(profile.sensor.exposure.shutterSpeed, 0.041666668f);
    EXPECT_EQ(profile.sensor.noise.baseISO, 100.0f);
    EXPECT_EQ(profile.colorManagement.toneMapper, EToneMapper::Off);
    EXPECT_EQ(profile.colorManagement.lutURI, 0u);
}

struct ReadCase {
    const char* name;
    std::string json;
    bool ok;
    std::string log;
    std::function<void(CameraProfileAsset&)> expected;  // edits a default profile into the expected one
};

TEST_F(CameraProfile, Reading) {
    const std::string lutWarning =
        "[WARNING][CameraProfileAssetParser:] The camera profile specified a LUT as a tonemapper without an URI.\n";
    const ReadCase cases[] = {
        {"empty object", "{}", true, "", nullptr},
        {"focal length only", R"({"lens": {"focal_length": 35}})", true, "",
         [](CameraProfileAsset& p) { p.lens.optical.focalLength = 35; }},
        {"every key",
         R"({"version": 1, "lens": {"focal_length": 50, "distortion": {"k1": 0.1, "k2": -0.05, "k3": 0.01},
             "chromatic_aberration": {"lateral_r_scale": 1.002, "lateral_b_scale": 0.998},
             "vignette": {"strength": 0.5, "k1": 0.2, "k2": 0.1, "tint": [0.8, 1, 1]}, "aperture": {"f_stops": 2.8}},
             "sensor": {"height": 15.6, "resolution_y": 2160, "exposure": {"iso": 800, "min_iso": 100, "max_iso": 12800,
             "shutter_speed": 0.01, "exposure_compensation": -1}, "noise": {"base_iso": 200, "strength": 0.5}},
             "color_management": {"tone_mapper": "aces_1_3", "lut_uri": "ignored.cube"}})",
         true, "",
         [](CameraProfileAsset& p) {
             p.lens.optical.focalLength = 50;
             p.lens.distortion.k1 = 0.1f;
             p.lens.distortion.k2 = -0.05f;
             p.lens.distortion.k3 = 0.01f;
             p.lens.chromaticAberration.lateralRScale = 1.002f;
             p.lens.chromaticAberration.lateralBScale = 0.998f;
             p.lens.vignette.strength = 0.5f;
             p.lens.vignette.k1 = 0.2f;
             p.lens.vignette.k2 = 0.1f;
             p.lens.vignette.tint = {0.8f, 1, 1};
             p.lens.aperture.apertureFStops = 2.8f;
             p.sensor.sensorHeight = 15.6f;
             p.sensor.sensorResolutionY = 2160;
             p.sensor.exposure = {800, 100, 12800, 0.01f, -1};
             p.sensor.noise = {200, 0.5f};
             p.colorManagement.toneMapper = EToneMapper::ACES_1_3;
         }},
        {"integer kinds", R"({"sensor": {"resolution_y": 1080.0}, "lens": {"vignette": {"tint": [1, 0.9]}}})", true, "", nullptr},
        {"resolution taken", R"({"sensor": {"resolution_y": 1080}})", true, "",
         [](CameraProfileAsset& p) { p.sensor.sensorResolutionY = 1080; }},
        {"tint with a bad element", R"({"lens": {"vignette": {"tint": [1, "x", 1]}}})", true,
         "[WARNING][CameraProfileAssetParser:] tint field holds an element of the wrong kind.\n", nullptr},
        {"sections of the wrong kind", R"({"lens": [1], "sensor": 5, "color_management": "lut"})", true, "", nullptr},
        {"nested sections of the wrong kind", R"({"lens": {"distortion": 1, "vignette": [], "focal_length": 10}})", true, "",
         [](CameraProfileAsset& p) { p.lens.optical.focalLength = 10; }},
        {"upper-case tone mapper", R"({"color_management": {"tone_mapper": "LUT", "lut_uri": "a.cube"}})", true, "", nullptr},
        {"tone mapper none", R"({"color_management": {"tone_mapper": "none"}})", true, "", nullptr},
        {"tone mapper not a string", R"({"color_management": {"tone_mapper": 4, "lut_uri": "a.cube"}})", true, "", nullptr},
        {"lut without uri", R"({"color_management": {"tone_mapper": "lut"}})", true, lutWarning, nullptr},
        {"lut with a uri of the wrong kind", R"({"color_management": {"tone_mapper": "lut", "lut_uri": 3}})", true, lutWarning, nullptr},
        {"lut with an empty uri", R"({"color_management": {"tone_mapper": "lut", "lut_uri": ""}})", true, "",
         [](CameraProfileAsset& p) { p.colorManagement.toneMapper = EToneMapper::LUT; }},
        {"lut with a uri", R"({"color_management": {"tone_mapper": "lut", "lut_uri": "luts/Film.cube"}})", true, "",
         [](CameraProfileAsset& p) {
             p.colorManagement.toneMapper = EToneMapper::LUT;
             p.colorManagement.lutURI = id("luts/Film.cube");
         }},
        // A path holding a NUL would be read up to it, another file than the one written.
        {"lut with a uri holding a NUL", R"({"color_management": {"tone_mapper": "lut", "lut_uri": "a.cube\u0000../b.cube"}})",
         true,
         "[WARNING][CameraProfileAssetParser:] The camera profile's lut_uri \"a.cube\\u0000...\" holds a NUL character, so it "
         "names no file; the tone mapper is off.\n",
         nullptr},
        {"reinhard and neutral", R"({"color_management": {"tone_mapper": "neutral"}})", true, "",
         [](CameraProfileAsset& p) { p.colorManagement.toneMapper = EToneMapper::Neutral; }},
        {"version makes no difference", R"({"version": 7, "lens": {"focal_length": 35}})", true, "",
         [](CameraProfileAsset& p) { p.lens.optical.focalLength = 35; }},
        {"byte-order mark", "\xEF\xBB\xBF{\"lens\": {\"focal_length\": 35}}", true, "",
         [](CameraProfileAsset& p) { p.lens.optical.focalLength = 35; }},
        {"empty text", "", false, "[ERROR][CameraProfileAsset] Error while parsing the json data: The document is empty.\n", nullptr},
        {"invalid json", R"({"lens": {"focal_length": 35})", false,
         "[ERROR][CameraProfileAsset] Error while parsing the json data: Missing a comma or '}' after an object member.\n", nullptr},
        {"root not an object", R"([{"lens": {"focal_length": 35}}])", false,
         "[WARNING][CameraProfileAssetParser:] The camera profile document is not a JSON object.\n", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraProfileAsset profile;
        test::CaptureLogger log;
        EXPECT_EQ(camera_profile_from_json(test::FileBytes(c.json), profile), c.ok);
        EXPECT_EQ(log.dump(), c.log);
        CameraProfileAsset expected;
        if (c.expected) c.expected(expected);
        expect_same(profile, expected);
    }
}

TEST_F(CameraProfile, ReadingKeepsWhatTheCallerSet) {
    CameraProfileAsset profile;
    profile.lens.optical.focalLength = 85;
    profile.lens.distortion.distortionLUT = 0xABCD;
    profile.sensor.sensorHeight = 36;
    ASSERT_TRUE(camera_profile_from_json(test::FileBytes(R"({"sensor": {"resolution_y": 720}})"), profile));
    EXPECT_EQ(profile.lens.optical.focalLength, 85.0f);
    EXPECT_EQ(profile.lens.distortion.distortionLUT, 0xABCDu);
    EXPECT_EQ(profile.sensor.sensorHeight, 36.0f);
    EXPECT_EQ(profile.sensor.sensorResolutionY, 720u);
}

TEST_F(CameraProfile, DefaultProfilePretty) {
    EXPECT_EQ(write(CameraProfileAsset{}, true),
              "{\n"
              "    \"version\": 1,\n"
              "    \"lens\": {\n"
              "        \"focal_length\": 20.784610748291017,\n"  // RapidJSON's shortest form

              "        \"distortion\": {\n"
              "            \"k1\": 0.0,\n"
              "            \"k2\": 0.0,\n"
              "            \"k3\": 0.0\n"
              "        },\n"
              "        \"chromatic_aberration\": {\n"
              "            \"lateral_r_scale\": 0.0,\n"
              "            \"lateral_b_scale\": 0.0\n"
              "        },\n"
              "        \"vignette\": {\n"
              "            \"strength\": 0.0,\n"
              "            \"k1\": 0.0,\n"
              "            \"k2\": 0.0,\n"
              "            \"tint\": [\n"
              "                1.0,\n"
              "                1.0,\n"
              "                1.0\n"
              "            ]\n"
              "        },\n"
              "        \"aperture\": {\n"
              "            \"f_stops\": 4.0\n"
              "        }\n"
              "    },\n"
              "    \"sensor\": {\n"
              "        \"height\": 24.0,\n"
              "        \"resolution_y\": 1440,\n"
              "        \"exposure\": {\n"
              "            \"iso\": 32000.0,\n"
              "            \"min_iso\": 50.0,\n"
              "            \"max_iso\": 51200.0,\n"
              "            \"shutter_speed\": 0.0416666679084301,\n"
              "            \"exposure_compensation\": 0.0\n"
              "        },\n"
              "        \"noise\": {\n"
              "            \"base_iso\": 100.0,\n"
              "            \"strength\": 0.0\n"
              "        }\n"
              "    },\n"
              "    \"color_management\": {\n"
              "        \"tone_mapper\": \"none\"\n"
              "    }\n"
              "}");
}

TEST_F(CameraProfile, CompactAndLut) {
    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper::LUT;
    profile.colorManagement.lutURI = id("luts/film.cube");
    const std::string text = write(profile, false);
    EXPECT_TRUE(text.starts_with(R"({"version":1,"lens":{"focal_length":20.784610748291017,"distortion":{"k1":0.0,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("strength":0.0}},"color_management":{"tone_mapper":"lut","lut_uri":"luts/film.cube"}})")) << text;
    profile.colorManagement.lutURI = 0;
    const std::string noUri = write(profile, false);
    EXPECT_TRUE(noUri.ends_with(R"("color_management":{"tone_mapper":"lut","lut_uri":""}})")) << noUri;
}

// An id the string cache does not know is a text interned into a cache since
// shut down: written as "", the file would lose it without a word.
TEST_F(CameraProfile, ALutTextTheStringCacheDoesNotKnowIsRefusedAndNothingIsWritten) {
    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper::LUT;
    profile.colorManagement.lutURI = 0x777;
    test::CaptureLogger log;
    String out(system());
    write_camera_profile(profile, out, true);
    EXPECT_EQ(out.length(), 0u);
    const std::string why = "\"lut_uri\" holds a text the string cache does not know";
    EXPECT_EQ(std::string(json_write_failure()).rfind(why, 0), 0u) << json_write_failure();
    EXPECT_EQ(log.count_containing(why), 1u) << log.dump();
    // Without the LUT tone mapper the field is not written, and nothing is lost.
    profile.colorManagement.toneMapper = EToneMapper::ACES_1_3;
    EXPECT_NE(write(profile, false).find(R"("tone_mapper":)"), std::string::npos);
}

TEST_F(CameraProfile, NonFiniteValuesAreRefusedAndNothingIsWritten) {
    CameraProfileAsset profile;
    profile.lens.optical.focalLength = INFINITY;  // what a field of view of 0 sets
    test::CaptureLogger log;
    String out(system());
    write_camera_profile(profile, out, true);
    EXPECT_EQ(out.length(), 0u);
    EXPECT_EQ(log.count_containing("not finite (NaN or infinity), which JSON cannot represent"), 1u) << log.dump();
}

// A profile the reader refuses for giving no field of view is not written.
TEST_F(CameraProfile, AProfileWithoutAFieldOfViewIsRefusedAndNothingIsWritten) {
    const struct {
        float height, focalLength;
        const char* why;  // null: written
    } cases[] = {
        {24, 0, "the sensor height 24 and focal length 0 give no field of view"},
        {24, 1e-45f, "the sensor height 24 and focal length 1.4013e-45 give no field of view"},
        {0, 35, "the sensor height 0 and focal length 35 give no field of view"},
        {1e-30f, 1e-30f, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focalLength);
        CameraProfileAsset profile;
        profile.sensor.sensorHeight = c.height;
        profile.lens.optical.focalLength = c.focalLength;
        test::CaptureLogger log;
        String out(system());
        write_camera_profile(profile, out, true);
        if (c.why != nullptr) {
            EXPECT_EQ(out.length(), 0u);
            EXPECT_STREQ(json_write_failure(), c.why);
            EXPECT_EQ(log.count_containing(c.why), 1u) << log.dump();
        } else {
            ASSERT_NE(out.length(), 0u) << json_write_failure();
            CameraProfileAsset back;
            EXPECT_TRUE(camera_profile_from_json(test::FileBytes(out.c_str()), back));
            EXPECT_EQ(back.lens.optical.focalLength, c.focalLength);
        }
    }
}

TEST_F(CameraProfile, RoundTrip) {
    CameraProfileAsset profile;
    profile.lens.optical.focalLength = 35.5f;
    profile.lens.distortion = {-0.12f, 0.03f, -0.001f, 0};
    profile.lens.chromaticAberration = {1.001f, 0.999f};
    profile.lens.vignette = {0.4f, 0.3f, 0.2f, {0.9f, 1, 1}};
    profile.lens.aperture.apertureFStops = 1.4f;
    profile.sensor.sensorHeight = 13.2f;
    profile.sensor.sensorResolutionY = 3648;
    profile.sensor.exposure = {400, 64, 25600, 1.0f / 60.0f, 0.7f};
    profile.sensor.noise = {64, 1.5f};
    profile.colorManagement.toneMapper = EToneMapper::LUT;
    profile.colorManagement.lutURI = id("luts/warm.smcube");
    for (bool pretty : {true, false}) {
        CameraProfileAsset back;
        ASSERT_TRUE(camera_profile_from_json(test::FileBytes(write(profile, pretty)), back));
        expect_same(back, profile);
    }
    CameraProfileAsset defaults, back;
    back.lens.optical.focalLength = 1;
    ASSERT_TRUE(camera_profile_from_json(test::FileBytes(write(defaults, true)), back));
    expect_same(back, defaults);
}

TEST_F(CameraProfile, ToneMapperStrings) {
    EXPECT_STREQ(tone_map_type_to_string(EToneMapper::Off), "none");
    EXPECT_STREQ(tone_map_type_to_string(EToneMapper::ACES_1_3), "aces_1_3");
    EXPECT_EQ(tone_map_type_from_string(8, "reinhard"), EToneMapper::Reinhard);
    EXPECT_EQ(tone_map_type_from_string(3, "lutx"), EToneMapper::LUT);  // the length decides
    EXPECT_EQ(tone_map_type_from_string(4, "none"), EToneMapper::Off);
    EXPECT_EQ(tone_map_type_from_string(0, nullptr), EToneMapper::Off);

    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper(9);
    test::CaptureLogger log;
    const std::string text = write(profile, false);
    EXPECT_EQ(log.dump(), "[ERROR][VORN][ASSERT_FAILURE] tone_map_type_to_string: Unkown tone mapper type 9\n");
    EXPECT_NE(text.find(R"("color_management":{"tone_mapper":"unknown"}})"), std::string::npos);
    CameraProfileAsset back;
    back.colorManagement.toneMapper = EToneMapper::Neutral;
    ASSERT_TRUE(camera_profile_from_json(test::FileBytes(text), back));
    EXPECT_EQ(back.colorManagement.toneMapper, EToneMapper::Off);
}

}  // namespace
}  // namespace vorn
