/*
 * Tests the URDF importer by building small robot XML texts, feeding them to parse_urdf_scene and
 * checking three things: the instances appended to a SceneAsset, the exact warning lines logged,
 * and the return value. Most cases are table rows passed through the fixture's run(), which gives
 * each row a fresh scene and logger. The URDF (x, y, z) axes come out in engine order (y, z, x),
 * so a box size of 1 2 3 becomes scale {2, 3, 1}. Separate tests cover fatal parse errors reported
 * through urdf_last_error, the file-name rules of urdf_file_path, and the number readers
 * parse_float3, parse_float4 and parse_leading_float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/axis_convention.h"
#include "core/quaternion.h"
#include "importers/urdf_importer.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::near;

// Appears in every expected warning line, because warning() formats each one as [WARNING][tag]
// message and a newline.
constexpr const char* kTag = "URDF Importer";

// Wraps the body in the robot root element that parse_urdf_scene needs; without that root the
// import is refused, as NoRobotLeavesTheSceneAlone shows.
std::string robot(const std::string& body) { return "<robot name=\"r\">" + body + "</robot>"; }

// Builds one whole captured line, trailing newline included, because cases compare the complete
// log dump and not a substring.
std::string warning(const std::string& message) { return std::string("[WARNING][") + kTag + "] " + message + "\n"; }

// One table row: a label, the URDF text, the expected return, the expected log and an optional
// check of the resulting scene.
struct UrdfCase {
    const char* name;
    std::string urdf;
    bool ok;
    // Concatenate one warning() per line in the order the importer emits them; an empty string
    // asserts that nothing was logged.
    std::string warnings;  // every WARNING line, in order
    // May be nullptr, in which case only the return value and the log are compared.
    std::function<void(const SceneAsset&)> check;
};

class UrdfImporter : public test::SceneTest {
protected:
    // Each case gets its own SceneAsset, so instances from one row cannot leak into the next. The
    // text goes through test::FileBytes into an AssetData buffer, and the root folder is always
    // ".".
    void run(const std::vector<UrdfCase>& cases) {
        for (const UrdfCase& c : cases) {
            SCOPED_TRACE(c.name);
            SceneAsset scene(system());
            // Both the Warning and Error bits are captured, so any unexpected error line also
            // makes the dump differ from c.warnings.
            test::CaptureLogger log(uint8_t(ELogLevel::Warning) | uint8_t(ELogLevel::Error));
            test::FileBytes bytes(c.urdf);
            const AssetData data = bytes.data();
            // The buffer is passed as raw chars together with its size, so the importer relies on
            // that length and not on a terminator.
            EXPECT_EQ(parse_urdf_scene(reinterpret_cast<const char*>(data.mBuff.data), data.mBuff.size, ".", &scene), c.ok);
            EXPECT_EQ(log.dump(), c.warnings);
            if (c.check) c.check(scene);
        }
    }

    // Expects exactly one instance, then returns the first; most single-link checks go through
    // this.
    static const InstanceAsset& only(const SceneAsset& scene) {
        EXPECT_EQ(scene.instanceArray.size(), 1u);
        return scene.instanceArray[0];
    }
    static float3 scale_of(const SceneAsset& scene) { return only(scene).scale; }
};

// Writes depth opening <a> tags followed by depth closing ones; with depth 300 this passes the
// importer's 256-level nesting limit.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// Places the visual body verbatim inside a single visual of a named link, so each case controls
// exactly which origin, material and geometry elements exist.
std::string visual_link(const std::string& name, const std::string& visual) {
    return "<link name=\"" + name + "\"><visual>" + visual + "</visual></link>";
}

// Gives a link a unit box, so that it yields one instance whose position can be checked.
std::string box_link(const std::string& name) { return visual_link(name, "<geometry><box size=\"1 1 1\"/></geometry>"); }

// Always writes a revolute joint with parent, child and origin; cases that need a missing element
// or another type write the XML by hand.
std::string joint(const std::string& name, const std::string& parent, const std::string& child, const std::string& xyz,
                  const std::string& rpy = "0 0 0") {
    return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + child +
           "\"/><origin xyz=\"" + xyz + "\" rpy=\"" + rpy + "\"/></joint>";
}

// Besides the checks below, the rows cover the fallbacks. A size of "big" warns and reads as 1 1
// 1. A size of "4" reads as URDF (4, 0, 0), which is engine {0, 0, 4}. A mesh without a filename
// is dropped with a warning. An empty geometry or a capsule counts as unsupported. A visual
// without geometry yields nothing, silently. Only the first visual of a link is used.
TEST_F(UrdfImporter, Geometry) {
    run({
        {"box size is converted to engine axes", robot(visual_link("b", R"(<geometry><box size="1 2 3"/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             EXPECT_EQ(only(s).type, EInstanceType::Primitive);
             EXPECT_EQ(only(s).primitive().type, EPrimitiveType::Box);
             // URDF size 1 2 3 is reordered to engine {2, 3, 1}.
             EXPECT_EQ(scale_of(s), (float3{2, 3, 1}));
         }},
        {"sphere radius on every axis", robot(visual_link("s", R"(<geometry><sphere radius="0.5"/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             EXPECT_EQ(only(s).primitive().type, EPrimitiveType::Sphere);
             EXPECT_EQ(scale_of(s), (float3{0.5f, 0.5f, 0.5f}));
         }},
        {"cylinder: half the length up, radius across",
         robot(visual_link("c", R"(<geometry><cylinder length="2" radius="0.1"/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             EXPECT_EQ(only(s).primitive().type, EPrimitiveType::Cylinder);
             // A length of 2 gives scale y 1 (half the length), and the radius of 0.1 goes on both
             // x and z. In the next row the radius " 0.25m" is accepted by reading only its
             // leading number, and with no length the y scale stays 1.
             EXPECT_EQ(scale_of(s), (float3{0.1f, 1.0f, 0.1f}));
         }},
        {"cylinder without a length keeps scale y", robot(visual_link("c", R"(<geometry><cylinder radius=" 0.25m"/></geometry>)")),
         true, "", [](const SceneAsset& s) { EXPECT_EQ(scale_of(s), (float3{0.25f, 1.0f, 0.25f})); }},
        {"a box wins over a sphere before it",
         robot(visual_link("b", R"(<geometry><sphere radius="3"/><box size="1 1 1"/></geometry>)")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(only(s).primitive().type, EPrimitiveType::Box); }},
        {"mesh with package path and scale",
         robot(visual_link("m", R"(<geometry><mesh filename="package://robot/meshes/base.stl" scale="1 2 3"/></geometry>)")), true,
         "", [](const SceneAsset& s) {
             EXPECT_EQ(only(s).type, EInstanceType::Mesh);
             EXPECT_EQ(text(only(s).mesh().uri), "robot/meshes/base.stl");
             // A mesh scale is reordered the same way as a box size.
             EXPECT_EQ(scale_of(s), (float3{2, 3, 1}));
         }},
        {"plain mesh path kept", robot(visual_link("m", R"(<geometry><mesh filename="meshes/base.stl"/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             EXPECT_EQ(text(only(s).mesh().uri), "meshes/base.stl");
             // Without a scale attribute the mesh keeps unit scale. The following rows show that a
             // name too short to hold a prefix stays as it is, and that text after a prefix found
             // inside the name is used.
             EXPECT_EQ(scale_of(s), (float3{1, 1, 1}));
         }},
        {"short names are not searched", robot(visual_link("m", R"(<geometry><mesh filename="a.stl"/></geometry>)")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(text(only(s).mesh().uri), "a.stl"); }},
        {"a prefix inside the name: the text after it",
         robot(visual_link("m", R"(<geometry><mesh filename="file:package://arm/a.obj"/></geometry>)")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(text(only(s).mesh().uri), "arm/a.obj"); }},
        {"unparsable size falls back to 1", robot(visual_link("b", R"(<geometry><box size="big"/></geometry>)")), true,
         "[WARNING][URDF Importer] Link b has a malformed size \"big\"; it is read as 1 1 1.\n",
         [](const SceneAsset& s) { EXPECT_EQ(scale_of(s), (float3{1, 1, 1})); }},
        {"one number leaves the rest 0", robot(visual_link("b", R"(<geometry><box size="4"/></geometry>)")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(scale_of(s), (float3{0, 0, 4})); }},
        {"mesh without a file is dropped", robot(visual_link("m", "<geometry><mesh/></geometry>") + box_link("b")), true,
         warning("Link m has no mesh geometry."), [](const SceneAsset& s) { EXPECT_EQ(text(only(s).name), "b"); }},
        {"empty geometry is unsupported", robot(visual_link("e", "<geometry/>")), true, warning("Link e has an unsupported geometry."),
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray.size(), 0u); }},
        {"capsule is unsupported", robot(visual_link("e", R"(<geometry><capsule radius="1" length="2"/></geometry>)")), true,
         warning("Link e has an unsupported geometry."), nullptr},
        {"a visual without geometry is a silent placeholder", robot(visual_link("p", R"(<origin xyz="1 0 0"/>)")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray.size(), 0u); }},
        {"only the first visual counts",
         robot(R"(<link name="v"><visual><geometry><sphere radius="2"/></geometry></visual>)"
               R"(<visual><geometry><box size="1 1 1"/></geometry></visual></link>)"),
         true, "", [](const SceneAsset& s) { EXPECT_EQ(only(s).primitive().type, EPrimitiveType::Sphere); }},
    });
}

TEST_F(UrdfImporter, VisualOriginAndMaterial) {
    run({
        {"origin xyz in engine axes", robot(visual_link("o", R"(<origin xyz="1 2 3"/><geometry><box/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             // Origin xyz 1 2 3 maps to {2, 3, 1}; without rpy the rotation stays the identity
             // quaternion.
             EXPECT_EQ(only(s).position, (float3{2, 3, 1}));
             EXPECT_EQ(only(s).rotation, (quaternion{0, 0, 0, 1}));
         }},
        {"origin rpy through quaternion_from_euler of (p, y, r)",
         robot(visual_link("o", R"(<origin rpy="0.1 0.2 0.3"/><geometry><box/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             // With roll 0.1, pitch 0.2 and yaw 0.3, the angles are passed as (0.2, 0.3, 0.1).
             // This matches the axis mapping, in which URDF y, z and x become engine x, y and z.
             EXPECT_TRUE(near(only(s).rotation, quaternion_from_euler({0.2f, 0.3f, 0.1f}), 1e-6f));
             EXPECT_EQ(only(s).position, (float3{0, 0, 0}));
         }},
        {"rgba of three numbers has alpha 0",
         robot(visual_link("c", R"(<material name="red"><color rgba="1 0 0"/></material><geometry><box/></geometry>)")), true,
         "", [](const SceneAsset& s) {
             // Three numbers fill r, g and b, and the missing alpha reads as 0 rather than 1. Only
             // the AlbedoColor bit is set.
             EXPECT_EQ(only(s).matOverride.albedoColor, (float4{1, 0, 0, 0}));
             EXPECT_EQ(only(s).matOverride.properties, uint32_t(EMaterialProperty::AlbedoColor));
         }},
        {"rgba without a number is white", robot(visual_link("c", R"(<material><color rgba="red"/></material><geometry><box/></geometry>)")),
         true, "[WARNING][URDF Importer] Link c has a malformed rgba \"red\"; it is read as 1 1 1 1.\n", [](const SceneAsset& s) {
             // With no number at all the whole white fallback is used and a warning is logged, but
             // the color bit is still set.
             EXPECT_EQ(only(s).matOverride.albedoColor, (float4{1, 1, 1, 1}));
             EXPECT_TRUE(only(s).matOverride.has(EMaterialProperty::AlbedoColor));
         }},
        {"texture path and bit",
         robot(visual_link("t", R"(<material><texture filename="package://r/t.png"/></material><geometry><box/></geometry>)")), true,
         "", [](const SceneAsset& s) {
             // Texture names follow the same prefix stripping as mesh names; only the
             // AlbedoTexture bit is set.
             EXPECT_EQ(text(only(s).matOverride.albedoTexture), "r/t.png");
             EXPECT_EQ(only(s).matOverride.properties, uint32_t(EMaterialProperty::AlbedoTexture));
         }},
        {"empty texture path still sets the bit",
         robot(visual_link("t", R"(<material><texture filename=""/></material><geometry><box/></geometry>)")), true, "",
         [](const SceneAsset& s) {
             // An empty filename leaves the texture handle at 0 even though the texture bit is
             // set.
             EXPECT_EQ(only(s).matOverride.albedoTexture, 0u);
             EXPECT_TRUE(only(s).matOverride.has(EMaterialProperty::AlbedoTexture));
         }},
        {"every other field keeps the instance defaults", robot(visual_link("d", "<geometry><box/></geometry>")), true, "",
         [](const SceneAsset& s) {
             // An instance built from a plain box changes only its name, type and scale. The
             // material override keeps its defaults, and the scene's root folder is the "." that
             // run() passes.
             const InstanceAsset& instance = only(s);
             EXPECT_EQ(instance.uuid, kUnassignedUUID);
             EXPECT_EQ(instance.position, (float3{0, 0, 0}));
             EXPECT_EQ(instance.rotation, (quaternion{0, 0, 0, 1}));
             EXPECT_EQ(instance.matOverride.properties, 0u);
             EXPECT_EQ(instance.matOverride.albedoColor, (float4{1, 1, 1, 1}));
             EXPECT_EQ(instance.matOverride.perceptualRoughness, 1.0f);
             EXPECT_TRUE(instance.enabled);
             EXPECT_FALSE(instance.smooth);
             EXPECT_FALSE(instance.convertAxis);
             EXPECT_EQ(text(s.rootFolder), ".");
         }},
    });
}

// The chain is root, then a, then b, each one unit along URDF x from its parent, which is engine
// z.
TEST_F(UrdfImporter, JointChains) {
    const std::string chain = box_link("root") + box_link("a") + box_link("b") + joint("j1", "root", "a", "1 0 0") +
                              joint("j2", "a", "b", "1 0 0");
    run({
        {"offsets add up along the chain", robot(chain), true, "",
         [](const SceneAsset& s) {
             // ASSERT ends the check before indexing if the count differs; instances appear in
             // link order.
             ASSERT_EQ(s.instanceArray.size(), 3u);
             EXPECT_EQ(s.instanceArray[0].position, (float3{0, 0, 0}));
             // Offsets accumulate along the chain: a is at engine z 1, and b is at 1 + 1 = 2.
             EXPECT_EQ(s.instanceArray[1].position, (float3{0, 0, 1}));
             EXPECT_EQ(s.instanceArray[2].position, (float3{0, 0, 2}));
         }},
        {"a link without visual still carries its child",
         robot(box_link("root") + "<link name=\"mid\"/>" + box_link("tip") + joint("j1", "root", "mid", "0 0 1") +
               joint("j2", "mid", "tip", "0 0 1")),
         true, "", [](const SceneAsset& s) {
             // mid has no visual, so it makes no instance, yet its joint still counts. Two steps
             // of URDF z 1 give engine y 2 for tip.
             ASSERT_EQ(s.instanceArray.size(), 2u);
             EXPECT_EQ(text(s.instanceArray[1].name), "tip");
             EXPECT_EQ(s.instanceArray[1].position, (float3{0, 2, 0}));
         }},
        {"a joint rotation turns the child's offset",
         robot(box_link("root") + visual_link("a", R"(<origin xyz="1 0 0"/><geometry><box/></geometry>)") +
               joint("j", "root", "a", "0 0 0", "0 0 1.5707963")),
         true, "", [](const SceneAsset& s) {
             // Yaw of 90 degrees about URDF z turns URDF x into URDF y: engine (0, 0, 1) into (1, 0, 0).
             EXPECT_TRUE(near(s.instanceArray[1].position, {1, 0, 0}, 1e-6f));
         }},
        {"a later joint for the same child replaces the first",
         robot(chain + joint("j3", "root", "b", "0 5 0")), true, "",
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray[2].position, (float3{5, 0, 0})); }},
        {"unknown links and missing elements",
         robot(box_link("a") + joint("j1", "nobody", "a", "1 0 0") + "<joint name=\"j2\"><parent link=\"a\"/></joint>" +
               "<joint name=\"j3\"><child link=\"a\"/><origin xyz=\"1 0 0\"/></joint>"),
         true,
         warning("Joint j1 has invalid parent or child link.") + warning("Joint j2 is missing parent, child or origin node") +
             warning("Joint j3 is missing parent, child or origin node"),
         [](const SceneAsset& s) { EXPECT_EQ(only(s).position, (float3{0, 0, 0})); }},
        {"a joint without origin is at its parent's frame",
         robot(chain + R"(<link name="tip"><visual><origin xyz="0 0 0.5"/><geometry><box/></geometry></visual></link>)" +
               R"(<joint name="fixed" type="fixed"><parent link="b"/><child link="tip"/></joint>)"),
         true, "", [](const SceneAsset& s) {
             // The fixed joint has no origin, so tip starts from b's frame.
             ASSERT_EQ(s.instanceArray.size(), 4u);
             // b sits at URDF x = 2; the tip's own origin lifts it 0.5 along URDF z.
             EXPECT_EQ(s.instanceArray[3].position, (float3{0, 0.5f, 2}));
             // No rpy appears anywhere along the path, so the rotation stays the identity.
             EXPECT_EQ(s.instanceArray[3].rotation, (quaternion{0, 0, 0, 1}));
         }},
        {"a robot without links", robot(joint("j", "a", "b", "0 0 0")), true, warning("Joint j has invalid parent or child link."),
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray.size(), 0u); }},
        {"a joint closing a loop is skipped",
         robot(chain + joint("back", "b", "root", "0 0 7") + joint("self", "a", "a", "0 0 7")), true,
         warning("Joint back would close a kinematic loop; it is skipped.") +
             warning("Joint self would close a kinematic loop; it is skipped."),
         [](const SceneAsset& s) {
             // Both loop-closing joints are ignored, so positions match the plain chain. The
             // warnings follow joint order.
             EXPECT_EQ(s.instanceArray[0].position, (float3{0, 0, 0}));
             EXPECT_EQ(s.instanceArray[2].position, (float3{0, 0, 2}));
         }},
    });
}

// Each missing attribute skips only the element that lacks it, and logs a warning naming the
// element where a name is known.
TEST_F(UrdfImporter, MissingAttributesAreSkippedWithAWarning) {
    run({
        {"link without a name", robot("<link><visual><geometry><box/></geometry></visual></link>" + box_link("b")), true,
         warning("A link without a name is skipped."), [](const SceneAsset& s) { EXPECT_EQ(text(only(s).name), "b"); }},
        {"color without rgba", robot(visual_link("c", "<material><color/></material><geometry><box/></geometry>")), true,
         warning("Link c has a color without rgba; the color is ignored."),
         [](const SceneAsset& s) { EXPECT_EQ(only(s).matOverride.properties, 0u); }},
        {"texture without filename", robot(visual_link("t", "<material><texture/></material><geometry><box/></geometry>")), true,
         warning("Link t has a texture without filename; the texture is ignored."),
         [](const SceneAsset& s) { EXPECT_EQ(only(s).matOverride.properties, 0u); }},
        {"joint without a name", robot(box_link("a") + box_link("b") + "<joint><parent link=\"a\"/><child link=\"b\"/><origin/></joint>"),
         true, warning("A joint without a name is skipped."), nullptr},
        {"joint parent without link",
         robot(box_link("a") + box_link("b") + "<joint name=\"j\"><parent/><child link=\"b\"/><origin xyz=\"1 0 0\"/></joint>"), true,
         warning("Joint j has a parent or child without a link attribute; it is skipped."),
         [](const SceneAsset& s) { EXPECT_EQ(s.instanceArray[1].position, (float3{0, 0, 0})); }},
    });
}

// A filename holding a NUL (a character reference writes one) would name
// another file than the one written: the mesh or texture is left out with a
// warning, and a link whose mesh it was keeps its place in the joints'
// chain. Every other name form is read as the file it names.
TEST_F(UrdfImporter, FileNamesAreReadInEveryFormAndOneHoldingANulIsRefused) {
    // c hangs off m by one URDF x unit, so dropping m's mesh still has to leave c's offset intact.
    const std::string child = box_link("c") + joint("j", "m", "c", "1 0 0");
    run({
        {"mesh name holding a NUL",
         robot(visual_link("m", "<geometry><mesh filename=\"m.stl&#0;../../x.stl\"/></geometry>") + child), true,
         warning("Link m names its mesh \"m.stl\\u0000...\", which holds a NUL character and so names no file; the mesh is left out."),
         [](const SceneAsset& s) {
             // m yields no instance, so c is the only one, at engine z 1 from the joint.
             ASSERT_EQ(s.instanceArray.size(), 1u);
             EXPECT_EQ(text(s.instanceArray[0].name), "c");
             EXPECT_EQ(s.instanceArray[0].position, (float3{0, 0, 1}));
         }},
        {"texture name holding a NUL",
         robot(visual_link("t", "<material><texture filename=\"file:///a.png&#x0;x\"/></material><geometry><box/></geometry>")),
         true,
         warning("Link t names its texture \"file:///a.png\\u0000...\", which holds a NUL character and so names no file; the texture is left out."),
         [](const SceneAsset& s) { EXPECT_EQ(only(s).matOverride.properties, 0u); }},
    });
    struct Form {
        const char* name;
        const char* file;
    };
    // The file: forms lose their scheme, and the localhost host is dropped as well. Percent
    // escapes are decoded ("%20" becomes a space), but an invalid escape such as "%zz" is kept as
    // written. The scheme matches in any letter case.
    const Form forms[] = {
        {"meshes/a.stl", "meshes/a.stl"},
        {"package://robot/meshes/a.stl", "robot/meshes/a.stl"},
        {"/abs/meshes/a.stl", "/abs/meshes/a.stl"},
        {"file:///abs/my%20meshes/a.stl", "/abs/my meshes/a.stl"},
        {"file://localhost/abs/a.stl", "/abs/a.stl"},
        {"FILE:/abs/a.stl", "/abs/a.stl"},
        {"file://meshes/a.stl", "meshes/a.stl"},
        {"file:///abs/a%zz.stl", "/abs/a%zz.stl"},
    };
    for (const Form& f : forms) {
        std::string path;
        // Takes a pointer and a length, and on success writes the resolved path.
        EXPECT_TRUE(urdf_file_path(f.name, std::strlen(f.name), path)) << f.name;
        EXPECT_EQ(path, f.file) << f.name;
    }
    std::string untouched = "kept";
    // A length of 7 includes the embedded NUL; the call fails and leaves the output string as it
    // was.
    EXPECT_FALSE(urdf_file_path("a.stl\0b", 7, untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST_F(UrdfImporter, DuplicateLinkNamesKeepEveryLink) {
    // Joints name the last link of a name; the tables cover every link, so
    // none drops out and the one after the duplicate keeps its place.
    run({
        {"duplicates",
         robot(box_link("a") + box_link("a") + box_link("c") + joint("j", "a", "c", "1 0 0")), true,
         warning("Link name a is used more than once; joints refer to the last such link."), [](const SceneAsset& s) {
             // All three links become instances. j names the second a, which sits at the origin,
             // so c lands at engine z 1.
             ASSERT_EQ(s.instanceArray.size(), 3u);
             EXPECT_EQ(text(s.instanceArray[2].name), "c");
             EXPECT_EQ(s.instanceArray[2].position, (float3{0, 0, 1}));
         }},
    });
}

// Unlike vectors, which fall back on bad text, a radius or length that cannot be read as a float
// fails the whole import.
TEST_F(UrdfImporter, TextThatCannotBeImported) {
    struct Case {
        const char* name;
        std::string urdf;
        std::string error;  // what urdf_last_error says
    };
    const std::vector<Case> cases = {
        {"text before the root", "x<robot/>", "expected < at byte 0"},
        {"unclosed element", "<robot><link name=\"a\">", "unexpected end of data at byte 22"},
        {"radius not a number", robot(visual_link("s", R"(<geometry><sphere radius="abc"/></geometry>)")),
         "stof: the radius \"abc\" of link s is not a float"},
        {"length out of range", robot(visual_link("c", R"(<geometry><cylinder length="1e99"/></geometry>)")),
         "stof: the length \"1e99\" of link c is not a float"},
        {"nesting too deep", nested(300),
         "elements are nested more than 256 levels deep"},
    };
    // For "unclosed element", `<robot>` is 7 bytes and `<link name="a">` is 15, so the data ends
    // at byte 22, where the error is reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(system());
        test::CaptureLogger log;
        EXPECT_FALSE(parse_urdf_scene(c.urdf.data(), uint32_t(c.urdf.size()), ".", &scene));
        // urdf_last_error returns the message of the failed import.
        EXPECT_EQ(std::string(urdf_last_error()), c.error);
        // The same message is logged exactly once, after a fixed prefix.
        EXPECT_EQ(log.count("The urdf file could not be imported: " + c.error), 1u) << log.dump();
        // A failed import leaves the scene as it was: no instances and no root folder.
        EXPECT_EQ(scene.instanceArray.size(), 0u);
        EXPECT_EQ(scene.rootFolder, 0u);
    }
}

// A document without a robot root fails with a warning only, so urdf_last_error stays empty and
// the root folder is left unset.
TEST_F(UrdfImporter, NoRobotLeavesTheSceneAlone) {
    SceneAsset scene(system());
    test::CaptureLogger log;
    const std::string urdf = "<?xml version=\"1.0\"?><!-- no robot --><model name=\"x\"/>";
    EXPECT_FALSE(parse_urdf_scene(urdf.data(), uint32_t(urdf.size()), ".", &scene));
    EXPECT_EQ(log.dump(), warning("There is no \"robot\" root node in the urdf file."));
    EXPECT_STREQ(urdf_last_error(), "");
    EXPECT_EQ(scene.rootFolder, 0u);
}

TEST_F(UrdfImporter, AnnouncesTheModelSkipsTheByteOrderMarkAndKeepsTheRootFolder) {
    // The three leading bytes ahead of the root are skipped, and the robot name is used in the
    // announcement log line.
    const std::string urdf = "\xEF\xBB\xBF<robot name=\"arm\">" + box_link("a") + "</robot>";
    // The root folder is stored as given, and a null pointer is stored as an empty text.
    for (const char* root : {"robots", "", static_cast<const char*>(nullptr)}) {
        SceneAsset scene(system());
        test::CaptureLogger log;
        ASSERT_TRUE(parse_urdf_scene(urdf.data(), uint32_t(urdf.size()), root, &scene));
        EXPECT_EQ(log.count("Importing the urdf model arm."), 1u);
        EXPECT_EQ(text(scene.rootFolder), root != nullptr ? root : "");
        EXPECT_EQ(scene.instanceArray.size(), 1u);
    }
}

// The two default instances already in the scene stay at the front, and the import appends after
// them.
TEST_F(UrdfImporter, AppendsToWhatTheSceneHolds) {
    SceneAsset scene(system());
    scene.instanceArray.resize(2);
    const std::string urdf = robot(box_link("a") + box_link("b") + joint("j", "a", "b", "1 0 0"));
    ASSERT_TRUE(parse_urdf_scene(urdf.data(), uint32_t(urdf.size()), ".", &scene));
    ASSERT_EQ(scene.instanceArray.size(), 4u);
    // b is the second imported link, at index 2 + 1 = 3, offset by the joint to engine z 1.
    EXPECT_EQ(text(scene.instanceArray[3].name), "b");
    EXPECT_EQ(scene.instanceArray[3].position, (float3{0, 0, 1}));
}

TEST_F(UrdfImporter, NumberRules) {
    // Vectors read as sscanf "%f %f %f" reads them: the numbers before the
    // first text that is none, the rest 0; the fallback only when not one
    // number converts.
    const struct {
        const char* text;
        float3 value;
        // Whether the parse reports the text as malformed; whitespace-only, empty and null text
        // fall back without that flag.
        bool malformed;
    } vectors[] = {
        {"1 2 3", {1, 2, 3}, false},
        {"1 2", {1, 2, 0}, false},
        {" 1 2 3 4 ", {1, 2, 3}, false},
        {"1 x 2", {1, 0, 0}, true},
        {"1 2 x", {1, 2, 0}, true},
        {"1,2,3", {1, 0, 0}, true},
        {"-0.5e1 2", {-5, 2, 0}, false},
        {"x 1 2", {9, 9, 9}, true},
        {"  ", {9, 9, 9}, false},
        {"", {9, 9, 9}, false},
        {nullptr, {9, 9, 9}, false},
    };
    // The flag starts opposite to the expected value, so each case proves that it was written.
    for (const auto& c : vectors) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // For example, "1 x 2" expects {1, 0, 0} with the flag set, and "x 1 2" expects the
        // fallback {9, 9, 9} with the flag set.
        bool malformed = !c.malformed;
        EXPECT_EQ(parse_float3(c.text, {9, 9, 9}, &malformed), c.value);
        EXPECT_EQ(malformed, c.malformed);
    }
    // Against sscanf itself, on text it takes for part of a number ("1e",
    // "0x"), hexadecimal and special numbers and odd separators.
    const char* const scanned[] = {
        "1e 2 3",    "0x 1 2",  "1e+ 2 3",   "1e- 2",        "0x1p3 1 2", "0X1P-2",     "0x.8 1",  "0xg 1",
        "nan 1 2",   "inf 2 3", "-infinity", "infx 1",       "in 1",      "nan(abc) 1", "1.5.2 3", "1.e3 .5",
        ". 1 2",     "-",       "+-1 2",     "--1",          "1e39 1 1",  "1e-50 1 1",  "1ex 2",   "1\t2\n3",
        "+.5e-1 2",  "0x1p 2",  "1e2e3 4",   "\v1 \f2 \r3", "1 2 3 4",  "0x",
    };
    for (const char* text : scanned) {
        SCOPED_TRACE(text);
        float expected3[3] = {0, 0, 0}, expected4[4] = {0, 0, 0, 0};
        // sscanf leaves unconverted slots at their preset 0, which is what the parsers must
        // produce after at least one number is read.
        const int n3 = std::sscanf(text, "%f %f %f", &expected3[0], &expected3[1], &expected3[2]);
        const int n4 = std::sscanf(text, "%f %f %f %f", &expected4[0], &expected4[1], &expected4[2], &expected4[3]);
        const float3 got3 = parse_float3(text, {9, 9, 9});
        const float4 got4 = parse_float4(text, {9, 9, 9, 9});
        // When sscanf converts nothing, the expected result is the fallback.
        const float3 want3 = n3 >= 1 ? float3{expected3[0], expected3[1], expected3[2]} : float3{9, 9, 9};
        const float4 want4 = n4 >= 1 ? float4{expected4[0], expected4[1], expected4[2], expected4[3]} : float4{9, 9, 9, 9};
        // Bit for bit, so that NaN compares too.
        EXPECT_EQ(std::memcmp(&got3, &want3, sizeof(got3)), 0) << got3.x << " " << got3.y << " " << got3.z;
        EXPECT_EQ(std::memcmp(&got4, &want4, sizeof(got4)), 0) << got4.x << " " << got4.y << " " << got4.z << " " << got4.w;
    }
    bool malformed = false;
    // parse_float4 follows the same rules: trailing text after three numbers sets the flag and
    // leaves w at 0.
    EXPECT_EQ(parse_float4("1 0 0 x", {1, 1, 1, 1}, &malformed), (float4{1, 0, 0, 0}));
    EXPECT_TRUE(malformed);
    EXPECT_EQ(parse_float4("red", {1, 1, 1, 1}, &malformed), (float4{1, 1, 1, 1}));
    EXPECT_TRUE(malformed);
    // The malformed pointer is optional.
    EXPECT_EQ(parse_float4("0.5 0.25", {1, 1, 1, 1}), (float4{0.5f, 0.25f, 0, 0}));
    float value = 7.0f;
    // Leading spaces are skipped and text after the number is ignored, so "  2.5cm" reads as 2.5.
    EXPECT_TRUE(parse_leading_float("  2.5cm", &value));
    EXPECT_EQ(value, 2.5f);
    // Empty or non-numeric text fails, and so do values that overflow or underflow a float (1e60,
    // -1e60, 1e-60); in every such case the output keeps its previous value.
    for (const char* bad : {"", "abc", " ", "1e60", "-1e60", "1e-60"}) {
        value = 7.0f;
        EXPECT_FALSE(parse_leading_float(bad, &value)) << bad;
        EXPECT_EQ(value, 7.0f);
    }
}

}  // namespace
}  // namespace vorn
