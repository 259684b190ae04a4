/*
 * Tests how MTL material text becomes a MaterialAsset through the OBJ importer. The fixture writes
 * an MTL file and a one-triangle OBJ that uses it, imports the mesh, and hands back the mesh's
 * first material. Each convert call releases the mesh from the previous call, and TearDown
 * releases the last one. A reference returned by convert should therefore not be used after the
 * next convert call. The tests cover colour and factor mapping, texture colour spaces, ARM
 * packing, keeping texture reads inside the model's directory, the UV-scale warning, and rejection
 * of payloads that are not a tinyobj material.
 */
#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include "assets/arm_texture.h"
#include "importers/obj_importer.h"
#include "tests/importers/importer_test_fixture.h"

namespace vorn {
namespace {

class MtlMaterial : public test::ImporterTest {
protected:
    // Loads a one-triangle OBJ whose only material is the MTL text given, and
    // keeps the mesh so its material stays alive.
    const MaterialAsset& convert(const std::string& mtl) {
        // The old mesh has to go before m.mtl and m.obj are rewritten, because mMesh holds only
        // one reference and the old one would otherwise be lost.
        if (mMesh != 0) db().release(mMesh, true);
        // The "newmtl M" header is added to every case so that the OBJ's "usemtl M" finds it.
        write("m.mtl", "newmtl M\n" + mtl);
        // The OBJ has one face under one material, so the material the test wants is always at
        // slot 0.
        mMesh = import_mesh(write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n"));
        return material(loaded(mMesh).materials[0]);
    }
    void TearDown() override {
        if (mMesh != 0) db().release(mMesh, true);
        ImporterTest::TearDown();
    }
    uint32_t flags_of(AssetRef ref) { return db().get_asset(ref)->flags; }

    // A value of 0 means no mesh is held, and both convert and TearDown skip the release in that
    // case.
    AssetRef mMesh = 0;
};

TEST_F(MtlMaterial, ColoursFactorsAndOpacityComeFromTheMtl) {
    struct Case {
        const char* name;
        std::string mtl;
        float4 albedo;
        float3 emission;
        float roughness, metalness;
        EMaterialOpacity opacity;
        EMaterialClipping clipping;
    };
    // Worked example for "classic": Kd gives the RGB and alpha stays 1 because there is no "d"; Ns
    // does not touch roughness, which keeps its default of 1. In the "see-through" and "cut out"
    // cases, the same map_d gives Transparent when d is 0.5 but Opaque with clipping on when d is
    // 1.
    const Case cases[] = {
        // A classic MTL names no Pr or Pm: rough and not metallic.
        {"classic", "Kd 0.5 0.25 1\nKe 2 3 4\nNs 30\n", {0.5f, 0.25f, 1, 1}, {2, 3, 4}, 1.0f, 0.0f,
         EMaterialOpacity::Opaque, EMaterialClipping::Off},
        // The reader's own default Kd is black.
        {"explicit zero roughness", "Pr 0\nPm 0\n", {0, 0, 0, 1}, {0, 0, 0}, 0.0f, 0.0f, EMaterialOpacity::Opaque,
         EMaterialClipping::Off},
        {"pbr", "Kd 1 1 1\nPr 0.25\nPm 0.75\n", {1, 1, 1, 1}, {0, 0, 0}, 0.25f, 0.75f, EMaterialOpacity::Opaque,
         EMaterialClipping::Off},
        // A metallic texture without a factor is taken whole.
        {"metallic texture only", "Kd 1 1 1\nmap_Pm metal.png\n", {1, 1, 1, 1}, {0, 0, 0}, 1.0f, 1.0f, EMaterialOpacity::Opaque,
         EMaterialClipping::Off},
        {"see-through", "Kd 1 1 1\nd 0.5\nmap_d alpha.png\n", {1, 1, 1, 0.5f}, {0, 0, 0}, 1.0f, 0.0f,
         EMaterialOpacity::Transparent, EMaterialClipping::Off},
        {"cut out", "Kd 1 1 1\nd 1\nmap_d alpha.png\n", {1, 1, 1, 1}, {0, 0, 0}, 1.0f, 0.0f, EMaterialOpacity::Opaque,
         EMaterialClipping::On},
    };
    for (const Case& c : cases) {
        // None of these PNGs are written, so the logger catches the failed texture loads.
        test::CaptureLogger log;  // textures that are not there
        const MaterialAsset& m = convert(c.mtl);
        EXPECT_EQ(m.albedoColor, c.albedo) << c.name;
        EXPECT_EQ(m.emission, c.emission) << c.name;
        EXPECT_EQ(m.perceptualRoughness, c.roughness) << c.name;
        EXPECT_EQ(m.metalness, c.metalness) << c.name;
        EXPECT_EQ(m.opacity, c.opacity) << c.name;
        EXPECT_EQ(m.clipping, c.clipping) << c.name;
        // The checks below are the same for every MTL.
        EXPECT_EQ(m.features, EMaterialFeatures::Standard) << c.name;
        EXPECT_EQ(m.cutOff, 0.5f) << c.name;
        EXPECT_EQ(m.anisotropy, 0.0f) << c.name;
        EXPECT_EQ(name_of(m.sampler), "default_sampler") << c.name;
    }
}

TEST_F(MtlMaterial, TexturesLoadBesideTheFileWithTheColourSpaceOfTheirSlot) {
    write_png("albedo.png");
    write_png("normal.png");
    write_png("bump.png");
    // "-s 2 3 1" gives a uvScale of (2, 3). The third scale value is not kept, since uvScale has
    // two components.
    const MaterialAsset& m = convert("map_Kd -s 2 3 1 albedo.png\nnorm normal.png\nbump bump.png\n");
    EXPECT_EQ(name_of(m.albedoTexture), mDir.file("albedo.png"));
    ASSERT_NE(texture(m.albedoTexture), nullptr);
    // Colour slots load as sRGB, while the normal slot below loads as UNORM.
    EXPECT_EQ(texture(m.albedoTexture)->mFormat, EFormat::RGBA8_SRGB);
    EXPECT_EQ(m.uvScale, (float2{2, 3}));
    EXPECT_EQ(name_of(m.normalTexture), mDir.file("normal.png"));
    ASSERT_NE(texture(m.normalTexture), nullptr);
    EXPECT_EQ(texture(m.normalTexture)->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(m.emissionTexture, 0u);

    // Without a loadable normal texture, the bump texture stands in.
    test::CaptureLogger log;
    // "absent.png" is never written, so the normal slot falls back to the bump file.
    const MaterialAsset& bumped = convert("norm absent.png\nbump bump.png\n");
    EXPECT_EQ(name_of(bumped.normalTexture), mDir.file("bump.png"));
    // An albedo file that fails to load leaves the slot at 0 instead of pointing at a broken
    // texture.
    const MaterialAsset& none = convert("map_Kd absent.png\n");
    EXPECT_EQ(none.albedoTexture, 0u);
}

TEST_F(MtlMaterial, TheArmTextureIsTheMetallicFileOrPackedFromTheThree) {
    write_png("ao.png");
    write_png("rough.png");
    write_png("metal.png");
    write_png("shiny.png");
    write_png("arm.png");
    struct Case {
        const char* name;
        std::string mtl;
        // When this is set, the case ends at the name check.
        const char* plain;  // the texture used as it is, or null for a packed one
        // This is the first five characters of the packed key. It reads "arm_m" when Pm is given
        // and "arm__" when it is not; null means no ARM texture is expected.
        const char* prefix;
        const char* sources[3];  // AO, roughness, metalness; null for none
    };
    // In the "specular highlight" case, map_Ns stands in for roughness when there is no map_Pr.
    const Case cases[] = {
        {"one file for all three", "map_Ka arm.png\nmap_Pr arm.png\nmap_Pm arm.png\n", "arm.png", nullptr, {}},
        {"three files", "Pm 0.5\nmap_Ka ao.png\nmap_Pr rough.png\nmap_Pm metal.png\n", nullptr, "arm_m",
         {"ao.png", "rough.png", "metal.png"}},
        // Without Pm the packed texture keeps no metalness of its own.
        {"no metallic factor", "map_Ka ao.png\nmap_Pr rough.png\n", nullptr, "arm__", {"ao.png", "rough.png", nullptr}},
        {"specular highlight for roughness", "Pm 1\nmap_Ka ao.png\nmap_Ns shiny.png\n", nullptr, "arm_m",
         {"ao.png", "shiny.png", nullptr}},
        // Three empty names count as one file, which is none.
        {"nothing named", "Pm 1\nmap_Ns shiny.png\n", nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const MaterialAsset& m = convert(c.mtl);
        if (c.plain != nullptr) {
            EXPECT_EQ(name_of(m.armTexture), mDir.file(c.plain)) << c.name;
            continue;
        }
        if (c.prefix == nullptr) {
            EXPECT_EQ(m.armTexture, 0u) << c.name;
            continue;
        }
        // The name of a packed texture is a key that records its three sources, and read_arm_key
        // parses them back out.
        const std::string key = name_of(m.armTexture);
        EXPECT_EQ(key.substr(0, 5), c.prefix) << c.name;
        const ArmKeyFields fields = read_arm_key(key.c_str());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(name_of(fields.sources[i]), c.sources[i] != nullptr ? mDir.file(c.sources[i]) : "") << c.name << i;
        EXPECT_NE(texture(m.armTexture), nullptr) << c.name;
    }
}

// Every slot's name is judged against the model's directory: a rooted name or
// one that climbs out is not read, even where a readable image waits.
TEST_F(MtlMaterial, TexturesOutsideTheModelsDirectoryAreNotRead) {
    test::TempDir outside;
    const test::Bytes png = test::encode_png(2, 2, 4, test::gradient_rgba8(2, 2).data());
    const std::string image = outside.write("x.png", std::string(png.begin(), png.end()));
    // Builds a relative path that climbs one level up and back down into the other temporary
    // directory, using only its last path component.
    const std::string up = "../" + outside.path().substr(outside.path().find_last_of('/') + 1) + "/x.png";
    test::CaptureLogger log;
    // Each of the seven texture slots gets either the absolute path or the climbing path.
    const MaterialAsset& m = convert("Kd 1 1 1\nPm 1\nmap_Kd " + image + "\nnorm " + up + "\nbump " + image +
                                     "\nmap_Ka " + up + "\nmap_Pr " + image + "\nmap_Pm " + up + "\nmap_Ns " + up + "\n");
    EXPECT_EQ(m.albedoTexture, 0u);
    EXPECT_EQ(m.normalTexture, 0u);
    EXPECT_EQ(m.armTexture, 0u);
    // Albedo, normal, bump, metallic, AO, roughness and specular highlight.
    EXPECT_EQ(log.count_containing(" lies outside " + mDir.path() + ", the directory of the file naming it; it is not loaded."), 7u)
        << log.dump();
    // Refused names never reach the texture loader.
    EXPECT_EQ(log.count_containing("Failed to load texture"), 0u) << log.dump();
}

TEST_F(MtlMaterial, ATextureAskingForAnotherUvScaleIsReportedOnce) {
    struct Case {
        std::string mtl;
        size_t warnings;
    };
    const Case cases[] = {
        {"map_Kd -s 2 2 1 a.png\nnorm -type sphere -s 3 3 1 n.png\nbump -type sphere -s 4 4 1 b.png\n", 1},
        {"map_Kd -s 2 2 1 a.png\nnorm -type sphere -s 2 2 1 n.png\n", 0},
        // Only textures with a "-type" option are compared.
        {"map_Kd -s 2 2 1 a.png\nnorm -s 3 3 1 n.png\n", 0},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        convert(c.mtl);
        EXPECT_EQ(log.count_containing("has inconsistent UV scale values across its textures. Using albedo texture scale."),
                  c.warnings)
            << c.mtl;
    }
}

// The three payloads are empty, one byte short of a tinyobj::material_t, and a correct size with a
// null pointer.
TEST_F(MtlMaterial, ASourceThatIsNotATinyobjMaterialIsRefused) {
    tinyobj::material_t source{};
    const AssetData cases[] = {
        {},
        {{uint32_t(sizeof(source) - 1), reinterpret_cast<uint8_t*>(&source)}},
        {{uint32_t(sizeof(source)), nullptr}},
    };
    for (const AssetData& data : cases) {
        test::CaptureLogger log;
        MaterialAsset out;
        // Metalness is preset so the test can show that a refused conversion resets it to 0.
        out.metalness = 0.5f;
        EXPECT_FALSE(convert_mtl_material(&out, &data, "mtl:x:/d", "/d"));
        EXPECT_EQ(out.metalness, 0.0f);
        EXPECT_EQ(log.count("MTL material mtl:x:/d has no valid material handle."), 1u);
    }
}

}  // namespace
}  // namespace vorn
