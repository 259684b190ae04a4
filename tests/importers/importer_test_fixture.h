#pragma once
// What the OBJ and glTF importer suites share: the asset fixture with the
// sampler, texture, material and mesh kinds, files written into a temporary
// directory, and readers for the loaded mesh, material and texture records.
//
// The mesh kind runs only its read and load steps, so a loaded mesh is what
// the importer made of the file; ImporterFullLoadTest runs all five.

#include <gtest/gtest.h>

#include <string>

#include "assets/asset_key.h"
#include "assets/mesh_asset.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "scene/sampler_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

class ImporterTest : public AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_sampler_kind();
        register_texture_kind();
        register_material_kind();
        register_mesh_steps();
    }

    void TearDown() override {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        EXPECT_EQ(linear->mOffset, 0u) << "scratch memory left behind";
        EXPECT_FALSE(linear->mLocked) << "scratch allocator left locked";
        AssetTest::TearDown();
    }

    virtual void register_mesh_steps() {
        db().register_loader(EAssetKind::Mesh, "read_mesh", read_mesh);
        db().register_loader(EAssetKind::Mesh, "load_mesh", load_mesh);
        db().find_or_add_kind_callbacks(EAssetKind::Mesh).unload = unload_mesh;
    }

    std::string write(const std::string& name, const std::string& bytes) { return mDir.write(name, bytes); }
    std::string write(const std::string& name, const Bytes& bytes) {
        return mDir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    // A w x h PNG of gradient_rgba8 texels.
    std::string write_png(const std::string& name, uint32_t w = 4, uint32_t h = 4) {
        return write(name, encode_png(w, h, 4, gradient_rgba8(w, h).data()));
    }

    AssetRef import_mesh(const std::string& path, uint32_t flags = 0) {
        return db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, flags, true);
    }
    // The mesh of a Ready mesh asset; fails the test otherwise.
    const MeshAsset& loaded(AssetRef ref) {
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << name_of(ref);
        return mesh_of(ref);
    }
    static const MeshAsset& mesh_of_data(const AssetData* data) {
        static const MeshAsset kEmpty(nullptr);
        const MeshAsset* mesh = mesh_from_data(*data);
        return mesh != nullptr ? *mesh : kEmpty;
    }
    const MeshAsset& mesh_of(AssetRef ref) { return mesh_of_data(db().get_data(ref)); }
    const MaterialAsset& material(AssetRef ref) {
        const AssetData* data = db().get_data(ref);
        EXPECT_EQ(data->mBuff.size, sizeof(MaterialAsset)) << name_of(ref);
        static const MaterialAsset kNone{};
        return data->mBuff.size == sizeof(MaterialAsset) ? *reinterpret_cast<const MaterialAsset*>(data->mBuff.data)
                                                           : kNone;
    }
    // The TextureAsset of a Ready texture, null otherwise.
    const TextureAsset* texture(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        if (record->status != EAssetStatus::Ready) return nullptr;
        return reinterpret_cast<const TextureAsset*>(record->data.mBuff.data);
    }
    static std::string name_of(AssetRef ref) { return ref != 0 ? parse_asset_key(ref).name : ""; }

    TempDir mDir;
};

class ImporterFullLoadTest : public ImporterTest {
protected:
    void register_mesh_steps() override { register_mesh_kind(); }
};

}  // namespace vorn::test
