/*
 * Extends AssetTest for texture tests. SetUp registers the texture kind and creates the
 * TextureProcessor singleton, and TearDown destroys it before the base teardown. Tests write PNG
 * files into a temporary directory, create assets from them through the database, then read back
 * the TextureAsset.
 */
#pragma once
// Asset tests with the texture kind registered and the TextureProcessor
// created, plus helpers to write image files and read loaded textures.

#include <string>

#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

class TextureKindTest : public AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_texture_kind();
        TextureProcessor::create_instance(memory_globals::get_system_allocator());
    }
    void TearDown() override {
        // Guarded so teardown still works when a test has already destroyed the processor or SetUp
        // stopped before creating it.
        if (TextureProcessor::has_instance()) TextureProcessor::destroy_instance();
        AssetTest::TearDown();
    }

    std::string write_file(const std::string& name, const Bytes& bytes) {
        return mDir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string write_png(const std::string& name, uint32_t w, uint32_t h) {
        const Bytes texels = gradient_rgba8(w, h);
        // Four channels match the RGBA8 texels that gradient_rgba8 produces, e.g. 4x2 gives 32
        // bytes.
        return write_file(name, encode_png(w, h, 4, texels.data()));
    }
    AssetRef load_texture_file(const std::string& path, uint32_t flags) {
        // Creates from the file path with no version and empty initial data.
        return db().create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, flags, true);
    }
    // The TextureAsset of a Ready record, null otherwise.
    const TextureAsset* texture(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        // Complete records are accepted as well as Ready ones.
        if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete) return nullptr;
        // The record's data buffer is read as the TextureAsset itself.
        return reinterpret_cast<const TextureAsset*>(record->data.mBuff.data);
    }

    TempDir mDir;
};

}  // namespace vorn::test
