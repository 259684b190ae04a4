#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_key.h"
#include "core/quaternion.h"
#include "loading/scene_instance.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

bool near3(float3 a, float3 b) { return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f; }

class RuntimeScene : public test::SceneLoadingTest {
protected:
    SceneInstance* create(const std::string& path) { return create_scene_instance(path.c_str(), system()); }

    // A scene built straight from a description, outside the database.
    SceneInstance* build(const SceneAsset& description) {
        SceneInstance* scene = new (system()->allocate(sizeof(SceneInstance), alignof(SceneInstance))) SceneInstance(system());
        scene->add_scene(description, SceneTransform{});
        return scene;
    }

    static std::vector<float> xs(const SceneInstance& scene) {
        std::vector<float> out;
        for (const SceneInstanceObject* object : scene.instances) out.push_back(object->position.x);
        return out;
    }
};

TEST_F(RuntimeScene, ObjectsGetFreshIdsAndCopies) {
    const std::string path = write("s.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "a.obj"}, {"instance_type": "mesh", "uri": "b.obj"}, {"instance_type": "mesh", "uri": "a.obj"}],
      "camera_array": [{"uuid": 11, "spp": 4}, {"uuid": 12}],
      "light_array": [{"type": "point", "uuid": 13}], "environment_map_array": [{"uuid": 14}],
      "light_field_array": [{"uuid": 15, "type": "sparse_grid", "uri": "g.bin"}]})");
    SceneInstance* scene = create(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 3u);
    ASSERT_EQ(scene->cameras.size(), 2u);
    EXPECT_EQ(scene->lights.size(), 1u);
    EXPECT_EQ(scene->envMaps.size(), 1u);
    EXPECT_EQ(scene->lightFields.size(), 1u);
    std::set<uint64_t> ids;
    for (const SceneInstanceObject* object : scene->instances) ids.insert(object->id);
    for (const SceneCameraObject* object : scene->cameras) ids.insert(object->id);
    ids.insert(scene->lights[0]->id);
    ids.insert(scene->envMaps[0]->id);
    ids.insert(scene->lightFields[0]->id);
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(scene->cameras[0]->camera.uuid, 11u);
    EXPECT_EQ(scene->cameras[0]->camera.spp, 4u);
    EXPECT_EQ(scene->cameras[1]->camera.uuid, 12u);
    EXPECT_EQ(scene->lights[0]->light.uuid, 13u);
    EXPECT_EQ(parse_asset_key(scene->instances[0]->mesh).name, dir() + "//a.obj");
    EXPECT_EQ(scene->instances[0]->mesh, scene->instances[2]->mesh);
    EXPECT_FALSE(scene->instances[0]->ownsMesh);
    EXPECT_EQ(parse_asset_key(scene->lightFields[0]->lightField.uri).name, dir() + "//g.bin");
    EXPECT_EQ(parse_asset_key(scene->scene).name, path);
    scene->destroy();
}

TEST_F(RuntimeScene, PrimitivesShareOneAssetAndOverridesBecomeMaterials) {
    const std::string path = write("s.json", R"({"instance_array": [
        {"instance_type": "primitive", "primitive_type": "sphere", "material_override": {"albedo_color": [0.25, 0.5, 0.75]}},
        {"instance_type": "primitive", "primitive_type": "sphere"},
        {"instance_type": "primitive", "primitive_type": "box", "scale": [2, 2, 2]}]})");
    SceneInstance* scene = create(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 3u);
    const SceneInstanceObject& first = *scene->instances[0];
    EXPECT_EQ(first.mesh, scene->instances[1]->mesh);
    EXPECT_STREQ(parse_asset_key(first.mesh).name, "sphere");
    EXPECT_EQ(parse_asset_key(first.mesh).kind, EAssetKind::Primitive);
    EXPECT_TRUE(first.ownsMesh);
    EXPECT_EQ(db().get_ref_count(first.mesh), 2);
    EXPECT_STREQ(parse_asset_key(scene->instances[2]->mesh).name, "box");
    EXPECT_EQ(scene->instances[2]->scale, (float3{2, 2, 2}));

    ASSERT_NE(first.materialOverride, 0u);
    EXPECT_EQ(std::string(parse_asset_key(first.materialOverride).name), "mem:material_override_" + std::to_string(first.id));
    const AssetData* material = db().get_data(first.materialOverride);
    ASSERT_EQ(material->mBuff.size, sizeof(MaterialAsset));
    const MaterialAsset& copied = *reinterpret_cast<const MaterialAsset*>(material->mBuff.data);
    EXPECT_EQ(copied.albedoColor, (float4{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(copied.properties, uint32_t(EMaterialProperty::AlbedoColor));
    EXPECT_EQ(scene->instances[1]->materialOverride, 0u);

    const AssetRef sphere = first.mesh;
    scene->destroy();
    EXPECT_EQ(db().get_ref_count(sphere), -1);
}

TEST_F(RuntimeScene, DynamicMeshesNeedVerticesAndTriangles) {
    const std::string path = write("s.json", R"({"instance_array": [
        {"instance_type": "dynamic_mesh", "num_vertices": 8, "num_triangles": 12, "position": [1, 0, 0]},
        {"instance_type": "dynamic_mesh", "num_vertices": 8, "num_triangles": 0, "position": [2, 0, 0]},
        {"instance_type": "mesh", "uri": "a.obj", "position": [3, 0, 0]}]})");
    test::CaptureLogger log;
    SceneInstance* scene = create(path);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(log.count("Instance of type DynamicMesh has a vertex count or triangle count of 0."), 1u);
    EXPECT_EQ(xs(*scene), (std::vector<float>{1, 3}));
    const SceneInstanceObject& dynamic = *scene->instances[0];
    EXPECT_TRUE(dynamic.deformable);
    EXPECT_EQ(dynamic.mesh, 0u);
    EXPECT_EQ(dynamic.numVertices, 8u);
    EXPECT_EQ(dynamic.numTriangles, 12u);
    scene->destroy();
}

TEST_F(RuntimeScene, SubScenesAreFlattenedInPlace) {
    write("inner.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "i.obj", "position": [0.5, 0, 0]}],
        "camera_array": [{"uuid": 3}]})");
    write("mid.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "m.obj", "position": [1, 0, 0]},
        {"instance_type": "subscene", "uri": "inner.json", "position": [1, 0, 0]}],
        "light_array": [{"type": "point", "position": [0, 5, 0]}], "camera_array": [{"uuid": 4}]})");
    const std::string top = write("top.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "t.obj", "position": [-1, 0, 0]},
        {"instance_type": "subscene", "uri": "mid.json", "position": [10, 0, 0]},
        {"instance_type": "subscene", "uri": "missing.json", "position": [20, 0, 0]},
        {"instance_type": "mesh", "uri": "u.obj", "position": [7, 0, 0]}],
        "camera_array": [{"uuid": 1}, {"uuid": 2}]})");
    SceneInstance* scene = create(top);
    ASSERT_NE(scene, nullptr);
    // Depth-first description order; the missing sub-scene is skipped.
    EXPECT_EQ(xs(*scene), (std::vector<float>{-1, 11, 11.5f, 7}));
    ASSERT_EQ(scene->lights.size(), 1u);
    EXPECT_EQ(scene->lights[0]->light.point().position, (float3{0, 5, 0}));
    std::vector<uint64_t> cameras;
    for (const SceneCameraObject* camera : scene->cameras) cameras.push_back(camera->camera.uuid);
    EXPECT_EQ(cameras, (std::vector<uint64_t>{3, 4, 1, 2}));
    scene->destroy();
}

TEST_F(RuntimeScene, ParentTransformsComposeRotationAndScale) {
    write("inner.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "i.obj", "position": [1, 0, 0],
        "rotation": [0, 0.7071068, 0, 0.7071068], "scale": [1, 2, 3]}]})");
    const std::string top = write("top.json", R"({"instance_array": [{"instance_type": "subscene", "uri": "inner.json",
        "position": [10, 0, 0], "rotation": [0, 0.7071068, 0, 0.7071068], "scale": [2, 2, 2]}]})");
    SceneInstance* scene = create(top);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 1u);
    const SceneInstanceObject& object = *scene->instances[0];
    // A quarter turn about y takes (2, 0, 0) to (0, 0, -2).
    EXPECT_TRUE(near3(object.position, {10, 0, -2})) << object.position.x << " " << object.position.z;
    const quaternion half = quaternion_rotation_y(3.14159265f);
    EXPECT_NEAR(std::fabs(quaternion_dot(object.rotation, half)), 1.0f, 1e-5f);
    EXPECT_EQ(object.scale, (float3{2, 4, 6}));
    scene->destroy();
}

TEST_F(RuntimeScene, AFailedPathLoadsOnceItsFileIsMended) {
    const std::string path = write("s.json", R"({"instance_array": [)");
    {
        test::CaptureLogger log;
        EXPECT_EQ(create(path), nullptr);
    }
    EXPECT_EQ(db().asset_count(), 0u) << "the failed scene asset was kept";
    write("s.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj"}]})");
    SceneInstance* scene = create(path);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->instances.size(), 1u);
    scene->destroy();
    EXPECT_EQ(create(mDir.file("none.json")), nullptr);
}

TEST_F(RuntimeScene, DestroyGivesEverythingBack) {
    write("inner.json", R"({"instance_array": [{"instance_type": "primitive", "primitive_type": "capsule",
        "material_override": {"metalness": 1}}]})");
    const std::string path = write("s.json", R"({"instance_array": [
        {"instance_type": "subscene", "uri": "inner.json"},
        {"instance_type": "mesh", "uri": "a.obj", "material_override": {"albedo_texture": "a.png"}}],
        "light_array": [{"type": "spot"}], "environment_map_array": [{"texture": "e.hdr"}]})");
    SceneInstance* first = create(path);
    SceneInstance* second = create(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(db().get_ref_count(first->scene), 2);
    first->destroy();
    EXPECT_EQ(db().get_asset(second->scene)->status, EAssetStatus::Ready);
    second->destroy();
    EXPECT_EQ(db().asset_count(), 0u);
}

// Memory refused at every point of a build in turn: whatever the lists could
// not take is freed with the references it took, so destroying the scene
// gives every byte and every asset back.
TEST_F(RuntimeScene, RefusedMemoryLosesNothing) {
    const uint32_t n = 12;
    SceneAsset description(system());
    for (uint32_t i = 0; i < n; ++i) {
        InstanceAsset& instance = description.instanceArray.push_default();
        instance.type = EInstanceType::Primitive;
        instance.primitive().type = EPrimitiveType::Sphere;
        instance.matOverride.metalness = 0.5f;
        instance.matOverride.set(EMaterialProperty::Metalness);
        description.lightArray.push_default();
        description.cameraArray.push_default();
        description.envMapArray.push_default();
        description.lightFieldArray.push_default().uri = 42;
    }
    bool whole = false;
    for (uint64_t extra = 0; !whole && extra < (64u << 10); extra += 8) {
        SCOPED_TRACE(extra);
        test::CountingAllocator memory;
        test::CaptureLogger log;
        SceneInstance* scene = new (memory.allocate(sizeof(SceneInstance), alignof(SceneInstance))) SceneInstance(&memory);
        memory.byteLimit = memory.liveBytes + extra;
        scene->add_scene(description, SceneTransform{});
        whole = scene->instances.size() == n && scene->lights.size() == n && scene->cameras.size() == n &&
                scene->envMaps.size() == n && scene->lightFields.size() == n;
        for (const SceneInstanceObject* object : scene->instances) EXPECT_NE(object->materialOverride, 0u);
        scene->destroy();
        EXPECT_EQ(memory.live_count(), 0u);
        EXPECT_EQ(db().asset_count(), 0u);
    }
    EXPECT_TRUE(whole);
}

TEST_F(RuntimeScene, LightFieldsWithoutAnAssetAreSkipped) {
    SceneAsset description(system());
    LightFieldAsset kept;
    kept.uri = 42;
    LightFieldAsset unresolved;
    unresolved.uri = 0;
    description.lightFieldArray.push_back(unresolved);
    description.lightFieldArray.push_back(kept);
    SceneInstance* scene = build(description);
    ASSERT_EQ(scene->lightFields.size(), 1u);
    EXPECT_EQ(scene->lightFields[0]->lightField.uri, 42u);
    scene->destroy();
}

// ---- cycles -------------------------------------------------------------------

TEST_F(RuntimeScene, ScenesNamingThemselvesEndWithAWarning) {
    ASSERT_EQ(symlink((dir() + "/self_link.json").c_str(), (dir() + "/alias.json").c_str()), 0);
    db().set_root_path(dir().c_str());
    struct Case {
        const char* name;
        std::string file;
        std::string subScene;  // how the file names itself
    };
    const std::vector<Case> cases = {
        {"same name", "self.json", "self.json"},
        {"doubled slashes", "self_slash.json", ".//self_slash.json"},
        {"up and back down", "self_up.json", "../" + dir().substr(dir().rfind('/') + 1) + "/self_up.json"},
        {"absolute", "self_abs.json", dir() + "/self_abs.json"},
        {"internal", "self_internal.json", "internal:self_internal.json"},
        {"through a link", "self_link.json", "alias.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.file, R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj"},
            {"instance_type": "subscene", "uri": ")" + c.subScene + R"("}]})");
        test::CaptureLogger log{uint8_t(ELogLevel::Warning)};
        SceneInstance* scene = create(path);
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->instances.size(), 1u);
        EXPECT_EQ(log.count_containing("is already being loaded; the cycle is not followed."), 1u) << log.dump();
        scene->destroy();
        EXPECT_EQ(db().asset_count(), 0u);
    }
}

TEST_F(RuntimeScene, ScenesNamingEachOtherEndWithAWarning) {
    write("b.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "b.obj"},
        {"instance_type": "subscene", "uri": "a.json", "position": [100, 0, 0]}]})");
    const std::string a = write("a.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj"},
        {"instance_type": "subscene", "uri": "b.json", "position": [10, 0, 0]}]})");
    test::CaptureLogger log{uint8_t(ELogLevel::Warning)};
    SceneInstance* scene = create(a);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(xs(*scene), (std::vector<float>{0, 10}));
    // b.json was named "<dir>//b.json", so its own directory ends in a slash.
    EXPECT_EQ(log.count("Sub-scene " + dir() + "///a.json is already being loaded; the cycle is not followed."), 1u) << log.dump();
    scene->destroy();
}

TEST_F(RuntimeScene, SubScenesNestAtMostThirtyTwoDeep) {
    for (int i = 0; i < 40; ++i) {
        write("n" + std::to_string(i) + ".json", R"({"instance_array": [{"instance_type": "mesh", "uri": "m.obj"},
            {"instance_type": "subscene", "uri": "n)" + std::to_string(i + 1) + R"(.json", "position": [1, 0, 0]}]})");
    }
    test::CaptureLogger log{uint8_t(ELogLevel::Warning)};
    SceneInstance* scene = create(dir() + "/n0.json");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->instances.size(), 32u);
    EXPECT_EQ(scene->instances[31]->position.x, 31.0f);
    EXPECT_EQ(log.count_containing("is nested more than 32 scenes deep; it is not loaded."), 1u) << log.dump();
    scene->destroy();
}

TEST_F(RuntimeScene, FlatteningNeverReentersADescription) {
    // Loading refuses cycles; a description altered afterwards to hold one
    // is still flattened only once.
    const AssetRef ref = load(write("s.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "a.obj"}]})"));
    SceneAsset& description = *const_cast<SceneAsset*>(scene_of(ref));
    InstanceAsset self;
    self.type = EInstanceType::SubScene;
    self.subScene().uri = ref;
    description.instanceArray.push_back(self);
    test::CaptureLogger log{uint8_t(ELogLevel::Warning)};
    SceneInstance* scene = build(description);
    EXPECT_EQ(scene->instances.size(), 1u);
    EXPECT_EQ(log.count("Sub-scene " + dir() + "/s.json would nest inside itself; it is skipped."), 1u) << log.dump();
    scene->destroy();
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
