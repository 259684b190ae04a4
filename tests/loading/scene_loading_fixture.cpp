#include "tests/loading/scene_loading_fixture.h"

#include <cstring>

#include "loading/scene_kind.h"
#include "scene/material_asset.h"

namespace vorn::test {

namespace {

constexpr uint32_t kPayloadSize = 16;

uint8_t* allocate_payload(uint32_t size) {
    return static_cast<uint8_t*>(AssetDB::get_instance()->allocator()->allocate(size, 8));
}

EAssetResult stand_in_step(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t) {
    stand_in_loads().push_back({record->kind, uri, record->flags, kindFlags});
    if (std::strstr(uri, kFailingName) != nullptr) return EAssetResult::UriNotFound;
    record->data.mBuff.size = kPayloadSize;
    record->data.mBuff.data = allocate_payload(kPayloadSize);
    std::memset(record->data.mBuff.data, 0x5A, kPayloadSize);
    return EAssetResult::Success;
}

EAssetResult stand_in_material_step(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t) {
    stand_in_loads().push_back({record->kind, uri, record->flags, kindFlags});
    MaterialAsset material;
    const bool fromMemory = std::strncmp(uri, "mem:", 4) == 0 && record->data.mBuff.data != nullptr &&
                            record->data.mBuff.size == sizeof(MaterialAsset);
    if (fromMemory) std::memcpy(&material, record->data.mBuff.data, sizeof(MaterialAsset));
    // The handed-in bytes stay the creator's: the payload is a copy.
    record->data.mBuff.size = sizeof(MaterialAsset);
    record->data.mBuff.data = allocate_payload(sizeof(MaterialAsset));
    std::memcpy(record->data.mBuff.data, &material, sizeof(MaterialAsset));
    return EAssetResult::Success;
}

EAssetResult stand_in_unload(const char*, AssetRecord* record) {
    AssetDB::get_instance()->allocator()->deallocate(record->data.mBuff.data);
    record->data = AssetData{};
    return EAssetResult::Success;
}

}  // namespace

std::vector<StandInLoad>& stand_in_loads() {
    static std::vector<StandInLoad> loads;
    return loads;
}

void register_stand_in_kind(EAssetKind kind) {
    AssetDB* db = AssetDB::get_instance();
    db->register_loader(kind, "stand_in", kind == EAssetKind::Material ? stand_in_material_step : stand_in_step);
    db->find_or_add_kind_callbacks(kind).unload = stand_in_unload;
}

void SceneLoadingTest::register_kinds() {
    for (EAssetKind kind : {EAssetKind::Mesh, EAssetKind::Texture, EAssetKind::Sampler, EAssetKind::CameraProfile, EAssetKind::Ibl,
                            EAssetKind::GaussianField, EAssetKind::SparseGrid, EAssetKind::Primitive, EAssetKind::Material})
        register_stand_in_kind(kind);
}

void SceneLoadingTest::SetUp() {
    SceneTest::SetUp();
    AssetDB::create_instance(system());
    db().set_root_path("/resources");
    register_scene_kind();
    register_kinds();
    stand_in_loads().clear();
}

void SceneLoadingTest::TearDown() {
    EXPECT_EQ(db().asset_count(), 0u) << "assets still held at the end of the test";
    release_everything();
    AssetDB::destroy_instance();
    stand_in_loads().clear();
    SceneTest::TearDown();
}

std::vector<StandInLoad> SceneLoadingTest::loads_of(EAssetKind kind) const {
    std::vector<StandInLoad> out;
    for (const StandInLoad& load : stand_in_loads())
        if (load.kind == kind) out.push_back(load);
    return out;
}

AssetRef SceneLoadingTest::load(const std::string& path) {
    return db().create(path.c_str(), EAssetKind::Scene, kNoAssetVersion, AssetData{}, 0, true);
}

const SceneAsset* SceneLoadingTest::scene_of(AssetRef ref) {
    const AssetData* data = db().get_data(ref);
    if (data->mBuff.data == nullptr || data->mBuff.size != sizeof(SceneAsset)) return nullptr;
    return reinterpret_cast<const SceneAsset*>(data->mBuff.data);
}

void SceneLoadingTest::release_everything() {
    while (db().asset_count() > 0) db().release(db().mAssets.begin()->key, true);
}

}  // namespace vorn::test
