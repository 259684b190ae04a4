// What scenes flatten to is counted before anything of them is built: small
// scene files naming each other many times over are refused with the bound
// they pass, having built nothing, and what is counted is what the runtime
// scene builds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/gaussian_field_kind.h"
#include "loading/scene_instance.h"
#include "loading/scene_totals.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/scene/tenfold_scene.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

class SceneTotalsTest : public test::SceneLoadingTest {
protected:
    // <prefix>0.json holds leaf; each <prefix>k.json names <prefix>(k-1).json
    // ten times. Returns the path of the top file.
    std::string write_tenfold(const std::string& prefix, int levels, const std::string& leaf) {
        write(prefix + "0.json", leaf);
        for (int level = 1; level <= levels; ++level)
            write(prefix + std::to_string(level) + ".json", test::scene_naming_tenfold(prefix + std::to_string(level - 1) + ".json"));
        return dir() + "/" + prefix + std::to_string(levels) + ".json";
    }

    static LoadCeilings ceilings_of(uint64_t each) {
        LoadCeilings ceilings;
        for (uint64_t& most : ceilings.most) most = each;
        return ceilings;
    }
};

constexpr const char* kBox = R"({"version": 1, "instance_array": [{"instance_type": "primitive", "primitive_type": "box"}]})";

// Each file is a few hundred bytes; each load would make millions of
// objects, and each is refused before the first of them is made.
TEST_F(SceneTotalsTest, MultiplyingScenesAreRefusedBeforeAnythingIsBuilt) {
    std::string frames;
    for (int f = 0; f < 100; ++f) frames += std::string(f > 0 ? ", " : "") + R"({"position": [0, 0, 0]})";
    struct Case {
        const char* what;
        std::string prefix;
        int levels;
        std::string leaf;
        std::string bound;  // the end of the message
    };
    const std::vector<Case> cases = {
        {"boxes, 10^6", "box", 6, kBox, "762600 instances, the most the device's instance tables hold."},
        {"boxes, 10^7", "deep", 7, kBox, "762600 instances, the most the device's instance tables hold."},
        {"lights, 10^6", "light", 6, R"({"version": 1, "light_array": [{"type": "point", "intensity": 3}]})",
         "65536 lights and environment maps, the most a scene may hold."},
        {"environment maps, 10^5", "env", 5, R"({"version": 1, "environment_map_array": [{"uuid": 3}]})",
         "65536 lights and environment maps, the most a scene may hold."},
        {"cameras, 10^6", "camera", 6, R"({"version": 1, "camera_array": [{"resolution": [64, 64]}]})",
         "65536 cameras, the most a scene may hold."},
        {"sub-scenes of nothing, 10^6", "empty", 6, R"({"version": 1})",
         "131072 scene nodes (sub-scenes flattened, glTF nodes walked, USD prims composed), the most one load may walk."},
        {"one dynamic mesh of 2^32 - 1 vertices", "dynamic", 0,
         R"({"version": 1, "instance_array": [{"instance_type": "dynamic_mesh", "num_vertices": 4294967295, "num_triangles": 1}]})",
         "2796202 vertices, the most the device's vertex buffer holds."},
        {"a 100-frame animation, 10^4 times", "animated", 4,
         R"({"version": 1, "instance_array": [{"instance_type": "primitive", "primitive_type": "box", "uuid": 9}],
             "animation_array": [{"type": "transform", "target_uuid": 9, "frame_array": [)" + frames + "]}]}",
         std::to_string(db().load_ceilings()[ELoadCount::Keyframes]) +
             " animation keyframe transforms, the most one load may hold."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = write_tenfold(c.prefix, c.levels, c.leaf);
        test::CountingAllocator objects;
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        test::stand_in_loads().clear();
        EXPECT_EQ(create_scene_instance(top.c_str(), &objects), nullptr);
        EXPECT_EQ(log.count("Load of " + top + " refused: it would make more than " + c.bound), 1u) << log.dump();
        // Nothing was built: no object, no primitive or material of one.
        EXPECT_EQ(objects.allocateCalls, 0u);
        EXPECT_TRUE(loads_of(EAssetKind::Primitive).empty());
        EXPECT_TRUE(loads_of(EAssetKind::Material).empty());
        EXPECT_EQ(db().asset_count(), 0u);
    }
}

TEST_F(SceneTotalsTest, AtItsCeilingALoadIsBuiltAndOnePastItIsRefused) {
    LoadCeilings ceilings = ceilings_of(UINT64_MAX);
    ceilings[ELoadCount::Instances] = 1000;
    db().set_load_ceilings(ceilings);
    const std::string within = write_tenfold("within", 3, kBox);
    SceneInstance* scene = create_scene_instance(within.c_str(), system());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->instances.size(), 1000u);
    scene->destroy();

    write("past.json", R"({"version": 1, "instance_array": [{"instance_type": "subscene", "uri": "within3.json"},
        {"instance_type": "mesh", "uri": "one_more.obj"}]})");
    test::CaptureLogger log{uint8_t(ELogLevel::Error)};
    EXPECT_EQ(create_scene_instance((dir() + "/past.json").c_str(), system()), nullptr);
    EXPECT_EQ(log.count_containing("past.json refused: it would make more than 1000 instances"), 1u) << log.dump();
    EXPECT_EQ(db().asset_count(), 0u);
}

// The scene suite with the real Gaussian-field kind: fields are read.
class SceneSplatTotals : public SceneTotalsTest {
protected:
    void register_kinds() override {
        for (EAssetKind kind : {EAssetKind::Mesh, EAssetKind::Texture, EAssetKind::Sampler, EAssetKind::CameraProfile, EAssetKind::Ibl,
                                EAssetKind::SparseGrid, EAssetKind::Primitive, EAssetKind::Material})
            test::register_stand_in_kind(kind);
        register_gaussian_field_kind();
    }
    // An ASCII PLY of `splats` splats at the origin.
    std::string ply_of(uint32_t splats) {
        std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(splats) + "\n";
        for (const char* name : {"x", "y", "z", "rot_0", "rot_1", "rot_2", "rot_3", "scale_0", "scale_1", "scale_2", "f_dc_0",
                                 "f_dc_1", "f_dc_2", "opacity"})
            text += std::string("property float ") + name + "\n";
        text += "end_header\n";
        for (uint32_t i = 0; i < splats; ++i) text += "0 0 0 1 0 0 0 0 0 0 0 0 0 0\n";
        return text;
    }
};

// Each light field copies its field into the scene's one splat buffer: a
// field read once but named by two light fields, or by a sub-scene named
// twice, counts twice, and the load is refused before anything is built.
TEST_F(SceneSplatTotals, AFieldCountsOnceForEveryLightFieldThatNamesIt) {
    LoadCeilings ceilings = ceilings_of(UINT64_MAX);
    ceilings[ELoadCount::Splats] = 1000;
    db().set_load_ceilings(ceilings);
    write("field.ply", ply_of(600));
    const std::string field = R"({"type": "gaussian_field", "uri": "field.ply"})";
    struct Case {
        const char* file;
        std::string text;
        bool built;
    };
    const Case cases[] = {
        {"once.json", R"({"version": 1, "light_field_array": [)" + field + "]}", true},
        {"twice.json", R"({"version": 1, "light_field_array": [)" + field + ", " + field + "]}", false},
        {"shared.json", R"({"version": 1, "instance_array": [{"instance_type": "subscene", "uri": "once.json"},
            {"instance_type": "subscene", "uri": "once.json"}]})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write(c.file, c.text);
        test::CaptureLogger log{uint8_t(ELogLevel::Error)};
        SceneInstance* scene = create_scene_instance(path.c_str(), system());
        EXPECT_EQ(scene != nullptr, c.built);
        if (scene != nullptr) {
            EXPECT_EQ(scene->lightFields.size(), 1u);
            scene->destroy();
        } else {
            EXPECT_EQ(log.count("Load of " + path + " refused: it would make more than 1000 Gaussian splats, the most one splat "
                                "buffer of the device holds."),
                      1u)
                << log.dump();
        }
        EXPECT_EQ(db().asset_count(), 0u);
    }
}

// The count follows the flattening: what it counts of a scene with every
// kind of record, nested and shared, is what the runtime scene builds.
// The upload after a load holds a staging buffer of its largest texture
// (at most 64 MiB) beside all it decoded, and where the device's memory is
// the host's, that texture's device copy too: the load takes it as a peak.
TEST(SceneUploadPeak, IsTheStagingBufferAndTheDevicesCopyWhereItIsTheHosts) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    struct Case {
        const char* what;
        uint64_t largest;
        bool onHost;
        uint64_t peak;
    };
    const Case cases[] = {
        {"a GPU of its own memory", 20 * kMiB, false, 20 * kMiB},
        {"lavapipe", 20 * kMiB, true, 40 * kMiB},
        {"a texture past the staging buffer", 100 * kMiB, true, 164 * kMiB},
        {"nothing kept", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool room : {true, false}) {
            LoadCeilings ceilings;
            for (uint64_t& most : ceilings.most) most = UINT64_MAX;
            ceilings.deviceMemoryOnHost = c.onHost;
            // What the load keeps, and exactly the peak above it, or a byte less.
            ceilings[ELoadCount::Bytes] = c.largest + c.peak - (room ? 0 : 1);
            LoadBudget budget(ceilings);
            if (c.largest != 0) {
                ASSERT_TRUE(budget.take(ELoadCount::Bytes, c.largest, "t.png"));
            }
            test::CaptureLogger log;
            EXPECT_EQ(take_upload_peak(budget, "s.json"), room || c.peak == 0);
            EXPECT_EQ(budget.total(ELoadCount::Bytes), c.largest);
        }
    }
}

TEST_F(SceneTotalsTest, WhatIsCountedIsWhatIsBuilt) {
    write("leaf.json", R"({"version": 1,
        "instance_array": [{"instance_type": "primitive", "primitive_type": "box", "uuid": 5},
                           {"instance_type": "dynamic_mesh", "num_vertices": 30, "num_triangles": 10},
                           {"instance_type": "dynamic_mesh", "num_vertices": 0, "num_triangles": 10}],
        "light_array": [{"type": "point"}], "environment_map_array": [{"uuid": 1}],
        "camera_array": [{"uuid": 2}], "light_field_array": [{"type": "sparse_grid", "uri": "g.bin"}],
        "animation_array": [{"target_uuid": 5, "frame_array": [{}, {}, {}]}]})");
    write("middle.json", R"({"version": 1, "instance_array": [{"instance_type": "subscene", "uri": "leaf.json"},
        {"instance_type": "subscene", "uri": "leaf.json"}, {"instance_type": "mesh", "uri": "m.obj"}],
        "light_array": [{"type": "spot", "direction": [0, -1, 0]}]})");
    const std::string top = write("top.json", R"({"version": 1, "instance_array": [
        {"instance_type": "subscene", "uri": "middle.json"}, {"instance_type": "subscene", "uri": "leaf.json"},
        {"instance_type": "subscene", "uri": "missing.json"}, {"instance_type": "primitive", "primitive_type": "plane"}],
        "camera_array": [{"uuid": 3}]})");
    const AssetRef ref = load(top);
    const SceneAsset* description = scene_of(ref);
    ASSERT_NE(description, nullptr);
    const SceneTotals totals = count_flattened_scene(*description, system());
    db().release(ref, true);

    SceneInstance* scene = create_scene_instance(top.c_str(), system());
    ASSERT_NE(scene, nullptr);
    // Leaf three times over: a box, a dynamic mesh and a light field each.
    EXPECT_EQ(totals.instances, scene->instances.size() + scene->lightFields.size());
    EXPECT_EQ(totals.instances, 3u * 3 + 1 + 1);
    EXPECT_EQ(totals.lights, scene->lights.size() + scene->envMaps.size());
    EXPECT_EQ(totals.lights, 3u * 2 + 1);
    EXPECT_EQ(totals.cameras, scene->cameras.size());
    EXPECT_EQ(totals.cameras, 4u);
    EXPECT_EQ(totals.vertices, 90u);
    EXPECT_EQ(totals.triangles, 30u);
    EXPECT_EQ(totals.nodes, 4u);  // middle, leaf twice in it, leaf; the missing file is none
    EXPECT_EQ(totals.animatedFrames, 9u);
    scene->destroy();
}

}  // namespace
}  // namespace vorn
