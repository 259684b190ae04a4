// The texture kind's side of the asset cache: the texture blob in and out of
// a record, and the source stamp that names the cache file.

#include <cstring>

#include "assets/arm_texture.h"
#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_paths.h"
#include "assets/load_budget.h"
#include "assets/scratch_scope.h"
#include "assets/texture_blob.h"
#include "assets/texture_kind.h"

namespace vorn {

namespace {

constexpr const char kEmbedMarker[] = "_embed_";

}  // namespace

EAssetResult texture_cache_read(const char* uri, AssetRecord* record) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    const AssetData blob = record->data;
    // A damaged file must not become a Ready texture; the database frees a
    // refused blob itself and loads from the source, which rewrites the file.
    if (!texture_blob_is_valid(blob)) return EAssetResult::InvalidData;
    // The texture is as large as its blob, which is freed once it is read.
    ScopedLoadBudget budget;
    if (!budget->take_with_peak(ELoadCount::Bytes, blob.mBuff.size, 2 * uint64_t(blob.mBuff.size), uri)) return EAssetResult::InvalidData;
    TextureAsset* texture = create_texture_asset(db->allocator());
    if (texture == nullptr) return EAssetResult::OutOfMemory;
    uint32_t offset = 0;
    if (!deserialize_texture(blob, offset, *texture)) {
        destroy_texture_asset(texture);
        return EAssetResult::OutOfMemory;  // the blob was valid: only storage can have failed
    }
    db->allocator()->deallocate(blob.mBuff.data);
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(texture);
    record->data.mBuff.size = uint32_t(sizeof(TextureAsset)) + texture->mBytes.mSize;
    return EAssetResult::Success;
}

EAssetResult texture_cache_write(const char* uri, AssetRecord* record) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    if (record->data.mBuff.data == nullptr || record->data.mBuff.size < sizeof(TextureAsset)) {
        return EAssetResult::InvalidData;
    }
    const auto& texture = *reinterpret_cast<const TextureAsset*>(record->data.mBuff.data);
    const uint32_t size = texture_serialized_size(texture);
    auto* bytes = static_cast<uint8_t*>(db->allocator()->allocate(size, 8));
    if (bytes == nullptr) return EAssetResult::OutOfMemory;
    AssetData blob;
    blob.mBuff.size = size;
    blob.mBuff.data = bytes;
    uint32_t offset = 0;
    serialize_texture(blob, offset, texture);
    record->data = blob;
    return EAssetResult::Success;
}

uint64_t texture_source_stamp(const char* uri, EAssetKind kind, uint32_t flags) {
    if (uri == nullptr) return 0;
    if (flags & FromMemory) {
        // An embedded image is as new as the model file that holds it.
        const char* marker = std::strstr(uri, kEmbedMarker);
        if (marker == nullptr || marker == uri) return 0;
        AssetDB* db = AssetDB::get_instance();
        ScratchScope scratch(db != nullptr ? db->allocator() : nullptr);
        if (scratch.allocator == nullptr) return 0;
        String modelFile(scratch.allocator);
        modelFile.assign(uri, uint32_t(marker - uri));
        return get_file_timestamp(modelFile.c_str());
    }
    if (flags & ARM) {
        // As new as its newest source file.
        const ArmKeyFields fields = read_arm_key(uri);
        uint64_t newest = 0;
        for (AssetRef source : fields.sources) {
            if (source == 0) continue;
            const uint64_t stamp = get_file_timestamp(parse_asset_key(source).name);
            if (stamp > newest) newest = stamp;
        }
        return newest;
    }
    return get_file_timestamp(uri);
}

}  // namespace vorn
