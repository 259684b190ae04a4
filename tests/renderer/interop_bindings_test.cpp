#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loading/scene_instance.h"
#include "renderer/interop_bindings.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr uint32_t U = kUnboundEntity;

std::vector<uint32_t> values(const Vector<uint32_t>& table) { return std::vector<uint32_t>(table.begin(), table.end()); }

// References bound against scene files through the scene kind, with the
// runtime scene built beside them: entity e of the tables must be instance
// object e of the runtime scene.
class InteropBindings : public test::SceneLoadingTest {
protected:
    void SetUp() override {
        test::SceneLoadingTest::SetUp();
        // The memory globals exist from here on.
        mReferences = Vector<SceneReference>(system());
        mSlotToEntity = Vector<uint32_t>(system());
        mEntityToSlot = Vector<uint32_t>(system());
    }
    void TearDown() override {
        if (mScene != nullptr) mScene->destroy();
        mSlotToEntity.deallocate();
        mEntityToSlot.deallocate();
        mReferences.deallocate();
        test::SceneLoadingTest::TearDown();
    }

    void load_scene(const std::string& path) {
        mScene = create_scene_instance(path.c_str(), system());
        ASSERT_NE(mScene, nullptr);
    }
    void reference(uint64_t uuid, const char* name) { mReferences.push_back({uuid, name[0] != '\0' ? id(name) : 0}); }
    void bind(uint32_t entityCount) { bind_scene_references(mReferences, mScene->scene, entityCount, mSlotToEntity, mEntityToSlot); }
    float x_of(uint32_t entity) const { return mScene->instances[entity]->position.x; }

    // A scene of every kind of instance: sub-scenes nested two deep, one
    // that did not load, and dynamic meshes without vertices, which the
    // runtime scene leaves out. Every object's x names it.
    void load_nested_scene() {
        write("inner.json", R"({"instance_array": [
            {"instance_type": "mesh", "uri": "w.obj", "name": "wheel", "position": [0.25, 0, 0]},
            {"instance_type": "dynamic_mesh", "name": "ghost", "num_vertices": 0, "num_triangles": 4},
            {"instance_type": "mesh", "uri": "a.obj", "name": "axle", "position": [0.5, 0, 0]}]})");
        write("mid.json", R"({"instance_array": [
            {"instance_type": "mesh", "uri": "m.obj", "name": "frame", "position": [0.125, 0, 0]},
            {"instance_type": "subscene", "uri": "inner.json", "name": "nested", "position": [1, 0, 0]}]})");
        load_scene(write("top.json", R"({"instance_array": [
            {"instance_type": "primitive", "primitive_type": "box", "uuid": 10, "name": "box", "position": [100, 0, 0]},
            {"instance_type": "dynamic_mesh", "uuid": 11, "name": "empty", "num_vertices": 12, "num_triangles": 0},
            {"instance_type": "subscene", "uri": "mid.json", "uuid": 12, "position": [200, 0, 0]},
            {"instance_type": "subscene", "uri": "missing.json", "uuid": 13},
            {"instance_type": "mesh", "uri": "b.obj", "uuid": 14, "name": "b", "position": [400, 0, 0]},
            {"instance_type": "subscene", "uri": "inner.json", "uuid": 15, "position": [500, 0, 0]}]})"));
    }

    SceneInstance* mScene = nullptr;
    Vector<SceneReference> mReferences;
    Vector<uint32_t> mSlotToEntity;
    Vector<uint32_t> mEntityToSlot;
};

TEST_F(InteropBindings, EntitiesCountAsTheRuntimeSceneMakesThem) {
    load_nested_scene();
    ASSERT_EQ(mScene->instances.size(), 7u);
    reference(10, "box");
    reference(15, "axle");    // inner's third instance, its second entity
    reference(12, "nested");  // a sub-scene inside the sub-scene: its first entity
    reference(14, "b");       // after a sub-scene of three entities and two that make none
    reference(12, "frame");
    test::CaptureLogger log;
    bind(mScene->instances.size());

    EXPECT_EQ(values(mSlotToEntity), (std::vector<uint32_t>{0, 6, 2, 4, 1}));
    EXPECT_EQ(values(mEntityToSlot), (std::vector<uint32_t>{0, 4, 2, U, 3, U, 1}));
    // Each bound entity is the object the reference names.
    EXPECT_FLOAT_EQ(x_of(0), 100.0f);
    EXPECT_FLOAT_EQ(x_of(6), 500.5f);
    EXPECT_FLOAT_EQ(x_of(2), 201.25f);
    EXPECT_FLOAT_EQ(x_of(4), 400.0f);
    EXPECT_FLOAT_EQ(x_of(1), 200.125f);
    // The sub-scene that did not load is reported once, while counting.
    EXPECT_EQ(log.count("Interop Transform: Sub-scene asset not ready."), 1u) << log.dump();
    EXPECT_EQ(log.count_containing("Could not find instance"), 0u);
}

TEST_F(InteropBindings, UnresolvedReferencesAreReportedAndStayUnbound) {
    load_nested_scene();
    reference(99, "x");      // no such uuid
    reference(11, "empty");  // a dynamic mesh without triangles has no entity
    reference(10, "crate");  // the uuid, but not the name
    reference(13, "x");      // inside the sub-scene that did not load: no warning
    reference(15, "ghost");  // inside a sub-scene, but it made no entity
    test::CaptureLogger log;
    bind(mScene->instances.size());
    EXPECT_EQ(values(mSlotToEntity), (std::vector<uint32_t>{U, U, U, U, U}));
    EXPECT_EQ(values(mEntityToSlot), std::vector<uint32_t>(7, U));
    EXPECT_EQ(log.count("Interop Transform: Could not find instance for scene ref 'x' (UUID: 99)."), 1u) << log.dump();
    EXPECT_EQ(log.count("Interop Transform: Could not find instance for scene ref 'empty' (UUID: 11)."), 1u);
    EXPECT_EQ(log.count("Interop Transform: Could not find instance for scene ref 'crate' (UUID: 10)."), 1u);
    EXPECT_EQ(log.count_containing("Could not find instance"), 3u);
}

TEST_F(InteropBindings, ASecondReferenceToAnEntityIsUnboundButAnswersPicks) {
    load_nested_scene();
    reference(10, "box");
    reference(14, "b");
    reference(10, "box");
    test::CaptureLogger log;
    bind(mScene->instances.size());
    EXPECT_EQ(values(mSlotToEntity), (std::vector<uint32_t>{0, 4, U}));
    EXPECT_EQ(mEntityToSlot[0], 2u);
    EXPECT_EQ(log.count("Multiple references at pointing to the same instance."), 1u);
}

TEST_F(InteropBindings, EntitiesPastTheRuntimeSceneLeaveTheirTableEntryUnwritten) {
    load_nested_scene();
    reference(15, "axle");  // entity 6
    reference(10, "box");   // entity 0
    test::CaptureLogger log;
    // A runtime scene of two entities: entity 6 has no entry to answer picks.
    bind(2);
    EXPECT_EQ(values(mSlotToEntity), (std::vector<uint32_t>{6, 0}));
    EXPECT_EQ(values(mEntityToSlot), (std::vector<uint32_t>{1, U}));
    EXPECT_EQ(log.count("Transform Component: Index past the number of existing instances."), 1u) << log.dump();
    EXPECT_EQ(log.count("Assertion failed: i < mSize"), 0u);
}

TEST_F(InteropBindings, RebindingStartsFromEmptyTables) {
    load_nested_scene();
    reference(10, "box");
    reference(14, "b");
    bind(mScene->instances.size());
    mReferences.resize(1);
    mReferences[0] = {14, id("b")};
    bind(mScene->instances.size());
    EXPECT_EQ(values(mSlotToEntity), (std::vector<uint32_t>{4}));
    EXPECT_EQ(values(mEntityToSlot), (std::vector<uint32_t>{U, U, U, U, 0, U, U}));
}

TEST_F(InteropBindings, DynamicConnectivityIsFoundInLoadedSubScenes) {
    write("inner.json", R"({"instance_array": [
        {"instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1, "dynamic_connectivity": true}]})");
    write("plain.json", R"({"instance_array": [{"instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1}]})");
    SceneInstance* plain = create_scene_instance(write("a.json", R"({"instance_array": [
        {"instance_type": "subscene", "uri": "plain.json"}, {"instance_type": "mesh", "uri": "m.obj"}]})").c_str(), system());
    SceneInstance* nested = create_scene_instance(write("b.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "m.obj"}, {"instance_type": "subscene", "uri": "inner.json"}]})").c_str(), system());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(nested, nullptr);
    EXPECT_FALSE(scene_has_deformables(plain->scene));
    EXPECT_TRUE(scene_has_deformables(nested->scene));
    EXPECT_FALSE(scene_has_deformables(0));
    plain->destroy();
    nested->destroy();
}

}  // namespace
}  // namespace vorn
