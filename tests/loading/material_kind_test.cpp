#include <gtest/gtest.h>

#include <cstring>

#include "assets/asset_key.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

class MaterialKind : public test::MeshTest {
protected:
    AssetRef create(const char* name, AssetData data = {}) {
        return db().create(name, EAssetKind::Material, kNoAssetVersion, data, 0, true);
    }
    const MaterialAsset& material_of(AssetRef ref) {
        EXPECT_EQ(db().get_data(ref)->mBuff.size, sizeof(MaterialAsset));
        return *reinterpret_cast<const MaterialAsset*>(db().get_data(ref)->mBuff.data);
    }
    static AssetRef default_sampler() {
        return make_asset_key("default_sampler", EAssetKind::Sampler, kNoAssetVersion);
    }
    void expect_default(const MaterialAsset& m, const std::string& name) {
        EXPECT_EQ(m.properties, 0u) << name;
        EXPECT_EQ(m.opacity, EMaterialOpacity::Opaque) << name;
        EXPECT_EQ(m.clipping, EMaterialClipping::Off) << name;
        EXPECT_EQ(m.sidedness, EMaterialSidedness::Single) << name;
        EXPECT_EQ(m.normalMode, ENormalMode::Flip) << name;
        EXPECT_EQ(m.features, EMaterialFeatures::Standard) << name;
        EXPECT_EQ(m.albedoColor, (float4{1, 1, 1, 1})) << name;
        EXPECT_EQ(m.emission, float3{}) << name;
        EXPECT_EQ(m.perceptualRoughness, 1.0f) << name;
        EXPECT_EQ(m.metalness, 0.0f) << name;
        EXPECT_EQ(m.cutOff, 0.5f) << name;
        EXPECT_EQ(m.anisotropy, 0.0f) << name;
        EXPECT_EQ(m.uvScale, (float2{1, 1})) << name;
        EXPECT_EQ(m.albedoTexture | m.normalTexture | m.armTexture | m.emissionTexture, 0u) << name;
        EXPECT_EQ(m.sampler, default_sampler()) << name;
    }
};

TEST_F(MaterialKind, RegistersOneStepAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::Material);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[0].name), "load_material");
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::Material);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_material);
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
}

TEST_F(MaterialKind, EveryNameFallsBackToTheDefaultWithItsWarning) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;  // in order; none for a silent default
    };
    const Case cases[] = {
        {"name:brushed_steel", {}},
        {"default", {}},
        {"text:{}", {"Text-based materials not yet implemented, using default for: text:{}"}},
        {"mem:x", {"Memory-based material without valid buffer data, using default for: mem:x"}},
        {"mtl:Red:/data/models",
         {"MTL material mtl:Red:/data/models has no valid material handle.",
          "Importer material without valid data, using default for: mtl:Red:/data/models"}},
        {"gltf:Mat:/data", {"GLTF material gltf:Mat:/data has no valid material handle.",
                            "Importer material without valid data, using default for: gltf:Mat:/data"}},
        {"usd:Mat", {"Material usd:Mat has no valid material handle.",
                     "Importer material without valid data, using default for: usd:Mat"}},
        {"gltf", {}},
        {"GLTF:x", {}},
        {"abc", {}},
        {"name:", {}},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const AssetRef ref = create(c.name);
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << c.name;
        expect_default(material_of(ref), c.name);
        ASSERT_EQ(log.lines.size(), c.messages.size()) << c.name << "\n" << log.dump();
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(log.lines[i].message, c.messages[i]);
            EXPECT_EQ(log.lines[i].level, uint32_t(ELogLevel::Warning));
        }
        db().release(ref, true);
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(MaterialKind, MemoryMaterialsAreCopiedExactlyOnlyAtTheirSize) {
    MaterialAsset given;
    given.properties = 0x12345;
    given.albedoColor = {0.1f, 0.2f, 0.3f, 0.4f};
    given.metalness = 0.75f;
    given.albedoTexture = 77;
    given.sampler = 0xDEADBEEFull;
    const AssetRef exact = create("mem:x", AssetData{{uint32_t(sizeof(MaterialAsset)), reinterpret_cast<uint8_t*>(&given)}});
    EXPECT_EQ(std::memcmp(&material_of(exact), &given, sizeof(MaterialAsset)), 0);
    EXPECT_NE(db().get_data(exact)->mBuff.data, reinterpret_cast<uint8_t*>(&given)) << "the caller keeps its bytes";
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Sampler), 0u);

    test::CaptureLogger log;
    const AssetRef shorter = create("mem:y", AssetData{{100, reinterpret_cast<uint8_t*>(&given)}});
    expect_default(material_of(shorter), "mem:y");
    const AssetRef bare = create("mem:");
    expect_default(material_of(bare), "mem:");
    EXPECT_EQ(log.count("Memory-based material without valid buffer data, using default for: mem:y"), 1u);
    EXPECT_EQ(log.count("Memory-based material without valid buffer data, using default for: mem:"), 1u);
}

TEST_F(MaterialKind, ImportersAreFoundByExactPrefix) {
    struct Case {
        const char* uri;
        const char* prefix;  // null: no importer
        const char* basePath;
    };
    const Case cases[] = {
        {"mtl:Red:/data/models", "mtl:", "/data/models"},
        {"mtl:", "mtl:", ""},
        {"usd:Mat", "usd:", ""},
        {"gltf:A:B:C", "gltf:", "B:C"},  // a ':' in the name moves the split
        {"gltf:", "gltf:", ""},
        {"gltf", nullptr, nullptr},
        {"GLTF:x", nullptr, nullptr},
        {"Mtl:x", nullptr, nullptr},
        {"mtl", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const MaterialImporter* importer = find_material_importer(c.uri);
        if (c.prefix == nullptr) {
            EXPECT_EQ(importer, nullptr) << c.uri;
            continue;
        }
        ASSERT_NE(importer, nullptr) << c.uri;
        EXPECT_STREQ(importer->prefix, c.prefix);
        EXPECT_STREQ(material_base_path(c.uri, *importer), c.basePath) << c.uri;
    }
    EXPECT_EQ(find_material_importer(nullptr), nullptr);
}

TEST_F(MaterialKind, OneDefaultSamplerIsSharedByEveryDefaultMaterial) {
    const AssetRef first = create("default");
    const AssetRef sampler = default_sampler();
    ASSERT_EQ(db().get_asset(sampler)->status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_ref_count(sampler), 1);
    const AssetRef second = create("name:brushed_steel");
    const AssetRef third = create("text:{}");
    EXPECT_EQ(db().get_ref_count(sampler), 3);
    EXPECT_EQ(db().count_assets_of_kind(EAssetKind::Sampler), 1u);

    // Unloading frees the record only; the sampler stays referenced.
    const AssetRecord unloaded = db().unload(second, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    EXPECT_EQ(db().get_ref_count(sampler), 3);

    for (AssetRef ref : {first, second, third}) db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u) << "the sampler went with the last material";
}

}  // namespace
}  // namespace vorn
