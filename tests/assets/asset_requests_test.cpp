#include <gtest/gtest.h>

#include <cstdio>

#include "assets/asset_key.h"
#include "assets/asset_requests.h"
#include "loading/material_kind.h"
#include "tests/assets/texture_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class AssetRequests : public test::TextureKindTest {
protected:
    void SetUp() override {
        TextureKindTest::SetUp();
        register_material_kind();
    }

    std::string name_of(AssetRef ref) { return parse_asset_key(ref).name; }
    // A texture registered from the PNG bytes in memory, not loaded.
    AssetRef embedded(const char* name) {
        mPng = test::encode_png(4, 4, 4, test::gradient_rgba8(4, 4).data());
        const AssetData bytes{{uint32_t(mPng.size()), mPng.data()}};
        return db().create(name, EAssetKind::Texture, kNoAssetVersion, bytes, ETextureLoadFlags::FromMemory, false);
    }

    test::Bytes mPng;
};

TEST_F(AssetRequests, ImporterMaterialsAreNamedByPrefixMaterialAndSource) {
    struct Case {
        const char* prefix;
        const char* material;
        const char* source;
        const char* name;
    };
    const Case cases[] = {
        {"mtl", "Red", "/data/models", "mtl:Red:/data/models"},
        {"gltf", "Metal", "scene.glb", "gltf:Metal:scene.glb"},
        {"usd", nullptr, nullptr, "usd::"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;  // the importers' own warnings about the empty handle
        const AssetRef ref = create_importer_material(c.prefix, c.material, c.source, nullptr);
        ASSERT_NE(ref, 0u) << c.name;
        EXPECT_EQ(name_of(ref), c.name);
        EXPECT_EQ(db().get_asset(ref)->kind, EAssetKind::Material);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
        EXPECT_EQ(db().get_data(ref)->mBuff.size, sizeof(MaterialAsset));
        db().release(ref, true);
    }
}

TEST_F(AssetRequests, AnInMemoryTextureIsLoadedWhereItIsWithoutANewReference) {
    const AssetRef ref = embedded("model.glb_embed_0.png");
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Created);
    EXPECT_EQ(load_texture_relative("model.glb_embed_0.png", mDir.path().c_str(), true), ref);
    EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_ref_count(ref), 1);
    EXPECT_EQ(texture(ref)->mFormat, EFormat::RGBA8_SRGB);
    // Asked again once Ready: the same ref, still one reference.
    EXPECT_EQ(load_texture_relative("model.glb_embed_0.png", "", false), ref);
    EXPECT_EQ(db().get_ref_count(ref), 1);
    db().release(ref, true);
}

TEST_F(AssetRequests, OtherNamesAreFilesBesideTheSource) {
    write_png("textures/albedo.png", 4, 4);
    const std::string base = mDir.path();
    struct Case {
        const char* what;
        std::string name, basePath, expectedName;
        bool srgb;
        bool ready;
    };
    const Case cases[] = {
        {"relative", "textures/albedo.png", base, base + "/textures/albedo.png", true, true},
        {"base with a separator", "textures/albedo.png", base + "/", base + "/textures/albedo.png", false, true},
        {"rooted", base + "/textures/albedo.png", "/elsewhere", base + "/textures/albedo.png", false, true},
        {"missing", "textures/absent.png", base, base + "/textures/absent.png", false, false},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const uint32_t before = db().asset_count();
        const AssetRef got = load_texture_relative(c.name.c_str(), c.basePath.c_str(), c.srgb);
        const AssetRef expected = make_asset_key(c.expectedName.c_str(), EAssetKind::Texture, kNoAssetVersion);
        EXPECT_EQ(got, c.ready ? expected : 0u) << c.what;
        // The reference is taken either way.
        EXPECT_EQ(db().get_ref_count(expected), 1) << c.what;
        EXPECT_EQ(db().asset_count(), before + 1) << c.what;
        if (c.ready) {
            EXPECT_EQ(texture(expected)->mFormat, c.srgb ? EFormat::RGBA8_SRGB : EFormat::RGBA8_UNORM) << c.what;
        }
        db().release(expected, true);
    }
    EXPECT_EQ(load_texture_relative(nullptr, base.c_str(), false), 0u);
    EXPECT_EQ(load_texture_relative("", base.c_str(), false), 0u);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(AssetRequests, ArmTexturesPackReadySourcesOrLeaveNothingBehind) {
    const AssetRef ao = load_texture_file(write_png("ao.png", 4, 4), 0);
    const AssetRef roughness = load_texture_file(write_png("rough.png", 2, 2), 0);
    ASSERT_EQ(db().get_asset(ao)->status, EAssetStatus::Ready);

    const AssetRef arm = create_arm_texture(ao, roughness, 0, true);
    ASSERT_NE(arm, 0u);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "arm_m:%016llX:%016llX:%016llX", (unsigned long long)ao,
                  (unsigned long long)roughness, 0ull);
    EXPECT_EQ(name_of(arm), expected);
    EXPECT_EQ(texture(arm)->mFormat, EFormat::RGBA8_UNORM);
    EXPECT_EQ(texture(arm)->mWidth, 4u);

    // No source at all, or one that is not a loaded texture: nothing packs.
    const uint32_t before = db().asset_count();
    test::CaptureLogger log;
    EXPECT_EQ(create_arm_texture(0, 0, 0, false), 0u);
    EXPECT_EQ(create_arm_texture(ao, 0x1234, 0, false), 0u);
    EXPECT_EQ(db().asset_count(), before);
    std::snprintf(expected, sizeof(expected), "arm__:%016llX:%016llX:%016llX", 0ull, 0ull, 0ull);
    EXPECT_EQ(db().get_ref_count(make_asset_key(expected, EAssetKind::Texture, kNoAssetVersion)), -1);

    db().release(arm, true);
    db().release(roughness, true);
    db().release(ao, true);
}

}  // namespace
}  // namespace vorn
