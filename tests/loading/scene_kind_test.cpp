#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "assets/asset_key.h"
#include "loading/scene_kind.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

const char* const kMeshScene = R"({"version": 1, "instance_array": [{"instance_type": "mesh", "uri": "m.obj"}]})";
const char* const kBoxRobot = R"(<robot name="r"><link name="b"><visual><geometry><box size="1 1 1"/></geometry></visual></link></robot>)";

class SceneKind : public test::SceneLoadingTest {};

TEST_F(SceneKind, RegistersTwoStepsAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Scene);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[0].name), "read_scene");
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[1].name), "load_scene");
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Scene);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_scene);
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
}

TEST_F(SceneKind, FormatsAndFailures) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::string> content;  // none: no file at all
        EAssetStatus status;
        EAssetResult result;
        std::vector<std::string> problems;  // every WARNING and ERROR line; %s is the path
        uint32_t meshes;                    // mesh assets the load asked for
    };
    const std::string robotWithoutRobot = "<model/>";
    const std::vector<Case> cases = {
        {"json", "a.json", kMeshScene, EAssetStatus::Ready, EAssetResult::Success, {}, 1},
        {"upper-case extension", "b.JSON", kMeshScene, EAssetStatus::Ready, EAssetResult::Success, {}, 1},
        {"urdf", "c.urdf", kBoxRobot, EAssetStatus::Ready, EAssetResult::Success, {}, 0},
        {"gltf", "d.gltf", "{}", EAssetStatus::Failed, EAssetResult::InvalidData, {"Unsupported scene format for: %s"}, 0},
        {"usd", "e.usd", "#usda 1.0", EAssetStatus::Failed, EAssetResult::InvalidData, {"Unsupported scene format for: %s"}, 0},
        {"missing", "f.json", std::nullopt, EAssetStatus::Failed, EAssetResult::UriNotFound, {}, 0},
        {"empty", "g.json", "", EAssetStatus::Failed, EAssetResult::InvalidData, {}, 0},
        {"syntax error", "h.json", R"({"version": 1,})", EAssetStatus::Failed, EAssetResult::InvalidData,
         {"Error while parsing the json data: Missing a name for object member.",
          "The scene file %s could not be read; nothing of it is loaded."},
         0},
        {"version 2", "i.json", R"({"version": 2, "instance_array": [{"instance_type": "mesh", "uri": "m.obj"}]})",
         EAssetStatus::Failed, EAssetResult::InvalidData, {"The scene file %s could not be read; nothing of it is loaded."}, 0},
        {"malformed urdf", "j.urdf", "<robot><link>", EAssetStatus::Failed, EAssetResult::InvalidData,
         {"The urdf file could not be imported: unexpected end of data at byte 13",
          "The scene file %s could not be read; nothing of it is loaded."},
         0},
        {"urdf without robot", "k.urdf", robotWithoutRobot, EAssetStatus::Failed, EAssetResult::InvalidData,
         {"There is no \"robot\" root node in the urdf file.", "The scene file %s could not be read; nothing of it is loaded."}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.content ? write(c.file, *c.content) : mDir.file(c.file);
        test::stand_in_loads().clear();
        test::CaptureLogger log(uint8_t(ELogLevel::Warning) | uint8_t(ELogLevel::Error));
        const AssetRef ref = load(path);
        const AssetRecord record = *db().get_asset(ref);
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(record.result, c.result);
        std::vector<std::string> problems;
        for (const test::LogLine& line : log.lines) problems.push_back(line.message);
        std::vector<std::string> expected;
        for (std::string problem : c.problems) {
            if (size_t at = problem.find("%s"); at != std::string::npos) problem.replace(at, 2, path);
            expected.push_back(problem);
        }
        EXPECT_EQ(problems, expected);
        EXPECT_EQ(loads_of(EAssetKind::Mesh).size(), c.meshes);
        if (c.status == EAssetStatus::Ready) {
            EXPECT_EQ(record.data.mBuff.size, sizeof(SceneAsset));
            ASSERT_NE(scene_of(ref), nullptr);
        } else {
            // Nothing of a failed load stays behind: no bytes, no description.
            EXPECT_EQ(record.data.mBuff.data, nullptr);
            EXPECT_EQ(record.data.mBuff.size, 0u);
        }
        db().release(ref, true);
        EXPECT_EQ(db().asset_count(), 0u);
    }
}

TEST_F(SceneKind, ReleaseGivesBackEveryAssetTheSceneNamed) {
    write("assets/sub/inner.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "inner.obj"}]})");
    const std::string path = write("full.json", R"({"version": 1, "asset_root_path": "assets",
      "instance_array": [
        {"instance_type": "mesh", "uri": "a.obj", "material_override": {"albedo_texture": "a.png", "normal_texture": "n.png",
          "arm_texture": "arm.png", "emission_texture": "e.png", "sampler": "linear_clamp"}},
        {"instance_type": "primitive", "primitive_type": "box", "material_override": {"albedo_texture": "b.png"}},
        {"instance_type": "subscene", "uri": "sub/inner.json"}],
      "camera_array": [{"camera_profile": "lens.json", "resolution": [64, 32]}],
      "environment_map_array": [{"texture": "sky.hdr"}],
      "light_field_array": [{"type": "gaussian_field", "uri": "splats.ply"}, {"type": "sparse_grid", "uri": "grid.bin"}]})");
    const AssetRef scene = load(path);
    ASSERT_EQ(db().get_asset(scene)->status, EAssetStatus::Ready);
    // The scene, 2 meshes, 5 textures, a sampler, a profile, an ibl, 2 light
    // fields and the sub-scene; the inner mesh belongs to the sub-scene.
    EXPECT_EQ(db().asset_count(), 14u);
    EXPECT_EQ(db().find_scope_children(scene)->size(), 12u);
    db().release(scene, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(SceneKind, ChildrenHeldElsewhereOutliveTheScene) {
    const std::string path = write("s.json", kMeshScene);
    const AssetRef scene = load(path);
    const std::string meshName = dir() + "//m.obj";
    const AssetRef mesh = db().create(meshName.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
    EXPECT_EQ(db().get_ref_count(mesh), 2);
    db().release(scene, true);
    EXPECT_EQ(db().get_asset(mesh)->status, EAssetStatus::Ready);
    db().release(mesh, true);
}

TEST_F(SceneKind, TheSceneDirectoryComesFromTheName) {
    struct Case {
        const char* name;
        const char* directory;
    };
    const Case cases[] = {
        {"scene.json", "./"},       {"scenes/a.json", "scenes"}, {"/abs/dir/a.json", "/abs/dir"},
        {"/a.json", "/"},           {"a/b/c/d.urdf", "a/b/c"},   {"", "./"},
    };
    for (const Case& c : cases) {
        String directory(system());
        scene_directory(c.name, directory);
        EXPECT_STREQ(directory.c_str(), c.directory) << c.name;
    }
}

TEST_F(SceneKind, BareAndAbsoluteNamesResolveAgainstTheirDirectory) {
    write("s.json", kMeshScene);
    write("rooted.json", R"({"asset_root_path": "assets", "instance_array": [{"instance_type": "mesh", "uri": "m.obj"}]})");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir().c_str()), 0);
    const AssetRef bare = load("s.json");
    EXPECT_EQ(chdir(previous), 0);
    const AssetRef absolute = load(dir() + "/rooted.json");
    const std::vector<test::StandInLoad> meshes = loads_of(EAssetKind::Mesh);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].name, ".///m.obj");
    EXPECT_EQ(meshes[1].name, dir() + "/assets/m.obj");
    db().release(bare, true);
    db().release(absolute, true);
}

TEST_F(SceneKind, UnloadFreesTheDescriptionAndALoadBuildsItAgain) {
    const AssetRef scene = load(write("s.json", kMeshScene));
    EXPECT_EQ(db().unload(scene, true).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_asset(scene)->data.mBuff.data, nullptr);
    EXPECT_EQ(db().load(scene, 0).status, EAssetStatus::Ready);
    ASSERT_NE(scene_of(scene), nullptr);
    EXPECT_EQ(scene_of(scene)->instanceArray.size(), 1u);
    db().release(scene, true);
}

TEST_F(SceneKind, UnloadChecksWhatItIsGiven) {
    test::CaptureLogger log;
    AssetRecord empty;
    empty.status = EAssetStatus::Failed;
    EXPECT_EQ(unload_scene("x.json", &empty), EAssetResult::Success);
    EXPECT_EQ(log.lines.size(), 0u);

    uint8_t bytes[8] = {};
    AssetRecord stray = empty;
    stray.data.mBuff.size = sizeof(bytes);
    stray.data.mBuff.data = bytes;
    unload_scene("x.json", &stray);
    EXPECT_EQ(log.count("Scene asset buffer should be empty"), 1u);

    AssetRecord wrong = stray;
    wrong.status = EAssetStatus::Ready;
    unload_scene("x.json", &wrong);
    EXPECT_EQ(log.count("Incorrect buffer for scene file"), 1u);
    EXPECT_EQ(wrong.data.mBuff.data, nullptr);
    EXPECT_EQ(log.assertion_count(), 2u);
}

TEST_F(SceneKind, NoBytesReachTheLoadStep) {
    test::CaptureLogger log;
    AssetRecord record;
    record.format = EFileFormat::Json;
    EXPECT_EQ(load_scene("nothing.json", &record, 0, 0), EAssetResult::InvalidData);
    EXPECT_EQ(log.count("No file content buffer for scene: nothing.json"), 1u);
}

}  // namespace
}  // namespace vorn
