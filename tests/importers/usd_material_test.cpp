// USD materials through the mesh import: UsdPreviewSurface and OmniPBR
// networks authored with pxr become material assets with their textures.

#include <gtest/gtest.h>

#include <unistd.h>

#include "assets/asset_key.h"
#include "assets/texture_kind.h"
#include "importers/usd_importer.h"
#include "tests/importers/usd_test_env.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::near;
using test::run_python;

class UsdMaterial : public test::UsdTest {
protected:
    // The material a quad bound to the material made by body (which names
    // it m) gets, in a stage saved as name.
    const MaterialAsset* material_of(const std::string& name, const std::string& body, test::CaptureLogger* log = nullptr) {
        const std::string path = file(name);
        run_python("s = new_stage('" + path + "')\n" + body + "\nbind(add_quad(s, '/q'), m)\ns.GetRootLayer().Save()\n");
        MeshAsset* mesh = import(path);
        if (mesh == nullptr || mesh->materials.size() != 1) {
            ADD_FAILURE() << name << ": no single material";
            return nullptr;
        }
        mRef = mesh->materials[0];
        const AssetData* data = db().get_data(mRef);
        return data->mBuff.size == sizeof(MaterialAsset) ? reinterpret_cast<const MaterialAsset*>(data->mBuff.data)
                                                         : nullptr;
    }
    std::string texture_name(AssetRef ref) { return ref != 0 ? parse_asset_key(ref).name : ""; }
    void write_textures() {
        run_python("for n in ('albedo', 'orm', 'rough', 'metal', 'ao', 'normal', 'emit'):\n"
                   "    write_png(D + '/tex/' + n + '.png')\n");
    }

    AssetRef mRef = 0;
};

TEST_F(UsdMaterial, PreviewSurfaceValues) {
    struct Case {
        const char* what;
        std::string inputs;
        float4 albedo;
        EMaterialOpacity opacity;
        EMaterialClipping clipping;
        float cutOff, roughness, metalness;
        float3 emission;
    };
    const Case cases[] = {
        {"defaults", "", {1, 1, 1, 1}, EMaterialOpacity::Opaque, EMaterialClipping::Off, 0.5f, 0.5f, 0.0f, {0, 0, 0}},
        {"half opacity", "opacity=0.5", {1, 1, 1, 0.5f}, EMaterialOpacity::Transparent, EMaterialClipping::Off, 0.5f, 0.5f, 0, {}},
        {"threshold", "opacity=0.5, opacityThreshold=0.3", {1, 1, 1, 0.5f}, EMaterialOpacity::Opaque,
         EMaterialClipping::On, 0.3f, 0.5f, 0, {}},
        {"factors", "diffuseColor=(0.25, 0.5, 1), roughness=0.2, metallic=0.9, emissiveColor=(2, 0, 1)",
         {0.25f, 0.5f, 1, 1}, EMaterialOpacity::Opaque, EMaterialClipping::Off, 0.5f, 0.2f, 0.9f, {2, 0, 1}},
    };
    int k = 0;
    for (const Case& c : cases) {
        const MaterialAsset* m =
            material_of("values" + std::to_string(k++) + ".usda", "m, _ = preview_material(s, '/M', " + c.inputs + ")");
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_TRUE(near(m->albedoColor, c.albedo, 1e-6f)) << c.what;
        EXPECT_EQ(m->opacity, c.opacity) << c.what;
        EXPECT_EQ(m->clipping, c.clipping) << c.what;
        EXPECT_FLOAT_EQ(m->cutOff, c.cutOff) << c.what;
        EXPECT_FLOAT_EQ(m->perceptualRoughness, c.roughness) << c.what;
        EXPECT_FLOAT_EQ(m->metalness, c.metalness) << c.what;
        EXPECT_TRUE(near(m->emission, c.emission, 1e-6f)) << c.what;
        EXPECT_STREQ(parse_asset_key(m->sampler).name, "default_sampler") << c.what;
        EXPECT_EQ(m->albedoTexture | m->normalTexture | m->armTexture | m->emissionTexture, 0u) << c.what;
    }
}

TEST_F(UsdMaterial, PreviewSurfaceTextures) {
    write_textures();
    const std::string dir = mDir.path();
    // One file behind roughness and metallic: used as the ARM texture itself.
    const MaterialAsset* packed = material_of("packed.usda", R"(
m, p = preview_material(s, '/M')
orm = uv_texture(s, '/M/Orm', 'tex/orm.png')
connect(p, 'roughness', orm, 'g'); connect(p, 'metallic', orm, 'b')
albedo = uv_texture(s, '/M/Albedo', 'tex/albedo.png')
connect(p, 'diffuseColor', albedo, 'rgb', Sdf.ValueTypeNames.Color3f)
emit = uv_texture(s, '/M/Emit', 'tex/emit.png')
connect(p, 'emissiveColor', emit, 'rgb', Sdf.ValueTypeNames.Color3f)
normal = uv_texture(s, '/M/Normal', 'tex/normal.png')
connect(p, 'normal', normal, 'rgb', Sdf.ValueTypeNames.Normal3f)
connect(p, 'opacity', albedo, 'r')
)");
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(texture_name(packed->armTexture), dir + "/tex/orm.png");
    EXPECT_EQ(texture_name(packed->albedoTexture), dir + "/tex/albedo.png");
    EXPECT_EQ(texture_name(packed->emissionTexture), dir + "/tex/emit.png");
    EXPECT_EQ(texture_name(packed->normalTexture), dir + "/tex/normal.png");
    EXPECT_TRUE(near(packed->emission, {1, 1, 1}, 0.0f));
    EXPECT_FLOAT_EQ(packed->perceptualRoughness, 1.0f);
    EXPECT_FLOAT_EQ(packed->metalness, 1.0f);
    EXPECT_EQ(packed->opacity, EMaterialOpacity::Transparent);  // textured opacity
    EXPECT_EQ(db().get_asset(packed->albedoTexture)->flags & ETextureLoadFlags::SRGB, uint32_t(ETextureLoadFlags::SRGB));
    EXPECT_EQ(db().get_asset(packed->armTexture)->flags & ETextureLoadFlags::SRGB, 0u);

    // Two files: the derived ARM texture, metalness channel present.
    const MaterialAsset* split = material_of("split.usda", R"(
m, p = preview_material(s, '/M')
connect(p, 'roughness', uv_texture(s, '/M/R', 'tex/rough.png'), 'r')
connect(p, 'metallic', uv_texture(s, '/M/Me', 'tex/metal.png'), 'r')
connect(p, 'occlusion', uv_texture(s, '/M/O', 'tex/ao.png'), 'r')
)");
    ASSERT_NE(split, nullptr);
    const std::string arm = texture_name(split->armTexture);
    EXPECT_EQ(arm.rfind("arm__:", 0), 0u) << arm;
    // Without a metallic texture the packed metalness is full ("arm_m").
    const MaterialAsset* noMetal = material_of("nometal.usda", R"(
m, p = preview_material(s, '/M', metallic=0.25)
connect(p, 'roughness', uv_texture(s, '/M/R', 'tex/rough.png'), 'r')
)");
    ASSERT_NE(noMetal, nullptr);
    EXPECT_EQ(texture_name(noMetal->armTexture).rfind("arm_m:", 0), 0u) << texture_name(noMetal->armTexture);
    EXPECT_FLOAT_EQ(noMetal->metalness, 0.25f);
}

TEST_F(UsdMaterial, MissingTexturesAndForeignNodesAreReported) {
    test::CaptureLogger log;
    const MaterialAsset* m = material_of("missing.usda", R"(
m, p = preview_material(s, '/M', diffuseColor=(0.5, 0.5, 0.5))
connect(p, 'roughness', uv_texture(s, '/M/R', 'tex/none.png'), 'r')
connect(p, 'emissiveColor', uv_texture(s, '/M/E', 'tex/none.png'), 'rgb', Sdf.ValueTypeNames.Color3f)
other = UsdShade.Shader.Define(s, '/M/Noise'); other.CreateIdAttr('MyNoise'); other.CreateOutput('out', Sdf.ValueTypeNames.Float3)
p.GetInput('diffuseColor').ConnectToSource(other.ConnectableAPI(), 'out')
)",
                                         &log);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->armTexture, 0u);
    EXPECT_FLOAT_EQ(m->perceptualRoughness, 1.0f);  // set although the texture failed
    EXPECT_TRUE(near(m->emission, {0, 0, 0}, 0.0f));
    EXPECT_TRUE(near(m->albedoColor, {1, 1, 1, 1}, 0.0f));  // the input is ignored
    EXPECT_EQ(log.count("Failed to load texture " + mDir.path() + "/tex/none.png referenced by /M/R."), 0u);
    EXPECT_EQ(log.count_containing("Failed to load texture tex/none.png referenced by /M/R."), 1u) << log.dump();
    EXPECT_EQ(log.count("Input diffuseColor of /M/Surface is driven by an unsupported shading node, ignoring it."), 1u)
        << log.dump();
}

// A material's images are read only from the USD file's directory or
// below it, judged by the file each name reaches: a path climbing out, a
// full path elsewhere or a link leading out leaves the texture unloaded with
// a warning, for UsdUVTexture files and OmniPBR textures alike, and the mesh
// loads. An image inside a package elsewhere is another matter: OpenUSD
// opens the package to resolve the name, and a stage whose reading opens a
// file elsewhere is refused.
TEST_F(UsdMaterial, TexturesAreReadOnlyFromBelowTheStagesDirectory) {
    ASSERT_TRUE(run_python("write_png(D + '/model/tex/in.png')\nwrite_png(D + '/outside/t.png')\n"
                           "s = new_stage(D + '/outside/pack.usda')\nadd_quad(s, '/q')\n"
                           "m, p = preview_material(s, '/M')\n"
                           "connect(p, 'diffuseColor', uv_texture(s, '/M/T', 't.png'), 'rgb', Sdf.ValueTypeNames.Color3f)\n"
                           "bind(s.GetPrimAtPath('/q'), m)\ns.GetRootLayer().Save()\n"
                           "UsdUtils.CreateNewUsdzPackage(D + '/outside/pack.usda', D + '/outside/pack.usdz')\n"));
    ASSERT_EQ(symlink("../outside/t.png", file("model/away.png").c_str()), 0);
    ASSERT_EQ(symlink("tex/in.png", file("model/near.png").c_str()), 0);
    const std::string outside = file("outside/t.png");
    enum class EOutcome { Applied, LeftOut, StageRefused };
    struct Case {
        std::string name;  // as the material names it
        EOutcome outcome;
    };
    const Case cases[] = {
        {"tex/in.png", EOutcome::Applied},
        {"near.png", EOutcome::Applied},
        {file("model/tex/in.png"), EOutcome::Applied},
        {"../outside/t.png", EOutcome::LeftOut},
        {outside, EOutcome::LeftOut},
        {"away.png", EOutcome::LeftOut},
        {"/etc/passwd", EOutcome::LeftOut},
        {"../outside/pack.usdz[t.png]", EOutcome::StageRefused},
    };
    int k = 0;
    for (const Case& c : cases) {
        for (const bool omniPbr : {false, true}) {
            SCOPED_TRACE(c.name + (omniPbr ? " (OmniPBR)" : " (UsdPreviewSurface)"));
            const std::string body =
                omniPbr ? "m = UsdShade.Material.Define(s, '/M')\nsh = UsdShade.Shader.Define(s, '/M/S')\n"
                          "sh.SetSourceAsset('OmniPBR.mdl', 'mdl')\nsh.SetSourceAssetSubIdentifier('OmniPBR', 'mdl')\n"
                          "sh.CreateInput('diffuse_texture', Sdf.ValueTypeNames.Asset).Set('" + c.name + "')\n"
                          "m.CreateSurfaceOutput('mdl').ConnectToSource(sh.ConnectableAPI(), 'out')\n"
                        : "m, p = preview_material(s, '/M')\n"
                          "connect(p, 'diffuseColor', uv_texture(s, '/M/T', '" + c.name + "'), 'rgb', Sdf.ValueTypeNames.Color3f)\n";
            const std::string stage = "model/stage" + std::to_string(k++) + ".usda";
            test::CaptureLogger log;
            if (c.outcome == EOutcome::StageRefused) {
                run_python("s = new_stage('" + file(stage) + "')\n" + body + "\nbind(add_quad(s, '/q'), m)\ns.GetRootLayer().Save()\n");
                EXPECT_EQ(import(file(stage)), nullptr);
                EXPECT_EQ(log.count_containing("/outside/pack.usdz, which lies outside"), 1u) << log.dump();
                continue;
            }
            const MaterialAsset* m = material_of(stage, body, &log);
            ASSERT_NE(m, nullptr) << log.dump();
            const bool applied = c.outcome == EOutcome::Applied;
            EXPECT_EQ(m->albedoTexture != 0, applied) << log.dump();
            EXPECT_EQ(log.count_containing("lies outside"), applied ? 0u : 1u) << log.dump();
            EXPECT_EQ(log.count_containing("Failed to load texture"), applied ? 0u : 1u) << log.dump();
        }
    }
    // Nothing outside was made a texture, not even one that failed.
    EXPECT_EQ(db().get_asset(make_asset_key(outside.c_str(), EAssetKind::Texture, kNoAssetVersion))->status,
              EAssetStatus::Failed);
}

TEST_F(UsdMaterial, UnsupportedSurfacesKeepTheBaseValues) {
    struct Case {
        const char* what;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"other shader",
         "m = UsdShade.Material.Define(s, '/M'); sh = UsdShade.Shader.Define(s, '/M/S'); sh.CreateIdAttr('ND_standard_surface')\n"
         "m.CreateSurfaceOutput().ConnectToSource(sh.ConnectableAPI(), 'surface')",
         "Material /M uses the ND_standard_surface surface shader, only UsdPreviewSurface and OmniPBR are supported, "
         "using default values."},
        {"other render context",
         "m = UsdShade.Material.Define(s, '/M'); sh = UsdShade.Shader.Define(s, '/M/S'); sh.CreateIdAttr('UsdPreviewSurface')\n"
         "m.CreateSurfaceOutput('ri').ConnectToSource(sh.ConnectableAPI(), 'surface')",
         "Material /M has no surface shader, using default values."},
        {"no surface", "m = UsdShade.Material.Define(s, '/M')", "Material /M has no surface shader, using default values."},
    };
    int k = 0;
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const MaterialAsset* m = material_of("unsupported" + std::to_string(k++) + ".usda", c.body, &log);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_FLOAT_EQ(m->perceptualRoughness, 0.5f) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
    }
}

// An OmniPBR material as an MDL shader, with the inputs given.
std::string omnipbr(const std::string& inputs, const char* subIdentifier = "OmniPBR") {
    return std::string(R"(
m = UsdShade.Material.Define(s, '/M')
sh = UsdShade.Shader.Define(s, '/M/Shader')
sh.SetSourceAsset(Sdf.AssetPath('OmniPBR.mdl'), 'mdl')
sh.SetSourceAssetSubIdentifier(')") + subIdentifier + R"(', 'mdl')
m.CreateSurfaceOutput('mdl').ConnectToSource(sh.ConnectableAPI(), 'out')
def put(name, kind, value): sh.CreateInput(name, kind).Set(value)
)" + inputs;
}

TEST_F(UsdMaterial, OmniPbrInputs) {
    write_textures();
    const std::string dir = mDir.path();
    const std::string A = "Sdf.ValueTypeNames.Asset", F = "Sdf.ValueTypeNames.Float", B = "Sdf.ValueTypeNames.Bool",
                      C = "Sdf.ValueTypeNames.Color3f";
    {
        SCOPED_TRACE("constants, emission and opacity");
        const MaterialAsset* m = material_of("omni_values.usda", omnipbr(
            "put('diffuse_color_constant', " + C + ", (0.1, 0.2, 0.3))\n"
            "put('reflection_roughness_constant', " + F + ", 0.7)\nput('metallic_constant', " + F + ", 0.4)\n"
            "put('enable_emission', " + B + ", True)\nput('emissive_color', " + C + ", (1, 0, 0))\n"
            "put('emissive_intensity', " + F + ", 5.0)\n"
            "put('enable_opacity', " + B + ", True)\nput('opacity_constant', " + F + ", 0.25)\n"
            "put('texture_scale', Sdf.ValueTypeNames.Float2, (2, 3))\n"));
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(near(m->albedoColor, {0.1f, 0.2f, 0.3f, 0.25f}, 1e-6f));
        EXPECT_FLOAT_EQ(m->perceptualRoughness, 0.7f);
        EXPECT_FLOAT_EQ(m->metalness, 0.4f);
        EXPECT_TRUE(near(m->emission, {5, 0, 0}, 1e-6f));
        EXPECT_EQ(m->opacity, EMaterialOpacity::Transparent);
        EXPECT_TRUE(near(m->uvScale, {2, 3}, 0.0f));
    }
    {
        SCOPED_TRACE("emission off ignores its colour and texture; a longer OmniPBR name counts");
        const MaterialAsset* m = material_of("omni_noemit.usda", omnipbr(
            "put('enable_emission', " + B + ", False)\nput('emissive_color', " + C + ", (1, 0, 0))\n"
            "put('emissive_color_texture', " + A + ", 'tex/emit.png')\n", "OmniPBR_ClearCoat"));
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(near(m->emission, {0, 0, 0}, 0.0f));
        EXPECT_EQ(m->emissionTexture, 0u);
    }
    {
        SCOPED_TRACE("ORM texture used directly");
        const MaterialAsset* m = material_of("omni_orm.usda", omnipbr(
            "put('enable_ORM_texture', " + B + ", True)\nput('ORM_texture', " + A + ", 'tex/orm.png')\n"
            "put('diffuse_texture', " + A + ", 'tex/albedo.png')\nput('normalmap_texture', " + A + ", 'tex/normal.png')\n"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(texture_name(m->armTexture), dir + "/tex/orm.png");
        EXPECT_EQ(texture_name(m->albedoTexture), dir + "/tex/albedo.png");
        EXPECT_EQ(texture_name(m->normalTexture), dir + "/tex/normal.png");
    }
    {
        SCOPED_TRACE("a missing ORM file falls back to the separate maps");
        test::CaptureLogger log;
        const MaterialAsset* m = material_of("omni_fallback.usda", omnipbr(
            "put('enable_ORM_texture', " + B + ", True)\nput('ORM_texture', " + A + ", 'tex/gone.png')\n"
            "put('reflection_roughness_texture_influence', " + F + ", 1.0)\n"
            "put('reflectionroughness_texture', " + A + ", 'tex/rough.png')\n"
            "put('metallic_texture', " + A + ", 'tex/metal.png')\n"  // influence 0: not loaded
            "put('ao_texture', " + A + ", 'tex/ao.png')\n"),
                                             &log);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(texture_name(m->armTexture).rfind("arm_m:", 0), 0u) << texture_name(m->armTexture);
        EXPECT_FLOAT_EQ(m->perceptualRoughness, 1.0f);
        EXPECT_FLOAT_EQ(m->metalness, 0.0f);
        EXPECT_EQ(log.count_containing("Failed to load texture tex/gone.png referenced by /M/Shader."), 1u) << log.dump();
    }
}

TEST_F(UsdMaterial, PackagedTexturesAreRegisteredOnce) {
    write_textures();
    const std::string source = file("pack.usda");
    run_python("s = new_stage('" + source + "')\n"
               "for i in range(2):\n"
               "    m, p = preview_material(s, '/M%d' % i)\n"
               "    connect(p, 'diffuseColor', uv_texture(s, '/M%d/A' % i, 'tex/albedo.png'), 'rgb', Sdf.ValueTypeNames.Color3f)\n"
               "    bind(add_quad(s, '/q%d' % i, z=i), m)\n"
               "s.GetRootLayer().Save()\n"
               "UsdUtils.CreateNewUsdzPackage('" + source + "', D + '/pack.usdz')\n"
               "import shutil; shutil.rmtree(D + '/tex')\n");
    MeshAsset* mesh = import(file("pack.usdz"));
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->materials.size(), 2u);
    const auto* first = reinterpret_cast<const MaterialAsset*>(db().get_data(mesh->materials[0])->mBuff.data);
    const auto* second = reinterpret_cast<const MaterialAsset*>(db().get_data(mesh->materials[1])->mBuff.data);
    ASSERT_NE(first->albedoTexture, 0u);
    EXPECT_EQ(first->albedoTexture, second->albedoTexture);
    const std::string name = texture_name(first->albedoTexture);
    EXPECT_NE(name.find("pack.usdz_embed_"), std::string::npos) << name;
    EXPECT_EQ(name.find('/', name.find("_embed_")), std::string::npos) << name;
    EXPECT_EQ(db().get_asset(first->albedoTexture)->status, EAssetStatus::Ready);
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Texture), 1u);
}

TEST_F(UsdMaterial, HandlesThatAreNoMaterialsAreRefused) {
    ASSERT_TRUE(run_python("not_a_material = Gf.Vec3f(1, 2, 3)"));
    struct Case {
        const char* what;
        bool nullData;
        uint32_t size;
    };
    const Case cases[] = {{"no data", true, 8}, {"wrong size", false, 4}, {"other object", false, 8}};
    for (const Case& c : cases) {
        test::CaptureLogger log;
        void* handle = nullptr;
        {
            // A borrowed pointer to some Python object that is not a material.
            run_python("import ctypes\nhandle_address = id(not_a_material)");
            handle = reinterpret_cast<void*>(uintptr_t(test::python_doubles("handle_address")[0]));
        }
        AssetData source;
        source.mBuff = {c.size, c.nullData ? nullptr : reinterpret_cast<uint8_t*>(&handle)};
        MaterialAsset out;
        out.metalness = 7.0f;
        EXPECT_FALSE(convert_usd_material(&out, &source, "usd:x:/d", "/d")) << c.what;
        EXPECT_FLOAT_EQ(out.metalness, 0.0f) << c.what;
        EXPECT_EQ(log.count("Material usd:x:/d has no valid material handle."), 1u) << c.what << log.dump();
    }
}

}  // namespace
}  // namespace vorn
