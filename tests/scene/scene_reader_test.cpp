/*
 * Tests scene_from_json by feeding it JSON text and checking three things for each case: the
 * returned success flag, the exact text the logger printed, and the scene the reader filled. Most
 * tests list their cases as ReaderCase rows. run() executes each row against a fresh scene and a
 * fresh CaptureLogger, so no row sees another's state. The remaining tests read into a scene that
 * already holds records, check array capacities after appending, and check how the reader's
 * scratch memory behaves inside a caller's allocator scope.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scene/scene_reader.h"
#include "tests/scene/scene_compare.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::expect_same;

// One log line as the console logger would print it.
std::string warning(const char* tag, const std::string& message) { return std::string("[WARNING][") + tag + "] " + message + "\n"; }
// Same shape at error level; error("SceneAsset", "x") gives [ERROR][SceneAsset] x followed by a
// newline.
std::string error(const char* tag, const std::string& message) { return std::string("[ERROR][") + tag + "] " + message + "\n"; }

// Tags that prefix the reader's log lines. kParser keeps its trailing colon, so its lines read
// [WARNING][SceneAssetParser:] followed by the message.
constexpr const char* kImporter = "SceneAssetImporter";
constexpr const char* kParser = "SceneAssetParser:";
constexpr const char* kSceneParser = "SceneParser";

// One row of a table test: the input text, the expected return value of scene_from_json, the whole
// expected log and an optional check of the filled scene. A null check means only the return value
// and the log are tested.
struct ReaderCase {
    const char* name;
    std::string json;
    bool ok;
    std::string log;  // every expected line, in order
    std::function<void(const SceneAsset&)> check;
};

class SceneReader : public test::SceneTest {
protected:
    // The scene and logger are built inside the loop, so arrays and captured lines from one row
    // never reach the next. The log is compared as one string, so a missing, extra or reordered
    // line fails the row.
    void run(const std::vector<ReaderCase>& cases) {
        for (const ReaderCase& c : cases) {
            // Names the row in any failure raised below, since one TEST_F runs many rows.
            SCOPED_TRACE(c.name);
            SceneAsset scene(system());
            test::CaptureLogger log;
            // Checked with EXPECT rather than ASSERT, so the log comparison and the check still
            // run when the return value is wrong.
            EXPECT_EQ(scene_from_json(test::FileBytes(c.json), scene), c.ok);
            EXPECT_EQ(log.dump(), c.log);
            // Runs even after a failed read, so a row can confirm that the scene was left alone.
            if (c.check) c.check(scene);
        }
    }

    // Compares against a scene fresh from the constructor, so a failed or ignored read must leave
    // every compared member, including each array's length, at its starting value.
    static void expect_untouched(const SceneAsset& scene) { expect_same(scene, SceneAsset(system())); }
};

// In the refusing rows the reader returns false and the scene stays untouched. Parse failures log
// at error level; a version other than the integer 1 is refused with no log at all.
TEST_F(SceneReader, DocumentAndVersion) {
    // Accepted headers: an absent or null version succeeds and leaves 0xFFFFFFFF, a UTF-8
    // byte-order mark before the object is skipped, and an empty or null root path leaves the root
    // id at 0. The version 2 row carries a valid instance to show that the whole file is refused,
    // not only its header.
    run({
        {"empty text", "", false, error("SceneAsset", "Error while parsing the json data: The document is empty."), expect_untouched},
        {"white space", " \r\n\t", false, error("SceneAsset", "Error while parsing the json data: The document is empty."), expect_untouched},
        {"syntax error", R"({"version": 1,})", false,
         error("SceneAsset", "Error while parsing the json data: Missing a name for object member."), expect_untouched},
        {"trailing text", R"({} {})", false,
         error("SceneAsset", "Error while parsing the json data: The document root must not be followed by other values."),
         expect_untouched},
        {"version 2", R"({"version": 2, "instance_array": [{"instance_type": "mesh", "uri": "a.obj"}]})", false, "", expect_untouched},
        {"version 1.0", R"({"version": 1.0})", false, "", expect_untouched},
        {"version string", R"({"version": "1"})", false, "", expect_untouched},
        {"version null", R"({"version": null})", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.version, 0xFFFFFFFFu); }},
        {"no version", R"({})", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.version, 0xFFFFFFFFu); }},
        {"version 1", R"({"version": 1})", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.version, 1u); }},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1}", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.version, 1u); }},
        {"root path", R"({"asset_root_path": "assets/robots"})", true, "",
         [](const SceneAsset& s) { EXPECT_EQ(text(s.rootFolder), "assets/robots"); }},
        {"empty root path", R"({"asset_root_path": ""})", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.rootFolder, 0u); }},
        {"null root path", R"({"asset_root_path": null})", true, "", [](const SceneAsset& s) { EXPECT_EQ(s.rootFolder, 0u); }},
        {"root path not a string", R"({"asset_root_path": 5, "camera_array": [{}]})", true,
         warning(kImporter, "asset_root_path field was not a string."), [](const SceneAsset& s) {
             // A root path of the wrong kind only warns: the root stays 0 and the camera array
             // after it is still read, so the file succeeds.
             EXPECT_EQ(s.rootFolder, 0u);
             EXPECT_EQ(s.cameraArray.size(), 1u);
         }},
        {"root is an array", R"([{"version": 1}])", false, warning(kImporter, "The scene document is not a JSON object."), expect_untouched},
        {"root is a string", R"("x")", false, warning(kImporter, "The scene document is not a JSON object."), expect_untouched},
    });
}

// Arrays of the wrong kind only warn, and the read still succeeds. Null arrays are skipped with no
// log at all.
TEST_F(SceneReader, TopLevelArraysOfTheWrongKind) {
    run({
        {"instance_array", R"({"instance_array": 5})", true, warning(kImporter, "instance_array field was not an array."), nullptr},
        {"camera_array", R"({"camera_array": {}})", true, warning(kImporter, "camera_entities field was not an array."), nullptr},
        {"light_array", R"({"light_array": "x"})", true, warning(kImporter, "light_array field was not an array."), nullptr},
        {"environment_map_array", R"({"environment_map_array": true})", true,
         warning(kImporter, "environment_map_array field was not an array."), nullptr},
        {"animation_array", R"({"animation_array": 1.5})", true, warning(kImporter, "animation_array field was not an array."), nullptr},
        {"light_field_array", R"({"light_field_array": {}})", true, warning(kImporter, "light_field_array field was not an array."),
         nullptr},
        {"null arrays", R"({"instance_array": null, "camera_array": null, "light_array": null, "environment_map_array": null,
                            "animation_array": null, "light_field_array": null})",
         true, "", expect_untouched},
        {"entries that are not objects",
         R"({"instance_array": [1, {"instance_type": "mesh", "uri": "a.obj"}], "camera_array": [[]], "light_array": ["x"],
             "environment_map_array": [null], "animation_array": [2, {"uuid": 3}], "light_field_array": [false]})",
         true,
         warning(kImporter, "instance_array entry 0 was not an object.") + warning(kImporter, "camera_array entry 0 was not an object.") +
             warning(kImporter, "light_array entry 0 was not an object.") +
             warning(kImporter, "environment_map_array entry 0 was not an object.") +
             warning(kImporter, "animation_array entry 0 was not an object.") +
             warning(kImporter, "light_field_array entry 0 was not an object."),
         [](const SceneAsset& s) {
             // Instances, cameras, lights and environment maps append only the entries that are
             // objects, so of the two instances only the mesh remains.
             EXPECT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(s.cameraArray.size(), 0u);
             EXPECT_EQ(s.lightArray.size(), 0u);
             // A null entry inside an array warns like any other non-object, unlike a null
             // top-level array.
             EXPECT_EQ(s.envMapArray.size(), 0u);
             // Resized to the entry count: the bad entry stays a default track.
             ASSERT_EQ(s.animationArray.size(), 2u);
             EXPECT_EQ(s.animationArray[0].uuid, kUnassignedUUID);
             EXPECT_EQ(s.animationArray[1].uuid, 3u);
             // Light fields behave like animations: the one bad entry still leaves one slot.
             EXPECT_EQ(s.lightFieldArray.size(), 1u);
         }},
    });
}

TEST_F(SceneReader, Instances) {
    // An instance is kept only when its type is a known lower-case name and the keys that type
    // needs are usable. A wrong or absent type drops the entry without a log, while a mesh or
    // sub-scene without a string uri is dropped with a warning.
    run({
        {"every common key",
         R"({"instance_array": [{"instance_type": "mesh", "uri": "meshes/robot.obj", "uuid": 42, "name": "robot",
             "position": [1, 2, 3], "rotation": [0, 0, 0, 2], "scale": [2, 2, 2], "smooth": true, "convert_axis": true,
             "enabled": false}]})",
         true, "", [](const SceneAsset& s) {
             ASSERT_EQ(s.instanceArray.size(), 1u);
             const InstanceAsset& i = s.instanceArray[0];
             EXPECT_EQ(i.type, EInstanceType::Mesh);
             EXPECT_EQ(text(i.mesh().uri), "meshes/robot.obj");
             EXPECT_EQ(i.uuid, 42u);
             EXPECT_EQ(text(i.name), "robot");
             EXPECT_EQ(i.position, (float3{1, 2, 3}));
             // Rotations are normalised on read: [0, 0, 0, 2] has length 2, giving (0, 0, 0, 1).
             EXPECT_EQ(i.rotation, (quaternion{0, 0, 0, 1}));
             EXPECT_EQ(i.scale, (float3{2, 2, 2}));
             EXPECT_TRUE(i.smooth);
             EXPECT_TRUE(i.convertAxis);
             EXPECT_TRUE(i.enabled);  // not a file key
             // Without a material_override key the properties mask stays 0, so the override sets
             // nothing.
             EXPECT_EQ(i.matOverride.properties, 0u);
         }},
        {"defaults for absent keys", R"({"instance_array": [{"instance_type": "subscene", "uri": "other.json"}]})", true, "",
         [](const SceneAsset& s) {
             ASSERT_EQ(s.instanceArray.size(), 1u);
             // Comparing the whole record against a default one that has only the type and uri set
             // shows that every other member, payload words included, keeps its default.
             InstanceAsset expected;
             expected.type = EInstanceType::SubScene;
             expected.subScene().uri = id("other.json");
             expect_same(s.instanceArray[0], expected);
         }},
        {"primitive", R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "capsule"}]})", true, "",
         [](const SceneAsset& s) {
             ASSERT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(s.instanceArray[0].type, EInstanceType::Primitive);
             EXPECT_EQ(s.instanceArray[0].primitive().type, EPrimitiveType::Capsule);
         }},
        {"dynamic mesh",
         R"({"instance_array": [{"instance_type": "dynamic_mesh", "num_vertices": 300, "num_triangles": 100,
             "dynamic_connectivity": true}, {"instance_type": "dynamic_mesh", "num_vertices": -1}]})",
         true, "", [](const SceneAsset& s) {
             ASSERT_EQ(s.instanceArray.size(), 2u);
             EXPECT_EQ(s.instanceArray[0].dynamicMesh().numVertices, 300u);
             EXPECT_EQ(s.instanceArray[0].dynamicMesh().numTriangles, 100u);
             EXPECT_TRUE(s.instanceArray[0].dynamicMesh().dynamicConnectivity);
             // A count of -1 leaves numVertices at 0, and the absent connectivity key leaves the
             // flag false.
             EXPECT_EQ(s.instanceArray[1].dynamicMesh().numVertices, 0u);
             EXPECT_FALSE(s.instanceArray[1].dynamicMesh().dynamicConnectivity);
         }},
        {"entries skipped silently",
         R"({"instance_array": [{"instance_type": "Mesh", "uri": "a.obj"}, {"uri": "a.obj"}, {"instance_type": 2},
             {"instance_type": "primitive"}, {"instance_type": "primitive", "primitive_type": "cone"},
             {"instance_type": "primitive", "primitive_type": 1}]})",
         true, "", [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray.size(), 0u); }},
        {"mesh and sub-scene need a uri",
         R"({"instance_array": [{"instance_type": "mesh"}, {"instance_type": "subscene", "uri": 7},
             {"instance_type": "mesh", "uri": ""}]})",
         true, warning(kParser, "Mesh instance provided without an URI.") + warning(kParser, "SubScene instance provided without an URI."),
         [](const SceneAsset& s) {
             // Of three entries, a missing uri and a numeric uri each drop their entry with a
             // warning. An empty-string uri is kept, with id 0.
             ASSERT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(s.instanceArray[0].mesh().uri, 0u);
         }},
        {"rotations", R"({"instance_array": [
             {"instance_type": "primitive", "primitive_type": "box", "rotation": [0, 0, 0, 0]},
             {"instance_type": "primitive", "primitive_type": "box", "rotation": [0, 0, 1]},
             {"instance_type": "primitive", "primitive_type": "box", "rotation": [0, 3, 0, 4]}]})",
         true, "", [](const SceneAsset& s) {
             // An all-zero quaternion is kept as zero rather than normalised. A three-element
             // array is ignored silently and leaves the identity. [0, 3, 0, 4] has length 5,
             // giving (0, 0.6, 0, 0.8).
             ASSERT_EQ(s.instanceArray.size(), 3u);
             EXPECT_EQ(s.instanceArray[0].rotation, (quaternion{0, 0, 0, 0}));
             EXPECT_EQ(s.instanceArray[1].rotation, (quaternion{0, 0, 0, 1}));
             EXPECT_EQ(s.instanceArray[2].rotation, (quaternion{0, 0.6f, 0, 0.8f}));
         }},
        {"numeric arrays with elements of the wrong kind",
         R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "box", "position": [1, "2", 3],
             "rotation": [0, 0, null, 1], "scale": [1, 1]}]})",
         true, warning(kImporter, "position field holds an element of the wrong kind.") +
                   warning(kImporter, "rotation field holds an element of the wrong kind."),
         [](const SceneAsset& s) {
             // One element of the wrong kind rejects the whole field with a warning, so position
             // is (0, 0, 0) rather than (1, 0, 3). A two-element scale has the wrong length and is
             // ignored without a log.
             ASSERT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(s.instanceArray[0].position, (float3{0, 0, 0}));
             EXPECT_EQ(s.instanceArray[0].rotation, (quaternion{0, 0, 0, 1}));
             EXPECT_EQ(s.instanceArray[0].scale, (float3{1, 1, 1}));
         }},
        {"material_override not an object",
         R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj", "material_override": [1]}]})", true,
         warning(kImporter, "material_override field was not an object."),
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray[0].matOverride.properties, 0u); }},
    });
}

// One instance whose override is the given object.
std::string with_override(const std::string& override) {
    // The override text is spliced in unescaped, so it must itself be a complete JSON value.
    return R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj", "material_override": )" + override + "}]}";
}

TEST_F(SceneReader, MaterialOverrides) {
    // Reads the override of the first instance; each row's file holds exactly one instance.
    auto material = [](const SceneAsset& s) -> const MaterialAsset& { return s.instanceArray[0].matOverride; };
    run({
        {"every key",
         with_override(R"({"opacity_type": "transparent", "cutoff": true, "double_sided": true, "normal_mode": "mirror",
             "albedo_color": [0.5, 0.25, 0.125], "opacity": 0.5, "emission": [1, 2, 3, 4], "perceptual_roughness": 0.25,
             "metalness": 0.75, "cutoff_value": 0.125, "uv_scale": [2, 4], "albedo_texture": "a.png",
             "normal_texture": "n.png", "arm_texture": "arm.png", "emission_texture": "e.png", "sampler": "linear_clamp_sampler"})"),
         true, "", [&](const SceneAsset& s) {
             const MaterialAsset& m = material(s);
             // Every key present sets its bit. 0x1FFFF covers bits 0 to 16, and the anisotropy row
             // below shows that 0x410, bits 4 and 10, belong to the anisotropy key, which is
             // absent here.
             EXPECT_EQ(m.properties, 0x1FFFFu & ~0x410u);
             EXPECT_EQ(m.opacity, EMaterialOpacity::Transparent);
             EXPECT_EQ(m.clipping, EMaterialClipping::On);
             EXPECT_EQ(m.sidedness, EMaterialSidedness::Double);
             EXPECT_EQ(m.normalMode, ENormalMode::Mirror);
             // The scalar opacity becomes the alpha of the albedo colour, after the three colour
             // elements.
             EXPECT_EQ(m.albedoColor, (float4{0.5f, 0.25f, 0.125f, 0.5f}));
             // A four-element emission keeps its first three values.
             EXPECT_EQ(m.emission, (float3{1, 2, 3}));
             EXPECT_EQ(m.perceptualRoughness, 0.25f);
             EXPECT_EQ(m.metalness, 0.75f);
             EXPECT_EQ(m.cutOff, 0.125f);
             EXPECT_EQ(m.uvScale, (float2{2, 4}));
             EXPECT_EQ(text(m.albedoTexture), "a.png");
             EXPECT_EQ(text(m.normalTexture), "n.png");
             EXPECT_EQ(text(m.armTexture), "arm.png");
             EXPECT_EQ(text(m.emissionTexture), "e.png");
             EXPECT_EQ(text(m.sampler), "linear_clamp_sampler");
             EXPECT_EQ(m.features, EMaterialFeatures::Standard);
         }},
        {"opacity alone", with_override(R"({"opacity": 0.5})"), true, "", [&](const SceneAsset& s) {
             // Opacity alone sets the albedo-colour bit, not the opacity bit, and puts its value
             // in the alpha of the default white.
             EXPECT_EQ(material(s).properties, uint32_t(EMaterialProperty::AlbedoColor));
             EXPECT_EQ(material(s).albedoColor, (float4{1, 1, 1, 0.5f}));
         }},
        {"albedo colour that is not an array", with_override(R"({"albedo_color": "red"})"), true, "",
         [&](const SceneAsset& s) { EXPECT_EQ(material(s).properties, 0u); }},
        {"short albedo colour", with_override(R"({"albedo_color": [0.5]})"), true, "", [&](const SceneAsset& s) {
             // A one-element albedo array still sets the bit but changes no component, so the
             // colour stays white with alpha 1. A string value sets no bit, and a wrong-kind
             // element warns and sets none.
             EXPECT_EQ(material(s).properties, uint32_t(EMaterialProperty::AlbedoColor));
             EXPECT_EQ(material(s).albedoColor, (float4{1, 1, 1, 1}));
         }},
        {"albedo colour with a bad element", with_override(R"({"albedo_color": [0.5, "x", 0.5]})"), true,
         warning(kImporter, "albedo_color field holds an element of the wrong kind."),
         [&](const SceneAsset& s) { EXPECT_EQ(material(s).properties, 0u); }},
        {"anisotropy", with_override(R"({"anisotropy": 0.3})"), true, "", [&](const SceneAsset& s) {
             // Anisotropy sets two bits at once, 0x410, and changes the feature set from Standard.
             EXPECT_EQ(material(s).properties, 0x410u);
             EXPECT_EQ(material(s).features, EMaterialFeatures::Anisotropy);
             EXPECT_EQ(material(s).anisotropy, 0.3f);
         }},
        {"opacity type that names nothing", with_override(R"({"opacity_type": "glass"})"), true, "", [&](const SceneAsset& s) {
             // An unknown opacity type still marks the key as given, with the value Opaque.
             EXPECT_EQ(material(s).properties, uint32_t(EMaterialProperty::Opacity));
             EXPECT_EQ(material(s).opacity, EMaterialOpacity::Opaque);
         }},
        {"normal modes", with_override(R"({"normal_mode": "none"})"), true, "",
         [&](const SceneAsset& s) { EXPECT_EQ(material(s).normalMode, ENormalMode::Off); }},
        {"unknown normal mode", with_override(R"({"normal_mode": "bent"})"), true, "", [&](const SceneAsset& s) {
             // An unknown normal-mode name gives Flip, where none gives Off, and still sets its
             // bit.
             EXPECT_EQ(material(s).normalMode, ENormalMode::Flip);
             EXPECT_EQ(material(s).properties, uint32_t(EMaterialProperty::NormalMode));
         }},
        {"cutoff off and single-sided", with_override(R"({"cutoff": false, "double_sided": false, "normal_mode": 1})"), true, "",
         [&](const SceneAsset& s) {
             // false is still a given value, so the clipping and sidedness bits are set; a numeric
             // normal_mode sets no bit.
             EXPECT_EQ(material(s).properties, EMaterialProperty::Clipping | EMaterialProperty::Sidedness);
             EXPECT_EQ(material(s).clipping, EMaterialClipping::Off);
         }},
        {"empty texture path", with_override(R"({"albedo_texture": ""})"), true, "", [&](const SceneAsset& s) {
             // An empty texture path sets its bit with id 0, the same id an absent texture has.
             EXPECT_EQ(material(s).properties, uint32_t(EMaterialProperty::AlbedoTexture));
             EXPECT_EQ(material(s).albedoTexture, 0u);
         }},
    });
}

TEST_F(SceneReader, Cameras) {
    run({
        {"every key",
         R"({"camera_array": [{"uuid": 9, "position": [1, 2, 3], "rotation": [0, 1, 0, 0], "near_plane": 0.5,
             "far_plane": 50, "resolution": [640, 480], "spp": 16, "denoise": true, "anti_aliasing": "msaa_4x",
             "camera_profile": "profiles/wide.json"}]})",
         true, "", [](const SceneAsset& s) {
             // Every camera key is read back. (0, 1, 0, 0) already has length 1, so normalisation
             // leaves it as written.
             ASSERT_EQ(s.cameraArray.size(), 1u);
             const CameraAsset& c = s.cameraArray[0];
             EXPECT_EQ(c.uuid, 9u);
             EXPECT_EQ(c.position, (float3{1, 2, 3}));
             EXPECT_EQ(c.rotation, (quaternion{0, 1, 0, 0}));
             EXPECT_EQ(c.nearPlane, 0.5f);
             EXPECT_EQ(c.farPlane, 50.0f);
             EXPECT_EQ(c.resolution, (uint2{640, 480}));
             EXPECT_EQ(c.spp, 16u);
             EXPECT_TRUE(c.denoise);
             EXPECT_EQ(c.antiAliasing, EAntiAliasing::MSAA4x);
             EXPECT_EQ(text(c.cameraProfileURI), "profiles/wide.json");
         }},
        {"defaults", R"({"camera_array": [{}]})", true, "", [](const SceneAsset& s) { expect_same(s.cameraArray[0], CameraAsset{}); }},
        {"unknown anti-aliasing and bad resolution",
         R"({"camera_array": [{"anti_aliasing": "MSAA_4X", "resolution": [640.5, 480]}, {"anti_aliasing": 3, "resolution": [1, 2, 3]}]})",
         true, warning(kImporter, "resolution field holds an element of the wrong kind."), [](const SceneAsset& s) {
             // Names are matched exactly, so MSAA_4X leaves anti-aliasing Off. A non-integer
             // resolution element warns and keeps the 256 by 256 default. A three-element
             // resolution also keeps the default but without a log, which is why the log holds
             // only one line.
             ASSERT_EQ(s.cameraArray.size(), 2u);
             EXPECT_EQ(s.cameraArray[0].antiAliasing, EAntiAliasing::Off);
             EXPECT_EQ(s.cameraArray[0].resolution, (uint2{256, 256}));
             EXPECT_EQ(s.cameraArray[1].resolution, (uint2{256, 256}));
         }},
    });
}

TEST_F(SceneReader, Lights) {
    run({
        {"every type",
         R"({"light_array": [
             {"type": "directional", "direction": [0, -1, 0], "position": [5, 5, 5], "range": 3},
             {"type": "point", "position": [1, 2, 3], "range": 10, "direction": [1, 0, 0]},
             {"type": "spot", "position": [1, 2, 3], "direction": [0, 0, -1], "range": 20, "inner_cone_angle": 15,
              "outer_cone_angle": 30},
             {"type": "area", "position": [4, 5, 6], "rotation": [0, 0, 0, 3], "range": 7}]})",
         true, "", [](const SceneAsset& s) {
             // Each type keeps only its own keys: the directional light drops position and range,
             // and the point light drops direction. Comparing against records with only those keys
             // set checks all nine per-type words. The area rotation [0, 0, 0, 3] normalises to
             // the identity.
             ASSERT_EQ(s.lightArray.size(), 4u);
             LightAsset directional;
             directional.type = ELightType::Directional;
             directional.directional().direction = {0, -1, 0};
             expect_same(s.lightArray[0], directional);
             LightAsset point;
             point.type = ELightType::Point;
             point.point().position = {1, 2, 3};
             point.point().range = 10;
             expect_same(s.lightArray[1], point);
             LightAsset spot;
             spot.type = ELightType::Spot;
             spot.spot().position = {1, 2, 3};
             spot.spot().direction = {0, 0, -1};
             spot.spot().range = 20;
             spot.spot().innerAngle = 15;
             spot.spot().outerAngle = 30;
             expect_same(s.lightArray[2], spot);
             LightAsset area;
             area.type = ELightType::Area;
             area.area().position = {4, 5, 6};
             area.area().rotation = {0, 0, 0, 1};
             area.area().range = 7;
             expect_same(s.lightArray[3], area);
             // Without a shape key an area light is a rectangle.
             EXPECT_EQ(s.lightArray[3].area().shape, EAreaShape::Rectangle);
         }},
        {"common keys",
         R"({"light_array": [{"type": "point", "uuid": 77, "color": [0.5, 0.25, 1, 9], "intensity": 800, "shadow": false,
             "unit": "lumen"}]})",
         true, "", [](const SceneAsset& s) {
             const LightAsset& l = s.lightArray[0];
             EXPECT_EQ(l.uuid, 77u);
             // Extra colour elements are ignored: four values give the first three.
             EXPECT_EQ(l.color, (float3{0.5f, 0.25f, 1}));
             EXPECT_EQ(l.intensity, 800.0f);
             EXPECT_FALSE(l.shadow);
             EXPECT_EQ(l.unit, ELightUnit::Lumen);
         }},
        {"type that names no light",
         R"({"light_array": [{"type": "laser", "position": [1, 2, 3], "uuid": 5, "unit": "nit"}]})", true, "",
         [](const SceneAsset& s) {
             // An unknown type name keeps the entry with the default type and still reads the
             // common keys. Position is a per-type key, so it stays unset.
             ASSERT_EQ(s.lightArray.size(), 1u);
             LightAsset expected;
             expected.uuid = 5;
             expected.unit = ELightUnit::Nit;
             expect_same(s.lightArray[0], expected);
         }},
        {"no type", R"({"light_array": [{"position": [1, 2, 3]}, {"type": 1}]})", true, "",
         [](const SceneAsset& s) { EXPECT_EQ(s.lightArray.size(), 0u); }},
        {"colours and units",
         R"({"light_array": [{"type": "point", "color": [0.5, 0.5], "unit": "Lux"}, {"type": "point", "color": "red", "unit": "ev100"}]})",
         true, "", [](const SceneAsset& s) {
             // A two-element or string colour leaves white without a log. Both Lux, with a
             // capital, and ev100, in lower case, are matched to units.
             EXPECT_EQ(s.lightArray[0].color, (float3{1, 1, 1}));
             EXPECT_EQ(s.lightArray[0].unit, ELightUnit::Lux);
             EXPECT_EQ(s.lightArray[1].color, (float3{1, 1, 1}));
             EXPECT_EQ(s.lightArray[1].unit, ELightUnit::EV100);
         }},
    });
}

TEST_F(SceneReader, EnvironmentMaps) {
    run({
        {"box parallax",
         R"({"environment_map_array": [{"uuid": 4, "rotation": 90, "multiplier": 2, "tint": [1, 0.5, 0.25],
             "parallax": "box", "parallax_box_extent": [10, 5, 10], "parallax_box_capture_position": [0, 1, 0],
             "parallax_box_world_position": [3, 2, 1], "texture": "sky.hdr", "layout": "vertical_cross"}]})",
         true, "", [](const SceneAsset& s) {
             // The key parallax_box_capture_position fills parallax_box_capture_origin.
             const EnvironmentMapAsset& e = s.envMapArray[0];
             EXPECT_EQ(e.uuid, 4u);
             EXPECT_EQ(e.rotation, 90.0f);
             EXPECT_EQ(e.multiplier, 2.0f);
             EXPECT_EQ(e.tint, (float3{1, 0.5f, 0.25f}));
             EXPECT_EQ(e.parallax, EEnvMapParallax::Box);
             EXPECT_EQ(e.parallax_box_extent, (float3{10, 5, 10}));
             EXPECT_EQ(e.parallax_box_capture_origin, (float3{0, 1, 0}));
             EXPECT_EQ(e.parallax_box_world_position, (float3{3, 2, 1}));
             EXPECT_EQ(text(e.texture), "sky.hdr");
             EXPECT_EQ(e.layout, EEnvMapLayout::VerticalCross);
         }},
        {"no parallax ignores the box keys",
         R"({"environment_map_array": [{"parallax": "none", "parallax_box_extent": [10, 5, 10]}, {}]})", true, "",
         [](const SceneAsset& s) {
             // With parallax none the box keys are skipped, so the entry equals an empty one.
             ASSERT_EQ(s.envMapArray.size(), 2u);
             expect_same(s.envMapArray[0], EnvironmentMapAsset{});
             expect_same(s.envMapArray[1], EnvironmentMapAsset{});
         }},
        {"unknown parallax and layout",
         R"({"environment_map_array": [{"parallax": 1, "layout": "cube"}, {"parallax": "Box", "layout": null},
             {"parallax": null, "layout": 2}]})",
         true,
         warning(kSceneParser, "parse_env_maps: Unkown environment map type <number>") +
             warning(kSceneParser, "parse_env_maps: Unkown environment map layout cube") +
             warning(kSceneParser, "parse_env_maps: Unkown environment map type Box") +
             warning(kSceneParser, "parse_env_maps: Unkown environment map layout <null>") +
             warning(kSceneParser, "parse_env_maps: Unkown environment map type <null>") +
             warning(kSceneParser, "parse_env_maps: Unkown environment map layout <number>"),
         [](const SceneAsset& s) {
             // Unknown, capitalised or non-string values warn, quoting the value or a placeholder
             // such as <number> or <null>, and fall back to Off and LongLat. Null warns here,
             // whereas a null top-level array does not.
             for (const EnvironmentMapAsset& e : s.envMapArray) {
                 EXPECT_EQ(e.parallax, EEnvMapParallax::Off);
                 EXPECT_EQ(e.layout, EEnvMapLayout::LongLat);
             }
         }},
    });
}

// A path holding a NUL names another file than the one written (the file
// calls stop at the NUL), so every path member refuses it, as the SDK's path
// arguments do: what the path belonged to is left out, or keeps its default,
// with a warning; a root every path is read below fails the file.
TEST_F(SceneReader, PathsHoldingANulAreRefused) {
    const std::string nul = "\\u0000../../x";
    auto refused = [](const char* member, const char* before) {
        return warning(kParser, std::string("The ") + member + " \"" + before +
                                    "\\u0000...\" holds a NUL character, so it names no file; it is not read.");
    };
    // Only the refusal lines are expected, so a refused uri adds no second warning about a missing
    // URI. The asset root row returns false and has no scene check.
    run({
        {"mesh and sub-scene uri",
         R"({"instance_array": [{"instance_type": "mesh", "uri": "m.obj)" + nul + R"("}, {"instance_type": "subscene", "uri": "s.json)" + nul +
             R"("}, {"instance_type": "mesh", "uri": "kept.obj"}]})",
         true, refused("uri", "m.obj") + refused("uri", "s.json"),
         [](const SceneAsset& s) {
             // The refused mesh and sub-scene uris drop their entries; the third entry, with a
             // plain path, is the only one kept.
             ASSERT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(text(s.instanceArray[0].mesh().uri), "kept.obj");
         }},
        {"override textures and sampler",
         R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "box", "material_override": {
             "albedo_texture": "a.png)" + nul + R"(", "normal_texture": "n.png)" + nul + R"(", "arm_texture": "r.png)" + nul +
             R"(", "emission_texture": "e.png)" + nul + R"(", "sampler": "linear)" + nul + R"(", "metalness": 0.5}}]})",
         true,
         refused("albedo_texture", "a.png") + refused("normal_texture", "n.png") + refused("arm_texture", "r.png") +
             refused("emission_texture", "e.png") + refused("sampler", "linear"),
         [](const SceneAsset& s) {
             ASSERT_EQ(s.instanceArray.size(), 1u);
             const MaterialAsset& m = s.instanceArray[0].matOverride;
             // The refused textures and sampler set no properties bit, so only metalness is
             // marked.
             EXPECT_EQ(m.properties, uint32_t(EMaterialProperty::Metalness));
             EXPECT_EQ(m.albedoTexture, 0u);
             EXPECT_EQ(m.sampler, 0u);
         }},
        {"camera profile",
         R"({"camera_array": [{"camera_profile": "c.json)" + nul + R"("}]})", true, refused("camera_profile", "c.json"),
         [](const SceneAsset& s) {
             // The camera is kept; only its profile is left unset.
             ASSERT_EQ(s.cameraArray.size(), 1u);
             EXPECT_EQ(s.cameraArray[0].cameraProfileURI, 0u);
         }},
        {"environment map texture",
         R"({"environment_map_array": [{"texture": "sky.hdr)" + nul + R"("}, {"texture": "kept.hdr"}]})", true,
         refused("texture", "sky.hdr"),
         [](const SceneAsset& s) {
             // A refused environment texture drops the whole entry, so the second map moves to
             // index 0.
             ASSERT_EQ(s.envMapArray.size(), 1u);
             EXPECT_EQ(text(s.envMapArray[0].texture), "kept.hdr");
         }},
        {"light field uri",
         R"({"light_field_array": [{"type": "gaussian_field", "uri": "f.ply)" + nul + R"("}]})", true, refused("uri", "f.ply"),
         [](const SceneAsset& s) {
             // The light field is kept, with uri 0.
             ASSERT_EQ(s.lightFieldArray.size(), 1u);
             EXPECT_EQ(s.lightFieldArray[0].uri, 0u);
         }},
        {"asset root", R"({"asset_root_path": "assets)" + nul + R"(", "instance_array": [{"instance_type": "mesh", "uri": "m.obj"}]})",
         false, refused("asset_root_path", "assets"), nullptr},
    });
}

TEST_F(SceneReader, Animations) {
    // An absent frame_array gives no frames silently, while a null one warns, unlike the top-level
    // arrays, where null is skipped without a log.
    run({
        {"track with frames",
         R"({"animation_array": [{"uuid": 1, "target_uuid": 2, "type": "transform", "frame_array": [
             {"time_stamp": 0.5, "position": [1, 2, 3], "rotation": [0, 0, 2, 0]}, {}]}]})",
         true, "", [](const SceneAsset& s) {
             // Frame rotations are normalised too: [0, 0, 2, 0] becomes (0, 0, 1, 0), and an empty
             // frame object equals a default frame.
             ASSERT_EQ(s.animationArray.size(), 1u);
             const AnimationAsset& a = s.animationArray[0];
             EXPECT_EQ(a.uuid, 1u);
             EXPECT_EQ(a.targetUUID, 2u);
             EXPECT_EQ(a.type, EAnimationType::Transform);
             ASSERT_EQ(a.frameArray.size(), 2u);
             EXPECT_EQ(a.frameArray[0].timeStamp, 0.5f);
             EXPECT_EQ(a.frameArray[0].transform.position, (float3{1, 2, 3}));
             EXPECT_EQ(a.frameArray[0].transform.rotation, (quaternion{0, 0, 1, 0}));
             expect_same(a.frameArray[1], FrameAsset{});
         }},
        {"no frames", R"({"animation_array": [{"uuid": 1}]})", true, "",
         [](const SceneAsset& s) { EXPECT_EQ(s.animationArray[0].frameArray.size(), 0u); }},
        {"frame_array null", R"({"animation_array": [{"frame_array": null}]})", true,
         warning(kImporter, "animation frame_array field was not an array."),
         [](const SceneAsset& s) { EXPECT_EQ(s.animationArray[0].frameArray.size(), 0u); }},
        {"unknown type and bad frames",
         R"({"animation_array": [{"type": "rotate", "frame_array": [3, {"time_stamp": 1}]}, {"type": 0}]})", true,
         warning(kSceneParser, "parse_scene_animation: Unkown animation type rotate") +
             warning(kImporter, "animation frame_array entry 0 was not an object.") +
             warning(kSceneParser, "parse_scene_animation: Unkown animation type <number>"),
         [](const SceneAsset& s) {
             // Both tracks are kept. The unknown name leaves the raw type value 1, and the
             // non-object frame warns but keeps a slot with time stamp 0. Warnings come out in
             // file order: type, then frames, then the next track.
             ASSERT_EQ(s.animationArray.size(), 2u);
             EXPECT_EQ(uint32_t(s.animationArray[0].type), 1u);
             ASSERT_EQ(s.animationArray[0].frameArray.size(), 2u);
             EXPECT_EQ(s.animationArray[0].frameArray[0].timeStamp, 0.0f);
             EXPECT_EQ(s.animationArray[0].frameArray[1].timeStamp, 1.0f);
         }},
    });
}

TEST_F(SceneReader, LightFields) {
    run({
        {"both types",
         R"({"light_field_array": [{"uuid": 8, "type": "sparse_grid", "position": [1, 2, 3], "rotation": [0, 0, 0, 1],
             "scale": [2, 2, 2], "tint": [0.5, 0.5, 0.5], "uri": "grid.bin"}, {"type": "gaussian_field", "uri": "splats.ply"}]})",
         true, "", [](const SceneAsset& s) {
             ASSERT_EQ(s.lightFieldArray.size(), 2u);
             const LightFieldAsset& l = s.lightFieldArray[0];
             EXPECT_EQ(l.uuid, 8u);
             EXPECT_EQ(l.type, ELightFieldType::SparseGrid);
             EXPECT_EQ(l.position, (float3{1, 2, 3}));
             EXPECT_EQ(l.scale, (float3{2, 2, 2}));
             EXPECT_EQ(l.tint, (float3{0.5f, 0.5f, 0.5f}));
             EXPECT_EQ(text(l.uri), "grid.bin");
             EXPECT_EQ(s.lightFieldArray[1].type, ELightFieldType::GaussianField);
         }},
        {"no uri and unknown type", R"({"light_field_array": [{"type": "nerf"}, {"type": [1], "uri": 3}]})", true,
         warning(kSceneParser, "parse_scene_light_field: Unkown light field type nerf") +
             warning(kParser, "Light field provided without an URI.") +
             warning(kSceneParser, "parse_scene_light_field: Unkown light field type <array>") +
             warning(kParser, "Light field provided without an URI."),
         [](const SceneAsset& s) {
             ASSERT_EQ(s.lightFieldArray.size(), 2u);
             // An unknown or non-string type falls back to GaussianField. Each entry without a
             // string uri is kept with uri 0 after its warning, and the type warning comes first.
             EXPECT_EQ(s.lightFieldArray[0].type, ELightFieldType::GaussianField);
             EXPECT_EQ(s.lightFieldArray[0].uri, 0u);
         }},
    });
}

TEST_F(SceneReader, ReadingIntoAFilledSceneAppendsAndUpdatesInPlace) {
    // Starts from a scene that already holds records, to show which arrays append and which are
    // rewritten in place.
    SceneAsset scene(system());
    scene.instanceArray.resize(1);
    scene.cameraArray.resize(1);
    // Three light fields with uuid, scale and uri set, one more than the file's two, so both the
    // shrinking and the keeping of untouched members can be seen.
    scene.lightFieldArray.resize(3);
    for (uint32_t i = 0; i < 3; ++i) {
        scene.lightFieldArray[i].uuid = 100 + i;
        scene.lightFieldArray[i].scale = {5, 5, 5};
        scene.lightFieldArray[i].uri = id("old.bin");
    }
    scene.animationArray.resize(1);
    scene.animationArray[0].targetUUID = 55;
    // Five frames, so the frame count after the read shows whether frames are replaced or added.
    scene.animationArray[0].frameArray.resize(5);
    const char* json = R"({"instance_array": [{"instance_type": "mesh", "uri": "b.obj"}], "camera_array": [{"spp": 4}],
        "light_field_array": [{"uuid": 1, "uri": "new.bin"}, {"position": [1, 1, 1]}],
        "animation_array": [{"uuid": 7, "frame_array": [{"time_stamp": 2}]}, {"uuid": 8}]})";
    test::CaptureLogger log;
    ASSERT_TRUE(scene_from_json(test::FileBytes(json), scene));
    // The only warning comes from the second light field, which has no uri.
    EXPECT_EQ(log.dump(), warning(kParser, "Light field provided without an URI."));

    // Instances and cameras append after the existing entry, so the file's records land at index
    // 1.
    ASSERT_EQ(scene.instanceArray.size(), 2u);
    EXPECT_EQ(text(scene.instanceArray[1].mesh().uri), "b.obj");
    ASSERT_EQ(scene.cameraArray.size(), 2u);
    EXPECT_EQ(scene.cameraArray[1].spp, 4u);

    // Light fields are resized to the file's two and updated in place. Given keys overwrite, and
    // absent ones keep their old values, such as uuid 101, but an absent uri is reset to 0.
    ASSERT_EQ(scene.lightFieldArray.size(), 2u);
    EXPECT_EQ(scene.lightFieldArray[0].uuid, 1u);
    EXPECT_EQ(text(scene.lightFieldArray[0].uri), "new.bin");
    EXPECT_EQ(scene.lightFieldArray[0].scale, (float3{5, 5, 5}));  // not in the file: kept
    EXPECT_EQ(scene.lightFieldArray[1].uuid, 101u);
    EXPECT_EQ(scene.lightFieldArray[1].position, (float3{1, 1, 1}));
    EXPECT_EQ(scene.lightFieldArray[1].uri, 0u);

    // Animations follow the same rule: uuid 7 overwrites, targetUUID 55 survives, and the frame
    // array becomes exactly the file's one frame instead of growing from five.
    ASSERT_EQ(scene.animationArray.size(), 2u);
    EXPECT_EQ(scene.animationArray[0].uuid, 7u);
    EXPECT_EQ(scene.animationArray[0].targetUUID, 55u);
    ASSERT_EQ(scene.animationArray[0].frameArray.size(), 1u);
    EXPECT_EQ(scene.animationArray[0].frameArray[0].timeStamp, 2.0f);
    EXPECT_EQ(scene.animationArray[1].uuid, 8u);
}

TEST_F(SceneReader, ArraysThatAppendReserveOnce) {
    std::string instances, cameras;
    // Builds 25 comma-separated entries. The empty-object list serves both cameras and environment
    // maps, since both accept entries with no keys.
    for (int i = 0; i < 25; ++i) {
        instances += std::string(i ? "," : "") + R"({"instance_type": "primitive", "primitive_type": "box"})";
        cameras += std::string(i ? "," : "") + "{}";
    }
    SceneAsset scene(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes("{\"instance_array\": [" + instances + "], \"camera_array\": [" + cameras +
                                                "], \"environment_map_array\": [" + cameras + "]}"),
                                scene));
    // One-by-one growth would have stopped at 30.
    EXPECT_EQ(scene.instanceArray.capacity(), 25u);
    EXPECT_EQ(scene.cameraArray.capacity(), 25u);
    EXPECT_EQ(scene.envMapArray.capacity(), 25u);
}

TEST_F(SceneReader, NestedLockingScopeKeepsScratchUntilItEnds) {
    // The offset of this thread's linear allocator is read before and after the read.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    {
        // The test opens its own scope first, so any scope the reader opens is nested inside it.
        LinearAllocatorScope outer(linear);
        const uint32_t before = linear_offset(*linear);
        SceneAsset scene(system());
        ASSERT_TRUE(scene_from_json(test::FileBytes(R"({"camera_array": [{}]})"), scene));
        EXPECT_GT(linear_offset(*linear), before);  // the outer scope owns the rewind
        // The allocator is still locked after the read returns, because the outer scope is still
        // open.
        EXPECT_TRUE(linear_locked(*linear));
    }
    // Closing the outer scope rewinds the offset to 0, which also requires the allocator to be
    // empty when the test began.
    EXPECT_EQ(linear_offset(*linear), 0u);
}

}  // namespace
}  // namespace vorn
