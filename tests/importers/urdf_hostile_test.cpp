// URDF files are outside input: truncated, mutated, absurdly nested or
// self-contradicting robots must give a result and a clear warning, never a
// crash, a leak or scratch memory left behind (the sanitizer build runs these
// under ASan and UBSan).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/linear_allocator.h"
#include "core/linear_allocator_scope.h"
#include "importers/urdf_importer.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

const char* const kRobot = R"(<?xml version="1.0"?>
<!-- a small arm -->
<robot name="arm">
  <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material>
  <link name="base"><visual><origin xyz="0 0 0.1" rpy="0 0 0"/>
    <geometry><cylinder length="0.2" radius="0.1"/></geometry>
    <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material></visual>
    <collision><geometry><box size="1 1 1"/></geometry></collision></link>
  <link name="upper"><visual><geometry><mesh filename="package://arm/meshes/upper.stl" scale="0.001 0.001 0.001"/></geometry>
    <material name="t"><texture filename="package://arm/textures/upper.png"/></material></visual></link>
  <link name="wrist"/>
  <link name="hand"><visual><origin rpy="1.57 0 0"/><geometry><sphere radius="0.05"/></geometry></visual></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <origin xyz="0 0 0.2" rpy="0 0.5 0"/><axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="elbow" type="fixed"><parent link="upper"/><child link="wrist"/><origin xyz="0.3 0 0"/></joint>
  <joint name="hand_joint" type="fixed"><parent link="wrist"/><child link="hand"/><origin xyz="0 0 0.1" rpy="0 0 1"/></joint>
</robot>
)";

class UrdfHostile : public test::SceneTest {
protected:
    // Imports the text; whenever the import is refused, a WARNING must say why.
    void import(const std::string& text) {
        SceneAsset scene(system());
        test::CaptureLogger log;
        const bool ok = parse_urdf_scene(text.data(), uint32_t(text.size()), ".", &scene);
        if (!ok) {
            ++refused;
            bool warned = false;
            for (const test::LogLine& line : log.lines)
                warned |= line.level == uint32_t(ELogLevel::Warning) && line.tag == "URDF Importer";
            EXPECT_TRUE(warned) << "refused without a warning: " << text;
        } else {
            ++imported;
            EXPECT_LE(scene.instanceArray.size(), 4u);
        }
    }

    uint32_t refused = 0;
    uint32_t imported = 0;
};

TEST_F(UrdfHostile, TheReferenceRobotImports) {
    SceneAsset scene(system());
    const std::string text = kRobot;
    ASSERT_TRUE(parse_urdf_scene(text.data(), uint32_t(text.size()), ".", &scene));
    EXPECT_EQ(scene.instanceArray.size(), 3u);
}

TEST_F(UrdfHostile, EveryTruncation) {
    const std::string text = kRobot;
    for (size_t length = 0; length <= text.size(); ++length) import(text.substr(0, length));
    // Cuts inside the robot element break the XML; only a cut after it reads.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(imported, 0u);
}

TEST_F(UrdfHostile, RandomMutations) {
    const std::string text = kRobot;
    const char alphabet[] = "<>/=\"' \n!?-[]&;#x0123456789.eE+-abclinkrobotjoint\xEF\xBB\xBF";
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = text;
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % (mutated.size() + 1);
            switch (random() % 3) {
                case 0: mutated.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
                case 1:
                    if (at < mutated.size()) mutated.erase(at, 1 + random() % 16);
                    break;
                default:
                    if (at < mutated.size()) mutated[at] = alphabet[random() % (sizeof(alphabet) - 1)];
                    break;
            }
        }
        import(mutated);
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(imported, 0u);
}

TEST_F(UrdfHostile, DeepNestingIsRefusedBeforeParsing) {
    // 100,000 nested elements in 700 KB: deep enough to exhaust the stack of
    // a recursive parser.
    std::string deep = "<robot name=\"deep\">";
    for (int i = 0; i < 100000; ++i) deep += "<link>";
    import(deep);
    std::string closed = deep;
    for (int i = 0; i < 100000; ++i) closed += "</link>";
    closed += "</robot>";
    import(closed);
    EXPECT_EQ(refused, 2u);
    EXPECT_NE(std::string(urdf_last_error()).find("nested more than"), std::string::npos);

    // As deep as allowed still parses.
    std::string limit = "<robot>";
    for (int i = 1; i < 256; ++i) limit += "<link>";
    for (int i = 1; i < 256; ++i) limit += "</link>";
    limit += "</robot>";
    import(limit);
    EXPECT_EQ(imported, 1u);
}

// Small hostile robots, each with what the import must make of it: a stray
// quote in an element's name must not hide the nesting after it, and a
// vector with a word in it keeps the numbers before the word, with one
// warning per file.
TEST_F(UrdfHostile, HostileReproducers) {
    std::string stack;
    for (int i = 0; i < 60000; ++i) stack += "<a>";
    const std::string box = "<geometry><box size=\"1 2 3\"/></geometry>";
    struct Case {
        const char* what;
        std::string text;
        bool imported;
        const char* warning;
        float3 position;  // of the first instance, when imported
    } cases[] = {
        {"quoted element name, then deep nesting", "<robot name=\"r\"><x\"/>" + stack, false,
         "elements are nested more than 256 levels deep", {}},
        {"quote in an attribute's name", "<robot name=\"r\"><x \"a=\"1\"/>" + stack, false,
         "elements are nested more than 256 levels deep", {}},
        {"word in an origin", "<robot><link name=\"l\"><visual><origin xyz=\"1 x 2\"/>" + box + "</visual></link></robot>",
         true, "Link l has a malformed xyz \"1 x 2\"; it is read as 1 0 0.", {0, 0, 1}},
        {"two words, one warning",
         "<robot><link name=\"l\"><visual><origin xyz=\"1 x 2\" rpy=\"a b c\"/>" + box + "</visual></link></robot>", true,
         "Link l has a malformed xyz \"1 x 2\"; it is read as 1 0 0.", {0, 0, 1}},
        {"no number at all takes the default",
         "<robot><link name=\"l\"><visual><origin xyz=\"x 1 2\"/>" + box + "</visual></link></robot>", true,
         "Link l has a malformed xyz \"x 1 2\"; it is read as 0 0 0.", {0, 0, 0}},
        {"two numbers are the file's to give",
         "<robot><link name=\"l\"><visual><origin xyz=\"1 2\"/>" + box + "</visual></link></robot>", true, nullptr,
         {2, 0, 1}},
        // Numbers no float holds would place the link nowhere: the file is
        // refused as one whose radius is no float is.
        {"an origin past a float's range",
         "<robot><link name=\"l\"><visual><origin xyz=\"1e39 0 0\"/>" + box + "</visual></link></robot>", false,
         "the xyz \"1e39 0 0\" of Link l holds a number past a float's range", {}},
        {"infinity in a size",
         "<robot><link name=\"l\"><visual><geometry><box size=\"1 inf 1\"/></geometry></visual></link></robot>", false,
         "the size \"1 inf 1\" of Link l holds a number past a float's range", {}},
        {"nan in a colour",
         "<robot><link name=\"l\"><visual><material><color rgba=\"nan 1 1 1\"/></material>" + box +
             "</visual></link></robot>",
         false, "the rgba \"nan 1 1 1\" of Link l holds a number past a float's range", {}},
        {"a joint's rotation past a float's range",
         "<robot><link name=\"a\"/><link name=\"l\"><visual>" + box +
             "</visual></link><joint name=\"j\"><parent link=\"a\"/><child link=\"l\"/><origin rpy=\"0 -1e39 0\"/>"
             "</joint></robot>",
         false, "the rpy \"0 -1e39 0\" of Joint j holds a number past a float's range", {}},
        {"an infinite radius",
         "<robot><link name=\"l\"><visual><geometry><sphere radius=\"inf\"/></geometry></visual></link></robot>", false,
         "the radius \"inf\" of link l is not a float", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneAsset scene(system());
        test::CaptureLogger log;
        EXPECT_EQ(parse_urdf_scene(c.text.data(), uint32_t(c.text.size()), ".", &scene), c.imported);
        const size_t warnings = log.count_containing("malformed") + log.count_containing("nested more than") +
                                log.count_containing("past a float's range") + log.count_containing("is not a float");
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count_containing(c.warning), 1u) << log.dump();
            EXPECT_EQ(warnings, 1u) << log.dump();
        } else {
            EXPECT_EQ(warnings, 0u) << log.dump();
        }
        if (c.imported) {
            ASSERT_EQ(scene.instanceArray.size(), 1u);
            EXPECT_EQ(scene.instanceArray[0].position, c.position);
            EXPECT_EQ(scene.instanceArray[0].rotation, (quaternion{0, 0, 0, 1}));
        }
    }
}

TEST_F(UrdfHostile, SelfContradictingRobots) {
    const std::vector<std::string> robots = {
        // A ring of joints, a joint onto itself and a joint to an unknown link.
        R"(<robot><link name="a"/><link name="b"><visual><geometry><box/></geometry></visual></link>
           <joint name="ab"><parent link="a"/><child link="b"/><origin/></joint>
           <joint name="ba"><parent link="b"/><child link="a"/><origin/></joint>
           <joint name="bb"><parent link="b"/><child link="b"/><origin/></joint></robot>)",
        // Every link named alike, and joints between them.
        R"(<robot><link name="x"><visual><geometry><box/></geometry></visual></link>
           <link name="x"><visual><geometry><sphere radius="1"/></geometry></visual></link>
           <link name="x"/><joint name="xx"><parent link="x"/><child link="x"/><origin xyz="1 1 1"/></joint></robot>)",
        // Required attributes missing everywhere.
        R"(<robot><link><visual><geometry><mesh/></geometry></visual></link><link name="m"><visual>
           <material><color/><texture/></material><geometry><mesh/></geometry></visual></link>
           <joint><parent/><child/></joint><joint name="j"><parent/><child/><origin/></joint></robot>)",
        // Bad numbers in every attribute that takes one.
        R"(<robot><link name="n"><visual><origin xyz="nan inf -inf" rpy="1e40 x 2"/>
           <material><color rgba="- - - -"/></material><geometry><box size="1e39 -0 0x1p3"/></geometry></visual></link></robot>)",
        R"(<robot><link name="n"><visual><geometry><cylinder length="-" radius="1"/></geometry></visual></link></robot>)",
        R"(<robot><link name="n"><visual><geometry><sphere radius="1e-50"/></geometry></visual></link></robot>)",
        "<robot>", "<robot/>", "<robot></robot><robot></robot>", "", "\xEF\xBB\xBF", "<", "<!--", "<![CDATA[", "<?xml",
        "<robot><link name=\"a\">&amp;&lt;&#x41;&#999999999;</link></robot>",
    };
    for (const std::string& text : robots) import(text);
    EXPECT_GT(refused, 0u);
}

TEST_F(UrdfHostile, LongChainsComposeEveryAncestor) {
    // Links listed root first, joints from the root down, one quarter turn
    // at the root joint that every later link inherits.
    const int n = 5000;
    std::string text = "<robot>";
    for (int i = 0; i < n; ++i) text += "<link name=\"l" + std::to_string(i) + "\"><visual><geometry><box/></geometry></visual></link>";
    for (int i = 1; i < n; ++i)
        text += "<joint name=\"j" + std::to_string(i) + "\"><parent link=\"l" + std::to_string(i - 1) + "\"/><child link=\"l" +
                std::to_string(i) + "\"/><origin xyz=\"1 0 0\"" + (i == 1 ? " rpy=\"0 0 1.5707963267948966\"" : "") + "/></joint>";
    text += "</robot>";
    SceneAsset scene(system());
    ASSERT_TRUE(parse_urdf_scene(text.data(), uint32_t(text.size()), ".", &scene));
    ASSERT_EQ(scene.instanceArray.size(), uint32_t(n));
    // Link k sits at URDF (1, k - 1, 0): engine (k - 1, 0, 1).
    for (int k : {1, 2, 100, n - 1}) {
        const float3 p = scene.instanceArray[uint32_t(k)].position;
        EXPECT_NEAR(p.x, float(k - 1), 1e-3f * float(k)) << k;
        EXPECT_NEAR(p.y, 0.0f, 1e-3f) << k;
        EXPECT_NEAR(p.z, 1.0f, 1e-3f) << k;
    }
}

// Many joints naming, one after the other, a link with a child of its own
// under the end of a long chain: each is checked for a loop against every
// joint taken before it, and the last one naming the link decides.
TEST_F(UrdfHostile, JointsReHangingALinkBelowALongChain) {
    const int n = 3000, again = 3000;
    auto joint = [](const std::string& name, const std::string& parent, const std::string& child) {
        return "<joint name=\"" + name + "\"><parent link=\"" + parent + "\"/><child link=\"" + child +
               "\"/><origin xyz=\"1 0 0\"/></joint>";
    };
    std::string text = "<robot>";
    for (int i = 0; i < n; ++i) text += "<link name=\"l" + std::to_string(i) + "\"/>";
    text += "<link name=\"c\"/><link name=\"d\"><visual><geometry><box/></geometry></visual></link>";
    for (int i = 1; i < n; ++i) text += joint("j" + std::to_string(i), "l" + std::to_string(i - 1), "l" + std::to_string(i));
    text += joint("cd", "c", "d");
    for (int k = 0; k < again; ++k) text += joint("k" + std::to_string(k), "l" + std::to_string(n - 1 - (again - 1 - k) % 2), "c");
    // The root under the leaf: a loop through the whole chain.
    text += joint("back", "d", "l0");
    text += "</robot>";
    SceneAsset scene(system());
    test::CaptureLogger log;
    ASSERT_TRUE(parse_urdf_scene(text.data(), uint32_t(text.size()), ".", &scene));
    EXPECT_EQ(log.count("Joint back would close a kinematic loop; it is skipped."), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("would close a kinematic loop"), 1u);
    ASSERT_EQ(scene.instanceArray.size(), 1u);
    // l(n - 1) at URDF x = n - 1, c one further, d one more: engine z.
    EXPECT_NEAR(scene.instanceArray[0].position.z, float(n + 1), 1e-3f * n);
}

// Scratch memory ending at every point of an import in turn, with nothing
// past it: the import either completes or fails with a warning and the scene
// untouched, and no table is ever indexed past its end. Links are listed leaf
// first, so composing the first link walks the whole chain.
TEST_F(UrdfHostile, RefusedScratchFailsTheImport) {
    const int n = 24;
    std::string text = "<robot>";
    for (int i = n - 1; i >= 0; --i) text += "<link name=\"l" + std::to_string(i) + "\"><visual><geometry><box/></geometry></visual></link>";
    text += "<link name=\"bare\"/>";
    for (int i = 1; i < n; ++i)
        text += "<joint name=\"j" + std::to_string(i) + "\"><parent link=\"l" + std::to_string(i - 1) + "\"/><child link=\"l" +
                std::to_string(i) + "\"/><origin xyz=\"1 0 0\"/></joint>";
    text += "</robot>";

    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    uint32_t outOfMemory = 0;
    bool done = false;
    for (uint32_t free = 8; !done && free < linear->mMemory.mSize / 2; free += 8) {
        SceneAsset scene(system());
        test::CountingAllocator overflow;
        overflow.byteLimit = 0;
        test::CaptureLogger log;
        bool ok = false;
        {
            LinearAllocatorScope scope(linear);
            ASSERT_NE(linear->allocate(linear->mMemory.mSize - linear_offset(*linear) - free, 1), nullptr);
            ok = parse_urdf_scene(text.data(), uint32_t(text.size()), ".", &scene, &overflow);
        }
        // Refused growth is reported by the container; nothing else may assert.
        ASSERT_EQ(log.assertion_count(), log.count("Vector: storage allocation failed.")) << free << "\n" << log.dump();
        EXPECT_EQ(overflow.live_count(), 0u);
        if (ok) {
            ASSERT_EQ(scene.instanceArray.size(), uint32_t(n)) << free;
            EXPECT_NEAR(scene.instanceArray[0].position.z, float(n - 1), 1e-3f) << "the leaf sits at the end of the chain";
            done = true;
        } else {
            ASSERT_EQ(scene.instanceArray.size(), 0u) << free;
            ASSERT_EQ(log.count_containing("could not be imported"), 1u) << free << "\n" << log.dump();
            outOfMemory += std::string(urdf_last_error()) == "out of memory";
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(outOfMemory, 0u) << "no refusal reached the import's own tables";
}

}  // namespace
}  // namespace vorn
