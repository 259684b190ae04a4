// A hand-written robot loaded the way a renderer loads it: through the scene
// kind, with the real mesh, primitive, material and sampler kinds and STL
// meshes written by the test, into a runtime scene checked against the
// kinematics computed here independently, with 4 × 4 matrices in URDF's own
// frame.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "assets/asset_key.h"
#include "assets/mesh_asset.h"
#include "assets/file_reader_request.h"
#include "assets/image_reader_decode.h"
#include "importers/urdf_importer.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "loading/primitive_kind.h"
#include "loading/scene_instance.h"
#include "scene/sampler_kind.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/assets/reader_failure_cases.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

Matrix identity() {
    Matrix m{};
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// URDF's origin: translate by xyz after rotating about fixed x (roll), then y
// (pitch), then z (yaw): Rz(yaw) · Ry(pitch) · Rx(roll), column vectors.
Matrix origin(std::array<double, 3> xyz, std::array<double, 3> rpy) {
    const double cr = std::cos(rpy[0]), sr = std::sin(rpy[0]);
    const double cp = std::cos(rpy[1]), sp = std::sin(rpy[1]);
    const double cy = std::cos(rpy[2]), sy = std::sin(rpy[2]);
    Matrix m = identity();
    m[0] = {cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr, xyz[0]};
    m[1] = {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr, xyz[1]};
    m[2] = {-sp, cp * sr, cp * cr, xyz[2]};
    return m;
}

// The engine frame takes URDF's (x, y, z) as (y, z, x).
std::array<double, 3> engine_position(const Matrix& m) { return {m[1][3], m[2][3], m[0][3]}; }

std::array<std::array<double, 3>, 3> engine_rotation(const Matrix& m) {
    const int axis[3] = {1, 2, 0};  // engine axis i is URDF axis axis[i]
    std::array<std::array<double, 3>, 3> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[axis[i]][axis[j]];
    return r;
}

// The rotation a quaternion applies to column vectors.
std::array<std::array<double, 3>, 3> rotation_of(const quaternion& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

const char* const kArm = R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base">
    <visual><origin xyz="0 0 0.05"/><geometry><box size="0.4 0.3 0.1"/></geometry>
      <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material></visual>
  </link>
  <link name="upper">
    <visual><origin xyz="0.2 0 0" rpy="0.3 0 0"/>
      <geometry><mesh filename="package://arm/meshes/upper.stl" scale="0.001 0.002 0.003"/></geometry>
      <material name="skin"><texture filename="package://arm/textures/skin.png"/></material></visual>
  </link>
  <link name="elbow_frame"/>
  <link name="lower">
    <visual><origin xyz="0.1 0.05 0" rpy="0.1 0.2 0.3"/>
      <geometry><mesh filename="package://arm/meshes/lower.stl"/></geometry></visual>
  </link>
  <link name="hand">
    <visual><origin xyz="0 0 0.05"/><geometry><cylinder length="0.1" radius="0.02"/></geometry></visual>
  </link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <origin xyz="0 0 0.1" rpy="0 0 0.5"/><axis xyz="0 0 1"/></joint>
  <joint name="elbow_fixed" type="fixed"><parent link="upper"/><child link="elbow_frame"/>
    <origin xyz="0.4 0 0" rpy="0 0.7 0"/></joint>
  <joint name="elbow" type="revolute"><parent link="elbow_frame"/><child link="lower"/>
    <origin xyz="0 0 0" rpy="0.2 -0.4 0.9"/></joint>
  <joint name="wrist" type="revolute"><parent link="lower"/><child link="hand"/>
    <origin xyz="0 0 -0.2" rpy="1 0.5 -0.25"/></joint>
</robot>
)";

class UrdfScene : public test::SceneLoadingTest {
protected:
    void register_kinds() override {
        register_sampler_kind();
        register_material_kind();
        register_mesh_kind();
        register_primitive_kind();
        for (EAssetKind kind : {EAssetKind::Texture, EAssetKind::CameraProfile, EAssetKind::Ibl}) test::register_stand_in_kind(kind);
    }

    // The robot file and its package's meshes, under robots/.
    std::string write_robot() {
        const std::string mesh = test::stl_bytes(test::tetrahedron_facets(false));
        write("robots/arm/meshes/upper.stl", mesh);
        write("robots/arm/meshes/lower.stl", mesh);
        return write("robots/arm.urdf", kArm);
    }

    const MeshAsset* mesh_of(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Ready) << parse_asset_key(ref).name;
        return mesh_from_data(*db().get_data(ref));
    }

    // The largest coordinate of each axis over a mesh's vertices.
    static float3 extent(const MeshAsset& mesh) {
        float3 most = {-1e30f, -1e30f, -1e30f};
        for (const Vertex& vertex : mesh.vertices) {
            most.x = std::max(most.x, vertex.position.x);
            most.y = std::max(most.y, vertex.position.y);
            most.z = std::max(most.z, vertex.position.z);
        }
        return most;
    }
};

TEST_F(UrdfScene, WorldPosesMatchTheKinematicChain) {
    const std::string path = write_robot();
    SceneInstance* scene = create_scene_instance(path.c_str(), system());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 4u);

    const Matrix shoulder = origin({0, 0, 0.1}, {0, 0, 0.5});
    const Matrix elbow = multiply(multiply(shoulder, origin({0.4, 0, 0}, {0, 0.7, 0})), origin({0, 0, 0}, {0.2, -0.4, 0.9}));
    const Matrix wrist = multiply(elbow, origin({0, 0, -0.2}, {1, 0.5, -0.25}));
    const std::vector<Matrix> expected = {
        origin({0, 0, 0.05}, {0, 0, 0}),
        multiply(shoulder, origin({0.2, 0, 0}, {0.3, 0, 0})),
        multiply(elbow, origin({0.1, 0.05, 0}, {0.1, 0.2, 0.3})),
        multiply(wrist, origin({0, 0, 0.05}, {0, 0, 0})),
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        const SceneInstanceObject& object = *scene->instances[i];
        const std::array<double, 3> position = engine_position(expected[i]);
        EXPECT_NEAR(object.position.x, position[0], 1e-5);
        EXPECT_NEAR(object.position.y, position[1], 1e-5);
        EXPECT_NEAR(object.position.z, position[2], 1e-5);
        const auto want = engine_rotation(expected[i]);
        const auto got = rotation_of(object.rotation);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], want[r][c], 1e-5) << r << "," << c;
    }

    // Sizes in engine axes; scale is never composed along the chain.
    EXPECT_TRUE(scene->instances[0]->scale.x == 0.3f && scene->instances[0]->scale.y == 0.1f && scene->instances[0]->scale.z == 0.4f);
    EXPECT_TRUE(scene->instances[1]->scale.x == 0.002f && scene->instances[1]->scale.y == 0.003f &&
                scene->instances[1]->scale.z == 0.001f);
    EXPECT_TRUE(scene->instances[3]->scale.x == 0.02f && scene->instances[3]->scale.y == 0.05f);
    EXPECT_STREQ(parse_asset_key(scene->instances[0]->mesh).name, "box");
    EXPECT_STREQ(parse_asset_key(scene->instances[3]->mesh).name, "cylinder");
    EXPECT_EQ(std::string(parse_asset_key(scene->instances[1]->mesh).name), dir() + "/robots/./arm/meshes/upper.stl");
    // Every drawable is a finished mesh: the package's STL files and the
    // built-in shapes.
    for (const SceneInstanceObject* object : scene->instances) {
        const MeshAsset* mesh = mesh_of(object->mesh);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->indices.size() % 192, 0u);
        EXPECT_GT(mesh->vertices.size(), 0u);
    }

    // The colour and the texture became material overrides; the texture path
    // was resolved like any scene path.
    ASSERT_NE(scene->instances[0]->materialOverride, 0u);
    const AssetData* material = db().get_data(scene->instances[0]->materialOverride);
    ASSERT_EQ(material->mBuff.size, sizeof(MaterialAsset));
    const MaterialAsset& grey = *reinterpret_cast<const MaterialAsset*>(material->mBuff.data);
    EXPECT_TRUE(grey.albedoColor.x == 0.5f && grey.albedoColor.w == 1.0f);
    EXPECT_EQ(grey.properties, uint32_t(EMaterialProperty::AlbedoColor));
    EXPECT_EQ(scene->instances[2]->materialOverride, 0u);
    const std::vector<test::StandInLoad> textures = loads_of(EAssetKind::Texture);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].name, dir() + "/robots/./arm/textures/skin.png");
    EXPECT_EQ(textures[0].flags, 4u);
    scene->destroy();
}

TEST_F(UrdfScene, AsASubSceneTheRobotIsPlacedAndItsMeshesTurnedUpright) {
    write_robot();
    // The same STL once through the robot (forced Z-up conversion) and once
    // as a plain mesh instance of its own.
    const std::string path = write("cell.json", R"({"instance_array": [
        {"instance_type": "subscene", "uri": "robots/arm.urdf", "position": [5, 0, 0], "convert_axis": true},
        {"instance_type": "mesh", "uri": "robots/arm/meshes/upper.stl"}]})");
    SceneInstance* cell = create_scene_instance(path.c_str(), system());
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->instances.size(), 5u);
    SceneInstance* robot = create_scene_instance(write_robot().c_str(), system());
    ASSERT_NE(robot, nullptr);
    for (uint32_t i = 0; i < 4; ++i) {
        const float3 placed = cell->instances[i]->position, alone = robot->instances[i]->position;
        EXPECT_NEAR(placed.x, alone.x + 5.0f, 1e-5f);
        EXPECT_NEAR(placed.y, alone.y, 1e-5f);
        EXPECT_NEAR(placed.z, alone.z, 1e-5f);
    }
    // The tetrahedron's corners on the source axes: Z-up maps (x, y, z) to
    // (y, z, x), the plain Y-up mapping to (-z, y, x), so only the converted
    // mesh reaches x = 1.
    const float3 converted = extent(*mesh_of(cell->instances[1]->mesh));
    const float3 plain = extent(*mesh_of(cell->instances[4]->mesh));
    EXPECT_TRUE(converted.x == 1.0f && converted.y == 1.0f && converted.z == 1.0f) << converted.x << converted.y << converted.z;
    EXPECT_TRUE(plain.x == 0.0f && plain.y == 1.0f && plain.z == 1.0f) << plain.x << plain.y << plain.z;
    EXPECT_NE(cell->instances[1]->mesh, cell->instances[4]->mesh);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Mesh), 0u);
    robot->destroy();
    cell->destroy();
}

// A robot's meshes and textures are read only from its own directory or
// below, judged by the file each name reaches: a linked directory that leads
// elsewhere ("s/.." through a link) leads nowhere. A mesh found outside
// leaves its link out, a texture found outside leaves its link untextured,
// each with a warning naming the file. A scene file's own paths go where
// they lead.
TEST_F(UrdfScene, MeshesAndTexturesAreReadOnlyFromBelowTheRobotsDirectory) {
    const std::string mesh = test::stl_bytes(test::tetrahedron_facets(false));
    write("robots/arm/meshes/upper.stl", mesh);
    write("robots/arm/textures/skin.png", "png");
    for (const char* name : {"outside/tri.stl", "outside/deep/x.stl"}) write(name, mesh);
    for (const char* name : {"outside/skin.png", "outside/deep/x.png"}) write(name, "png");
    const std::string robots = mDir.file("robots");
    ASSERT_EQ(::symlink("../outside/deep", (robots + "/s").c_str()), 0);
    ASSERT_EQ(::symlink("arm", (robots + "/in").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/tri.stl", (robots + "/away.stl").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/skin.png", (robots + "/away.png").c_str()), 0);
    struct Case {
        const char* what;
        std::string mesh, texture;  // as the robot names them
        bool inside;
        std::string meshFile = "", textureFile = "";  // the paths they read as; "" for the package path
    };
    const Case cases[] = {
        {"a package path", "package://arm/meshes/upper.stl", "package://arm/textures/skin.png", true},
        {"a linked directory inside", "in/meshes/upper.stl", "in/textures/skin.png", true},
        {"an absolute path inside", robots + "/arm/meshes/upper.stl", robots + "/arm/textures/skin.png", true},
        {"out through a linked directory", "s/../tri.stl", "s/../skin.png", false},
        {"into a linked directory outside", "s/x.stl", "s/x.png", false},
        {"a link to a file outside", "away.stl", "away.png", false},
        {"climbing out", "../outside/tri.stl", "../outside/skin.png", false},
        {"climbing out of a package path", "package://../outside/tri.stl", "package://../outside/skin.png", false},
        {"an absolute path outside", mDir.file("outside/tri.stl"), mDir.file("outside/skin.png"), false},
        // File URIs are read as the paths they spell, and judged as any name.
        {"a file URI inside", "file://" + robots + "/arm/meshes/upper.stl", "file://" + robots + "/arm/textures/skin.png", true,
         robots + "/arm/meshes/upper.stl", robots + "/arm/textures/skin.png"},
        {"a file URI of localhost, with an escape", "file://localhost" + robots + "/arm/meshes/up%70er.stl",
         "FILE://LOCALHOST" + robots + "/arm/textures/sk%69n.png", true, robots + "/arm/meshes/upper.stl",
         robots + "/arm/textures/skin.png"},
        {"a file URI of one slash", "file:" + robots + "/arm/meshes/upper.stl", "File:" + robots + "/arm/textures/skin.png",
         true, robots + "/arm/meshes/upper.stl", robots + "/arm/textures/skin.png"},
        {"a file URI that is not rooted", "file://arm/meshes/upper.stl", "file://in/textures/skin.png", true,
         "arm/meshes/upper.stl", "in/textures/skin.png"},
        {"a file URI outside", "file://" + mDir.file("outside/tri.stl"), "file://" + mDir.file("outside/skin.png"), false,
         mDir.file("outside/tri.stl"), mDir.file("outside/skin.png")},
        {"a file URI climbing out", "file://../outside/tri.stl", "file://../outside/skin.png", false, "../outside/tri.stl",
         "../outside/skin.png"},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("robots/r" + std::to_string(index++) + ".urdf",
                                       "<robot name=\"r\">\n<link name=\"m\"><visual><geometry><mesh filename=\"" + c.mesh +
                                           "\"/></geometry></visual></link>\n<link name=\"t\"><visual><geometry><box size=\"1 1 1\"/>"
                                           "</geometry><material name=\"x\"><texture filename=\"" + c.texture +
                                           "\"/></material></visual></link>\n</robot>\n");
        auto file_of = [&c](const std::string& name) {
            if (name == c.mesh && !c.meshFile.empty()) return c.meshFile;
            if (name == c.texture && !c.textureFile.empty()) return c.textureFile;
            return std::string(urdf_package_path(name.c_str()));
        };
        auto joined = [&](const std::string& name) {
            const std::string stripped = file_of(name);
            return stripped[0] == '/' ? stripped : robots + "/./" + stripped;
        };
        // A texture goes by the shortest name of its file.
        auto texture_name = [&](const std::string& name) {
            const std::string stripped = file_of(name);
            return stripped[0] == '/' ? stripped : robots + "/" + stripped;
        };
        test::stand_in_loads().clear();
        test::CaptureLogger log;
        SceneInstance* scene = create_scene_instance(path.c_str(), system());
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(scene->instances.size(), c.inside ? 2u : 1u);
        const std::vector<test::StandInLoad> textures = loads_of(EAssetKind::Texture);
        EXPECT_EQ(textures.size(), c.inside ? 1u : 0u);
        if (c.inside) {
            EXPECT_EQ(std::string(parse_asset_key(scene->instances[0]->mesh).name), joined(c.mesh));
            EXPECT_NE(mesh_of(scene->instances[0]->mesh), nullptr);
            if (!textures.empty()) {
                EXPECT_EQ(textures[0].name, texture_name(c.texture));
            }
            EXPECT_NE(scene->instances[1]->materialOverride, 0u);
            EXPECT_EQ(log.count_containing("lies outside"), 0u) << log.dump();
        } else {
            EXPECT_STREQ(parse_asset_key(scene->instances[0]->mesh).name, "box");
            EXPECT_EQ(scene->instances[0]->materialOverride, 0u);
            EXPECT_EQ(log.count_containing("Mesh " + joined(c.mesh) + " of instance m lies outside " + robots), 1u) << log.dump();
            EXPECT_EQ(log.count_containing("Texture " + joined(c.texture) + " of instance t lies outside " + robots), 1u)
                << log.dump();
        }
        scene->destroy();
    }

    // A scene file names its assets wherever they are.
    const std::string cell = write("robots/cell.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "s/../tri.stl"}]})");
    test::CaptureLogger log;
    SceneInstance* scene = create_scene_instance(cell.c_str(), system());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 1u);
    EXPECT_NE(mesh_of(scene->instances[0]->mesh), nullptr);
    EXPECT_EQ(log.count_containing("lies outside"), 0u) << log.dump();
    scene->destroy();
}

TEST_F(UrdfScene, AMalformedRobotFailsWithItsMessageKept) {
    const std::string path = write("broken.urdf", "<robot><link name=\"a\"><visual></link></robot>");
    test::CaptureLogger log;
    EXPECT_EQ(create_scene_instance(path.c_str(), system()), nullptr);
    const std::string error = urdf_last_error();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(log.count_containing("The urdf file could not be imported: " + error), 1u) << log.dump();
    EXPECT_EQ(db().asset_count(), 0u);
    // The next load starts clean: a missing file is no parser's fault.
    EXPECT_EQ(create_scene_instance(mDir.file("absent.urdf").c_str(), system()), nullptr);
    EXPECT_STREQ(urdf_last_error(), "");
}

// The robot's text is parsed in a reader process: one that crashes ends the
// robot with a message naming the robot's file, kept for the caller, and the
// next load of it works.
TEST_F(UrdfScene, AReaderThatCrashesEndsTheRobotNamingItsFileAndTheNextLoadWorks) {
    const std::string path = write_robot();
    const test::ReaderFailureCase crash = test::reader_failure_cases()[0];
    ASSERT_EQ(crash.kind, EImageReaderKind::TestCrash);
    const ImageReaderLimits saved = image_reader_limits();
    set_image_reader_limits(test::reader_failure_limits(crash));
    set_file_reader_test_kind(crash.kind);
    test::CaptureLogger log;
    SceneInstance* failed = create_scene_instance(path.c_str(), system());
    set_file_reader_test_kind(EImageReaderKind::ReadFile);
    set_image_reader_limits(saved);
    EXPECT_EQ(failed, nullptr);
    if (failed != nullptr) failed->destroy();
    EXPECT_EQ(log.count_containing("File " + path + " could not be read"), 1u) << log.dump();
    const std::string error = urdf_last_error();
    EXPECT_NE(error.find(crash.words), std::string::npos) << error;
    EXPECT_EQ(log.count_containing("The urdf file could not be imported: " + error), 1u) << log.dump();
    EXPECT_EQ(db().asset_count(), 0u);

    SceneInstance* scene = create_scene_instance(path.c_str(), system());
    ASSERT_NE(scene, nullptr) << "the engine goes on";
    EXPECT_EQ(scene->instances.size(), 4u);
    EXPECT_STREQ(urdf_last_error(), "");
    scene->destroy();
}

}  // namespace
}  // namespace vorn
