/*
 * Tests write_scene, which turns a SceneAsset into a null-terminated char buffer holding compact
 * JSON or JSON indented by four spaces. The fixture's write() runs the writer and checks the
 * terminator before the output is compared. Tests compare whole documents for the default scene
 * and for one record of each kind. Others pick fragments out with contains() and read some outputs
 * back through scene_from_json to see what survives. The failure tests cover non-finite floats,
 * lights whose direction has no length and texts the string cache does not know: each must leave
 * the buffer empty and report once, through json_write_failure and the captured log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "scene/json_text.h"
#include "scene/scene_enum_strings.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class SceneWriter : public test::SceneTest {
protected:
    // Writes into a fresh PodArray and returns it as a std::string. The two checks require exactly
    // one '\0', as the last byte, so the size is the text length plus one: "{}" would give a size
    // of 3.
    std::string write(const SceneAsset& scene, bool pretty) {
        PodArray<char> out(system());
        write_scene(scene, out, pretty);
        EXPECT_EQ(out.size(), as_string(out).size() + 1);
        EXPECT_EQ(out[out.size() - 1], '\0');
        return as_string(out);
    }
};

TEST_F(SceneWriter, DefaultSceneCompact) {
    SceneAsset scene(system());
    // A default SceneAsset still writes version 1, an empty asset_root_path and all six arrays,
    // empty and in this fixed order. Compact mode puts no space anywhere.
    EXPECT_EQ(write(scene, false),
              R"({"version":1,"asset_root_path":"","instance_array":[],"camera_array":[],"light_array":[],)"
              R"("environment_map_array":[],"animation_array":[],"light_field_array":[]})");
}

TEST_F(SceneWriter, DefaultScenePretty) {
    SceneAsset scene(system());
    // Pretty mode gives each key its own line, indented four spaces, with a space after the colon.
    // Empty arrays stay as [] on one line, and no newline follows the closing brace.
    EXPECT_EQ(write(scene, true),
              "{\n"
              "    \"version\": 1,\n"
              "    \"asset_root_path\": \"\",\n"
              "    \"instance_array\": [],\n"
              "    \"camera_array\": [],\n"
              "    \"light_array\": [],\n"
              "    \"environment_map_array\": [],\n"
              "    \"animation_array\": [],\n"
              "    \"light_field_array\": []\n"
              "}");
}

TEST_F(SceneWriter, EveryRecordKindInKeyOrder) {
    SceneAsset scene(system());
    scene.rootFolder = id("assets");

    InstanceAsset& instance = scene.instanceArray.push_default();
    instance.uuid = 1;
    instance.name = id("box");
    instance.position = {1, 2, 3};
    instance.convertAxis = true;
    instance.enabled = false;  // never written
    instance.type = EInstanceType::Primitive;
    instance.primitive().type = EPrimitiveType::Box;
    instance.matOverride.opacity = EMaterialOpacity::Transparent;
    instance.matOverride.albedoColor = {0.5f, 0.5f, 0.5f, 0.25f};
    instance.matOverride.sampler = id("linear_clamp_sampler");
    instance.matOverride.features = EMaterialFeatures::Anisotropy;
    // Under material_override only members whose bit is set in properties appear. The RGBA albedo
    // is split into a three-component albedo_color plus a separate "opacity" taken from its alpha
    // (0.25). Features is flagged, yet the expected text has no key for it.
    instance.matOverride.properties = EMaterialProperty::Opacity | EMaterialProperty::AlbedoColor |
                                      EMaterialProperty::Sampler | EMaterialProperty::Features;

    CameraAsset& camera = scene.cameraArray.push_default();
    camera.antiAliasing = EAntiAliasing::MSAA4x;
    camera.cameraProfileURI = id("wide.json");

    LightAsset& light = scene.lightArray.push_default();
    light.uuid = 2;
    light.unit = ELightUnit::Candela;
    light.type = ELightType::Spot;
    light.spot().direction = {0, 0, -1};
    light.spot().range = 5;
    light.spot().innerAngle = 10;
    light.spot().outerAngle = 20;

    scene.envMapArray.push_default();

    AnimationAsset& animation = scene.animationArray.push_default();
    animation.uuid = 3;
    animation.targetUUID = 1;
    animation.type = EAnimationType::Transform;
    FrameAsset& frame = animation.frameArray.push_default();
    frame.timeStamp = 0.5f;
    frame.transform.position = {1, 0, 0};

    LightFieldAsset& lightField = scene.lightFieldArray.push_default();
    lightField.type = ELightFieldType::SparseGrid;
    lightField.uri = id("grid.bin");

    test::CaptureLogger log;
    // Records not given a uuid write 18446744073709551615, which is 2^64 - 1. near_plane 0.1f
    // comes out as 0.10000000149011612, the float's exact value widened to double. A spot light
    // writes its default position [0,1,0] before its own keys.
    EXPECT_EQ(write(scene, false),
              R"({"version":1,"asset_root_path":"assets","instance_array":[)"
              R"({"uuid":1,"name":"box","position":[1.0,2.0,3.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],)"
              R"("smooth":false,"convert_axis":true,"instance_type":"primitive","primitive_type":"box","material_override":)"
              R"({"opacity_type":"transparent","albedo_color":[0.5,0.5,0.5],"opacity":0.25,"sampler":"linear_clamp_sampler"}}],)"
              R"("camera_array":[{"uuid":18446744073709551615,"position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],)"
              R"("resolution":[256,256],"near_plane":0.10000000149011612,"far_plane":100.0,"spp":1,"denoise":false,)"
              R"("anti_aliasing":"msaa_4x","camera_profile":"wide.json"}],)"
              R"("light_array":[{"uuid":2,"color":[1.0,1.0,1.0],"intensity":1.0,"shadow":true,"unit":"candela","type":"spot",)"
              R"("position":[0.0,1.0,0.0],"direction":[0.0,0.0,-1.0],"range":5.0,"inner_cone_angle":10.0,"outer_cone_angle":20.0}],)"
              R"("environment_map_array":[{"uuid":18446744073709551615,"rotation":0.0,"multiplier":1.0,"tint":[1.0,1.0,1.0],)"
              R"("parallax":"none","texture":"","layout":"long_lat"}],)"
              R"("animation_array":[{"uuid":3,"target_uuid":1,"type":"transform","frame_array":[)"
              R"({"time_stamp":0.5,"position":[1.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0]}]}],)"
              R"("light_field_array":[{"uuid":18446744073709551615,"type":"sparse_grid","uri":"grid.bin",)"
              R"("position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],"tint":[1.0,1.0,1.0]}]})");
    // Every enum used above has a known string, so the writer must log nothing.
    EXPECT_EQ(log.dump(), "");
}

TEST_F(SceneWriter, PrettyNestsWithFourSpaces) {
    SceneAsset scene(system());
    InstanceAsset& instance = scene.instanceArray.push_default();
    instance.uuid = 1;
    instance.type = EInstanceType::DynamicMesh;
    instance.dynamicMesh().numVertices = 3;
    instance.dynamicMesh().numTriangles = 1;
    // Each level of nesting adds four spaces, so vector components sit sixteen spaces in. A
    // dynamic mesh writes its vertex and triangle counts where a mesh writes its uri. An empty
    // override stays {} on one line even in pretty mode.
    EXPECT_EQ(write(scene, true),
              "{\n"
              "    \"version\": 1,\n"
              "    \"asset_root_path\": \"\",\n"
              "    \"instance_array\": [\n"
              "        {\n"
              "            \"uuid\": 1,\n"
              "            \"name\": \"\",\n"
              "            \"position\": [\n"
              "                0.0,\n"
              "                0.0,\n"
              "                0.0\n"
              "            ],\n"
              "            \"rotation\": [\n"
              "                0.0,\n"
              "                0.0,\n"
              "                0.0,\n"
              "                1.0\n"
              "            ],\n"
              "            \"scale\": [\n"
              "                1.0,\n"
              "                1.0,\n"
              "                1.0\n"
              "            ],\n"
              "            \"smooth\": false,\n"
              "            \"convert_axis\": false,\n"
              "            \"instance_type\": \"dynamic_mesh\",\n"
              "            \"num_vertices\": 3,\n"
              "            \"num_triangles\": 1,\n"
              "            \"material_override\": {}\n"
              "        }\n"
              "    ],\n"
              "    \"camera_array\": [],\n"
              "    \"light_array\": [],\n"
              "    \"environment_map_array\": [],\n"
              "    \"animation_array\": [],\n"
              "    \"light_field_array\": []\n"
              "}");
}

// The needle when the haystack holds it, else the whole haystack, so that a
// failed EXPECT_EQ prints what was written.
std::string contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos ? needle : haystack;
}

TEST_F(SceneWriter, ValuesWithoutAFileString) {
    SceneAsset scene(system());
    InstanceAsset& unknown = scene.instanceArray.push_default();
    // Enum values cast from integers outside their named cases exercise the writer's fallbacks.
    // The expected piece shows that this instance writes "unknown" and no uri key, though a uri is
    // set.
    unknown.type = EInstanceType(7);
    unknown.mesh().uri = id("never.obj");
    InstanceAsset& badPrimitive = scene.instanceArray.push_default();
    badPrimitive.type = EInstanceType::Primitive;
    badPrimitive.primitive().type = EPrimitiveType(9);
    // With only the Features bit set, material_override still comes out as {}.
    badPrimitive.matOverride.properties = uint32_t(EMaterialProperty::Features);
    CameraAsset& camera = scene.cameraArray.push_default();
    camera.antiAliasing = EAntiAliasing(6);
    LightAsset& light = scene.lightArray.push_default();
    light.unit = ELightUnit(5);
    EnvironmentMapAsset& envMap = scene.envMapArray.push_default();
    envMap.layout = EEnvMapLayout(7);
    // The layout and parallax values are out of range too, yet the expected text has parallax
    // "none", no layout key and no box keys, and no log line comes from either.
    envMap.parallax = EEnvMapParallax(3);
    envMap.parallax_box_extent = {1, 1, 1};
    // An animation left at its defaults writes no type key, only target_uuid and an empty
    // frame_array.
    scene.animationArray.push_default();
    LightFieldAsset& lightField = scene.lightFieldArray.push_default();
    // Light field type 2 drops the type key from the record and, unlike the four enums logged
    // below, adds no log line.
    lightField.type = ELightFieldType(2);

    test::CaptureLogger log;
    const std::string text = write(scene, false);
    // Only the instance type, primitive type, anti-aliasing and light unit go through their
    // *_to_string functions here, each logging one assertion line; the messages are matched
    // verbatim.
    EXPECT_EQ(log.dump(),
              "[ERROR][VORN][ASSERT_FAILURE] instance_type_to_string: Unkown instance type 7\n"
              "[ERROR][VORN][ASSERT_FAILURE] primitive_type_to_string: Unkown primitive type 9\n"
              "[ERROR][VORN][ASSERT_FAILURE] anti_aliasing_type_to_string: Unkown anti aliasing type 6\n"
              "[ERROR][VORN][ASSERT_FAILURE] light_units_type_to_string: Unkown light units type 5\n");
    // Each piece ends at a record's closing brace or bracket, so any key added or lost at the end
    // of a record breaks the match.
    const std::string expectedPieces[] = {
        R"("convert_axis":false,"instance_type":"unknown","material_override":{}})",
        R"("instance_type":"primitive","primitive_type":"unknown","material_override":{}})",
        R"("anti_aliasing":"unknown"})",
        R"("shadow":true,"unit":"unknown"}])",
        R"("parallax":"none","texture":""}])",
        R"("target_uuid":18446744073709551615,"frame_array":[]}])",
        R"({"uuid":18446744073709551615,"uri":"","position")",
    };
    for (const std::string& piece : expectedPieces) EXPECT_EQ(contains(text, piece), piece);

    // Reading it back: the unknown instance types drop their entries, the
    // unknown unit keeps Lux, the anti-aliasing becomes Off, the light without
    // a type is skipped.
    SceneAsset back(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes(text), back));
    EXPECT_EQ(back.instanceArray.size(), 0u);
    ASSERT_EQ(back.cameraArray.size(), 1u);
    EXPECT_EQ(back.cameraArray[0].antiAliasing, EAntiAliasing::Off);
    EXPECT_EQ(back.lightArray.size(), 0u);
    // The light field of unknown type still reads back as one entry, while the light without a
    // type does not.
    ASSERT_EQ(back.lightFieldArray.size(), 1u);
}

TEST_F(SceneWriter, OptionalKeys) {
    SceneAsset scene(system());
    InstanceAsset& dynamic = scene.instanceArray.push_default();
    dynamic.type = EInstanceType::DynamicMesh;
    // The earlier pretty output, from a dynamic mesh that did not set this flag, has no
    // dynamic_connectivity key; here the key appears, after num_triangles.
    dynamic.dynamicMesh().dynamicConnectivity = true;
    // A default instance writes instance_type "mesh" with an empty uri.
    scene.instanceArray.push_default();
    // A default camera writes anti_aliasing "none" and nothing after it, because camera_profile
    // appears only when one was set, as in the earlier full scene.
    scene.cameraArray.push_default();
    EnvironmentMapAsset& envMap = scene.envMapArray.push_default();
    // Box parallax adds three float3 keys between parallax and texture. Their file names differ
    // from the field names: parallax_box_capture_origin is written as
    // parallax_box_capture_position.
    envMap.parallax = EEnvMapParallax::Box;
    envMap.parallax_box_capture_origin = {0, 2, 0};
    envMap.layout = EEnvMapLayout::VerticalCross;
    const std::string text = write(scene, false);
    for (const std::string& piece : {
             std::string(R"("num_vertices":0,"num_triangles":0,"dynamic_connectivity":true,"material_override")"),
             std::string(R"("instance_type":"mesh","uri":"","material_override")"),
             std::string(R"("anti_aliasing":"none"})"),
             std::string(R"("parallax":"box","parallax_box_extent":[0.0,0.0,0.0],"parallax_box_capture_position":[0.0,2.0,0.0],)"
                         R"("parallax_box_world_position":[0.0,0.0,0.0],"texture":"","layout":"vertical_cross"})"),
         })
        EXPECT_EQ(contains(text, piece), piece);
}

TEST_F(SceneWriter, NewLightWritesOnlyItsCommonKeysAndReadsBackAsNothing) {
    SceneAsset scene(system());
    scene.lightArray.push_default();
    const std::string text = write(scene, false);
    // A light with no type set writes only the keys every light shares, with unit "lux", and the
    // reader then drops it.
    const std::string light = R"("light_array":[{"uuid":18446744073709551615,"color":[1.0,1.0,1.0],"intensity":1.0,"shadow":true,"unit":"lux"}])";
    EXPECT_EQ(contains(text, light), light);
    SceneAsset back(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes(text), back));
    EXPECT_EQ(back.lightArray.size(), 0u);
}

// A NaN or an infinity has no JSON spelling: the writer leaves the text
// empty, with a message, rather than write a file JSON readers refuse.
TEST_F(SceneWriter, NonFiniteValuesAreRefusedAndNothingIsWritten) {
    // NaN, +infinity and -infinity are each tried in both output modes.
    for (const float value : {std::nanf(""), INFINITY, -INFINITY}) {
        SceneAsset scene(system());
        CameraAsset& camera = scene.cameraArray.push_default();
        camera.farPlane = value;
        for (bool pretty : {false, true}) {
            test::CaptureLogger log;
            PodArray<char> out(system());
            // The buffer is filled with 3 bytes first, so a size of 0 afterwards proves the writer
            // emptied it rather than leaving it as it was.
            out.resize(3);
            write_scene(scene, out, pretty);
            EXPECT_EQ(out.size(), 0u) << value;
            // Exactly one message for each refused write.
            EXPECT_EQ(log.count_containing("not finite (NaN or infinity), which JSON cannot represent"), 1u) << log.dump();
        }
        // With a finite far plane the same scene writes again, so the refusal comes from the value
        // alone.
        camera.farPlane = 100;
        EXPECT_NE(write(scene, false).find(R"("far_plane":100.0)"), std::string::npos);
    }
}

// A directional or spot light whose direction has no length is one the
// reader leaves out: the writer refuses the scene rather than write it.
TEST_F(SceneWriter, LightsWithoutADirectionAreRefusedAndNothingIsWritten) {
    // In single precision, 1e-30 squared is 1e-60, which rounds to zero, and 3e38 squared
    // overflows to infinity; both of those lights are refused. -1e-20 squared is 1e-40, a small
    // but nonzero float, and that light is accepted.
    const struct {
        ELightType type;
        float3 direction;
        bool refused;
    } cases[] = {
        {ELightType::Directional, {0, 0, 0}, true},
        {ELightType::Spot, {0, 0, 0}, true},
        {ELightType::Spot, {1e-30f, 0, 0}, true},
        {ELightType::Directional, {0, 3e38f, 3e38f}, true},
        {ELightType::Point, {0, 0, 0}, false},  // the first per-type float3 is its position
        {ELightType::Spot, {0, 0, -1e-20f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        SceneAsset scene(system());
        // A point light is pushed first, so the light under test has index 1, which the expected
        // message names as "light 1".
        scene.lightArray.push_default().type = ELightType::Point;
        LightAsset& light = scene.lightArray.push_default();
        light.type = c.type;
        (c.type == ELightType::Spot ? light.spot().direction : light.directional().direction) = c.direction;
        test::CaptureLogger log;
        PodArray<char> out(system());
        out.resize(3);
        write_scene(scene, out, true);
        if (c.refused) {
            EXPECT_EQ(out.size(), 0u);
            // rfind(why, 0) == 0 holds only when the failure text starts with the expected words.
            EXPECT_EQ(std::string(json_write_failure()).rfind("light 1 has a direction of no length", 0), 0u) << json_write_failure();
            EXPECT_EQ(log.count_containing("light 1 has a direction of no length"), 1u) << log.dump();
        } else {
            ASSERT_NE(out.size(), 0u) << json_write_failure();
            SceneAsset back(system());
            ASSERT_TRUE(scene_from_json(test::FileBytes(as_string(out)), back));
            // Both lights, the leading point light and the one under test, must survive the round
            // trip.
            EXPECT_EQ(back.lightArray.size(), 2u);
        }
    }
}

// A text id the string cache does not know is one interned into a cache
// since shut down: written as "", the file would lose it without a word.
TEST_F(SceneWriter, TextsTheStringCacheDoesNotKnowAreRefusedAndNothingIsWritten) {
    constexpr uint64_t kLost = 0x1234;
    struct Case {
        const char* where;
        std::function<void(SceneAsset&)> lose;
    } cases[] = {
        {"\"asset_root_path\"", [](SceneAsset& s) { s.rootFolder = kLost; }},
        {"instance 1 \"name\"", [](SceneAsset& s) { s.instanceArray[1].name = kLost; }},
        {"instance 0 \"uri\"", [](SceneAsset& s) { s.instanceArray[0].mesh().uri = kLost; }},
        {"instance 1 \"albedo_texture\"",
         [](SceneAsset& s) {
             // The property bit is set first because, in the outputs above, an override writes
             // only the members whose bit is set.
             s.instanceArray[1].matOverride.set(EMaterialProperty::AlbedoTexture);
             s.instanceArray[1].matOverride.albedoTexture = kLost;
         }},
        {"camera 0 \"camera_profile\"", [](SceneAsset& s) { s.cameraArray[0].cameraProfileURI = kLost; }},
        {"environment map 0 \"texture\"", [](SceneAsset& s) { s.envMapArray[0].texture = kLost; }},
        {"light field 0 \"uri\"", [](SceneAsset& s) { s.lightFieldArray[0].uri = kLost; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        SceneAsset scene(system());
        scene.rootFolder = id("root");
        for (uint32_t i = 0; i < 2; ++i) scene.instanceArray.push_default().name = id("named");
        scene.instanceArray[0].mesh().uri = id("mesh.obj");
        scene.cameraArray.push_default();
        scene.envMapArray.push_default().texture = id("sky.hdr");
        scene.lightFieldArray.push_default().uri = id("field.ply");
        // The scene writes successfully before anything is lost, so the refusal below comes from
        // the single lost text.
        ASSERT_NE(write(scene, false).find(R"("uri":"field.ply")"), std::string::npos);
        c.lose(scene);
        test::CaptureLogger log;
        PodArray<char> out(system());
        write_scene(scene, out, true);
        EXPECT_EQ(out.size(), 0u);
        // The expected text names the record and its quoted key, followed by a fixed phrase.
        const std::string why = std::string(c.where) + " holds a text the string cache does not know";
        EXPECT_EQ(std::string(json_write_failure()).rfind(why, 0), 0u) << json_write_failure();
        EXPECT_EQ(log.count_containing(why), 1u) << log.dump();
    }
}

TEST_F(SceneWriter, OutputIsReplaced) {
    SceneAsset scene(system());
    PodArray<char> out(system());
    // The 5000 bytes already there must be replaced, not appended to: afterwards the size is the
    // string length plus one, and the text starts at the first byte.
    out.resize(5000);
    write_scene(scene, out, false);
    EXPECT_EQ(out.size(), std::strlen(out.data()) + 1);
    EXPECT_EQ(std::string(out.data()).substr(0, 13), R"({"version":1,)");
}

// The functions take raw integers, for example 4 for box and 5 for msaa_8x. A value outside the
// known cases returns "unknown" and logs one assertion line.
TEST_F(SceneWriter, ValueToStringFunctions) {
    EXPECT_STREQ(instance_type_to_string(1), "dynamic_mesh");
    EXPECT_STREQ(primitive_type_to_string(4), "box");
    EXPECT_STREQ(opacity_type_to_string(1), "transparent");
    EXPECT_STREQ(normal_mode_to_string(2), "none");
    EXPECT_STREQ(anti_aliasing_type_to_string(5), "msaa_8x");
    EXPECT_STREQ(light_units_type_to_string(4), "ev100");
    EXPECT_STREQ(light_field_type_to_string(1), "sparse_grid");
    test::CaptureLogger log;
    EXPECT_STREQ(opacity_type_to_string(2), "unknown");
    EXPECT_STREQ(normal_mode_to_string(3), "unknown");
    EXPECT_STREQ(light_field_type_to_string(2), "unknown");
    EXPECT_EQ(log.dump(),
              "[ERROR][VORN][ASSERT_FAILURE] opacity_type_to_string: Unkown opacity type 2\n"
              "[ERROR][VORN][ASSERT_FAILURE] normal_mode_to_string: Unkown normal mode 3\n"
              "[ERROR][VORN][ASSERT_FAILURE] light_field_type_to_string: Unkown light field type 2\n");
}

}  // namespace
}  // namespace vorn
