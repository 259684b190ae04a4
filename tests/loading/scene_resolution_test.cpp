#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_key.h"
#include "assets/asset_names.h"
#include "assets/ibl_kind.h"
#include "assets/load_budget.h"
#include "loading/scene_resolution.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class SceneResolution : public test::SceneLoadingTest {
protected:
    std::string joined(const char* path, const char* root) {
        PodArray<char> out(system());
        join_scene_path(path, root, out);
        return as_string(out);
    }
    static std::string name_of(AssetRef ref) { return parse_asset_key(ref).name; }
};

TEST_F(SceneResolution, JoiningPaths) {
    struct Case {
        const char* path;
        const char* root;
        const char* databaseRoot;
        const char* joined;
    };
    const Case cases[] = {
        {"internal:meshes/cube.obj", "scenes/assets", "/resources", "/resources/meshes/cube.obj"},
        {"internal:meshes/cube.obj", "scenes/assets", "", "/meshes/cube.obj"},
        {"/abs/mesh.obj", "scenes/assets", "/resources", "/abs/mesh.obj"},
        {"mesh.obj", ".//", "/resources", ".///mesh.obj"},
        {"mesh.obj", "scenes/", "/resources", "scenes//mesh.obj"},
        {"", "scenes/assets", "/resources", "scenes/assets/"},
        {nullptr, "scenes/assets", "/resources", "scenes/assets/"},
        {"Internal:x.obj", "r", "/resources", "r/Internal:x.obj"},
    };
    for (const Case& c : cases) {
        db().set_root_path(c.databaseRoot);
        EXPECT_EQ(joined(c.path, c.root), c.joined) << (c.path != nullptr ? c.path : "<null>");
    }
}

TEST_F(SceneResolution, KindsNamesAndFlags) {
    const std::string path = write("s.json", R"({"asset_root_path": "assets",
      "instance_array": [
        {"instance_type": "mesh", "uri": "a.STL", "smooth": false, "convert_axis": true},
        {"instance_type": "mesh", "uri": "b.obj", "smooth": true},
        {"instance_type": "mesh", "uri": "internal:c.obj", "convert_axis": true},
        {"instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1,
         "material_override": {"albedo_texture": "/abs/albedo.png", "normal_texture": "n.png", "sampler": "point_clamp"}}],
      "camera_array": [{"camera_profile": "lens.json", "resolution": [256, 256]},
                       {"camera_profile": "lens.json", "resolution": [1920, 1080]}, {"resolution": [8, 8]}],
      "environment_map_array": [{"texture": "sky.hdr", "layout": "row"}, {"multiplier": 2}],
      "light_field_array": [{"type": "sparse_grid"}]})");
    test::CaptureLogger log;
    const AssetRef scene = load(path);
    ASSERT_EQ(db().get_asset(scene)->status, EAssetStatus::Ready);
    const std::string root = dir() + "/assets";

    std::vector<std::string> got;
    for (const test::StandInLoad& load : test::stand_in_loads())
        got.push_back(std::string(asset_kind_name(load.kind)) + " " + load.name + " " + std::to_string(load.flags));
    const std::vector<std::string> expected = {
        "mesh " + root + "/a.STL 3",
        "mesh " + root + "/b.obj 1",
        "mesh /resources/c.obj 2",
        "texture /abs/albedo.png 4",
        "texture " + root + "/n.png 0",
        "sampler point_clamp 0",
        "camera_profile " + root + "/lens.json:1.0000 " + std::to_string(0x3F800000u),
        "camera_profile " + root + "/lens.json:1.7778 " + std::to_string(0x3FE38E39u),
        // A light field without a path asks for the root itself.
        "sparse_grid " + root + "/ 0",
        // Environment maps are built last, once the load knows them all; a
        // file that cannot be read is shared no width.
        "ibl " + root + "/sky.hdr 2",
    };
    EXPECT_EQ(got, expected);

    // Every resolved field holds the asset's ref now.
    const SceneAsset& resolved = *scene_of(scene);
    EXPECT_EQ(name_of(resolved.instanceArray[0].mesh().uri), root + "/a.STL");
    EXPECT_EQ(asset_kind_name(parse_asset_key(resolved.instanceArray[0].mesh().uri).kind), std::string("mesh"));
    EXPECT_EQ(name_of(resolved.instanceArray[3].matOverride.sampler), "point_clamp");
    EXPECT_EQ(name_of(resolved.cameraArray[1].cameraProfileURI), root + "/lens.json:1.7778");
    EXPECT_EQ(resolved.cameraArray[2].cameraProfileURI, 0u);
    EXPECT_EQ(resolved.envMapArray[1].texture, 0u);
    EXPECT_EQ(name_of(resolved.lightFieldArray[0].uri), root + "/");
    db().release(scene, true);
}

TEST_F(SceneResolution, OnlyOverridesWithABitSetAreResolved) {
    SceneAsset scene(system());
    InstanceAsset unset;
    unset.type = EInstanceType::Primitive;
    unset.matOverride.albedoTexture = id("unset.png");
    InstanceAsset set;
    set.type = EInstanceType::Mesh;
    set.mesh().uri = id("m.obj");
    set.matOverride.set(EMaterialProperty::AlbedoColor);
    set.matOverride.normalTexture = id("n.png");
    set.matOverride.emissionTexture = id("e.png");
    InstanceAsset sub;
    sub.type = EInstanceType::SubScene;
    sub.subScene().uri = id("missing.json");
    sub.matOverride.set(EMaterialProperty::AlbedoTexture);
    sub.matOverride.albedoTexture = id("sub.png");
    InstanceAsset strange;
    strange.type = EInstanceType(7);
    strange.mesh().uri = id("strange.obj");
    for (const InstanceAsset& instance : {unset, set, sub, strange}) scene.instanceArray.push_back(instance);
    LightFieldAsset field;
    field.type = ELightFieldType(5);
    field.uri = id("field.bin");
    scene.lightFieldArray.push_back(field);

    test::CaptureLogger log;
    resolve_scene_assets(scene, "base");
    EXPECT_EQ(scene.instanceArray[0].matOverride.albedoTexture, id("unset.png"));
    EXPECT_EQ(name_of(scene.instanceArray[1].matOverride.normalTexture), "base//n.png");
    EXPECT_EQ(name_of(scene.instanceArray[1].matOverride.emissionTexture), "base//e.png");
    EXPECT_EQ(scene.instanceArray[2].matOverride.albedoTexture, id("sub.png"));
    EXPECT_EQ(scene.instanceArray[3].mesh().uri, id("strange.obj"));
    EXPECT_EQ(scene.lightFieldArray[0].uri, id("field.bin"));
    // A sub-scene that fails is stored like any failed asset.
    EXPECT_EQ(db().get_asset(scene.instanceArray[2].subScene().uri)->status, EAssetStatus::Failed);
    std::vector<std::string> textures;
    for (const test::StandInLoad& load : loads_of(EAssetKind::Texture)) textures.push_back(load.name + " " + std::to_string(load.flags));
    EXPECT_EQ(textures, (std::vector<std::string>{"base//n.png 0", "base//e.png 0"}));
    release_everything();
}

TEST_F(SceneResolution, SubScenesRaiseTheMeshFlagsForTheirLoadOnly) {
    write("robot/arm.urdf", R"(<robot><link name="a"><visual><geometry><mesh filename="package://arm/a.stl"/></geometry></visual></link></robot>)");
    write("robot/hand.urdf", R"(<robot><link name="h"><visual><geometry><mesh filename="package://arm/h.stl"/></geometry></visual></link></robot>)");
    write("mid.json", R"({"instance_array": [{"instance_type": "mesh", "uri": "m.obj"},
        {"instance_type": "subscene", "uri": "robot/hand.urdf", "convert_axis": true}]})");
    const std::string top = write("top.json", R"({"instance_array": [
        {"instance_type": "subscene", "uri": "robot/arm.urdf", "convert_axis": true, "smooth": false},
        {"instance_type": "subscene", "uri": "mid.json", "convert_axis": true, "smooth": true},
        {"instance_type": "mesh", "uri": "after.obj"}]})");
    db().set_kind_flags(0x100, EAssetKind::Mesh);
    const AssetRef scene = load(top);
    ASSERT_EQ(db().get_asset(scene)->status, EAssetStatus::Ready);
    std::vector<std::string> got;
    for (const test::StandInLoad& load : loads_of(EAssetKind::Mesh)) {
        char flags[16];
        std::snprintf(flags, sizeof(flags), " %#x", load.kindFlags);
        got.push_back(load.name.substr(dir().size()) + flags);
    }
    const std::vector<std::string> expected = {
        // A URDF sub-scene forces the axis conversion (bit 2).
        "//robot/./arm/a.stl 0x104",
        // A JSON sub-scene asks for it (bit 1) and smoothing (bit 0)...
        "///m.obj 0x103",
        // ...and its own URDF sub-scene adds bit 2 to what its parent set.
        "///robot/./arm/h.stl 0x107",
        // Each level restores what it found.
        "//after.obj 0x100",
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::Mesh), 0x100u);
    db().release(scene, true);
}

// The header of a w x h Radiance HDR image, which is all the plan reads.
std::string hdr_header(uint32_t width, uint32_t height) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n" +
           std::string(64, '\x80');
}

// A load's environment maps share the texels the device convolves in one
// load (here lavapipe's 524,288): they are built once every scene of the
// load has named its maps, a scene's own before its sub-scenes', each no
// wider than its share, the widest narrowed first (of equal ones the later);
// only maps that do not fit at their narrowest get none, and are built
// after the others (their load is then refused, naming them). Two 1024 x 512
// skies used to take it all and fail a scene of a third, small one.
TEST_F(SceneResolution, EnvironmentMapsOfALoadShareItsTexels) {
    write("a.hdr", hdr_header(1024, 512));
    write("b.hdr", hdr_header(1024, 512));
    write("c.hdr", hdr_header(64, 32));
    write("d.hdr", hdr_header(100, 50));
    write("col.png", std::string());  // no header: shared nothing
    write("sub.json", R"({"environment_map_array": [{"texture": "c.hdr"}, {"texture": "a.hdr"}]})");
    struct Case {
        const char* what;
        std::string maps;       // the top scene's environment maps, beside a sub-scene naming c and a
        uint64_t texels;        // the load's environment-map texels
        std::vector<std::string> built;  // "file shared-width", in the order they are built
    };
    const Case cases[] = {
        {"two skies and a small map", R"({"texture": "a.hdr"}, {"texture": "b.hdr"})", 524288,
         {"a.hdr 512", "b.hdr 256", "c.hdr 64"}},
        {"room for every map whole", R"({"texture": "a.hdr"}, {"texture": "b.hdr"})", 1u << 26,
         {"a.hdr 1024", "b.hdr 1024", "c.hdr 64"}},
        // 100 wide is as narrow as that map gets: exactly room for all at
        // their narrowest, and a texel less.
        {"maps at their narrowest", R"({"texture": "d.hdr"}, {"texture": "b.hdr"})", 100 * 100 + 3 * 4096,
         {"d.hdr 100", "b.hdr 64", "c.hdr 64", "a.hdr 64"}},
        {"a texel less", R"({"texture": "d.hdr"}, {"texture": "b.hdr"})", 100 * 100 + 3 * 4096 - 1,
         {"d.hdr 100", "b.hdr 64", "c.hdr 64", "a.hdr 0"}},
        {"not room for every map at 64", R"({"texture": "b.hdr"})", 2 * 4096, {"b.hdr 64", "c.hdr 64", "a.hdr 0"}},
        {"a file without a header", R"({"texture": "col.png"}, {"texture": "b.hdr"})", 524288,
         {"b.hdr 512", "c.hdr 64", "a.hdr 256", "col.png 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadCeilings ceilings = db().load_ceilings();
        ceilings[ELoadCount::EnvironmentTexels] = c.texels;
        db().set_load_ceilings(ceilings);
        const std::string top = write("top.json", R"({"environment_map_array": [)" + c.maps +
                                                      R"(], "instance_array": [{"instance_type": "subscene", "uri": "sub.json"}]})");
        test::stand_in_loads().clear();
        const AssetRef scene = load(top);
        ASSERT_EQ(db().get_asset(scene)->status, EAssetStatus::Ready);
        std::vector<std::string> built;
        for (const test::StandInLoad& load : test::stand_in_loads()) {
            if (load.kind == EAssetKind::Ibl) {
                built.push_back(load.name.substr(load.name.rfind('/') + 1) + " " + std::to_string(ibl_shared_width(load.flags)));
                EXPECT_EQ(ibl_layout(load.flags), 0u);
            } else {
                // Every map is built after every scene of the load is read.
                EXPECT_TRUE(built.empty()) << load.name;
            }
        }
        EXPECT_EQ(built, c.built);
        db().release(scene, true);
    }
}

}  // namespace
}  // namespace vorn
