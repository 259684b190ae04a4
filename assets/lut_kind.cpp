// The lut kind's registration, loader step and unload.

#include "assets/lut_kind.h"

#include <cstring>

#include "assets/asset_db.h"
#include "assets/lut_file.h"
#include "assets/texture_asset.h"
#include "assets/texture_size.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

// The table's (r, g, b) triples as (r, g, b, 1) texels. The texture's bytes
// are written once, without zero-filling them first: a 65-point table is
// over four megabytes.
bool fill_texture(const LutTable& table, TextureAsset* texture) {
    const uint64_t entries = table.entry_count();
    const uint64_t bytes = entries * 16;
    if (bytes > kMaxTextureBytes || (entries > 0 && table.data == nullptr)) return false;
    texture->mFormat = EFormat::RGBA32_Float;
    texture->mType = ETextureType::Texture3D;
    texture->mWidth = table.size[0];
    texture->mHeight = table.size[1];
    texture->mDepth = table.size[2];
    texture->mMips = 1;
    if (entries == 0) return true;  // the bytes stay empty
    texture->mBytes.reserve(uint32_t(bytes));
    if (texture->mBytes.capacity() < bytes) return false;
    float* texel = reinterpret_cast<float*>(texture->mBytes.data());
    const uint8_t* source = table.data;
    // Sixteen bytes at a time (one load and one store), the fourth float, the
    // next entry's red, overwritten; the last entry has no next one. The
    // source may be unaligned in a file with odd chunks before the table.
    for (uint64_t i = 0; i + 1 < entries; ++i, source += 12, texel += 4) {
        std::memcpy(texel, source, 16);
        texel[3] = 1.0f;
    }
    std::memcpy(texel, source, 12);
    texel[3] = 1.0f;
    texture->mBytes.mSize = uint32_t(bytes);
    return true;
}

}  // namespace

void register_lut_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Lut, "load_lut", load_lut);
    db->find_or_add_kind_callbacks(EAssetKind::Lut).unload = lut_unload;
}

EAssetResult load_lut(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    LutFile* file = load_lut_file(uri, allocator);
    if (file == nullptr) {
        VORN_LOG_ERROR(kTag, "Failed to load LUT from file: %s", uri);
        return EAssetResult::InvalidData;
    }
    EAssetResult result = EAssetResult::InvalidData;
    if (file->mTables.empty()) {
        VORN_LOG_ERROR(kTag, "LUT file contains no entries: %s", uri);
    } else if (const LutTable& table = file->mTables[0]; table.dimension != 3) {
        VORN_LOG_ERROR(kTag, "Only 3D LUTs are supported (got %dD): %s", int(table.dimension), uri);
    } else if (table.channels != 3) {
        VORN_LOG_ERROR(kTag, "Only 3-channel LUTs are supported (got %d channels): %s", int(table.channels), uri);
    } else if (table.dataType != ELutDataType::Float32) {
        VORN_LOG_ERROR(kTag, "Only Float32 LUTs are supported: %s", uri);
    } else {
        TextureAsset* texture = create_texture_asset(allocator);
        if (texture != nullptr && fill_texture(table, texture)) {
            record->data.mBuff.data = reinterpret_cast<uint8_t*>(texture);
            record->data.mBuff.size = uint32_t(sizeof(TextureAsset)) + texture->mBytes.size();
            result = EAssetResult::Success;
        } else {
            VORN_LOG_ERROR(kTag, "LUT %s is too large to load.", uri);
            destroy_texture_asset(texture);
            result = EAssetResult::OutOfMemory;
        }
    }
    destroy_lut_file(file);
    return result;
}

EAssetResult lut_unload(const char* uri, AssetRecord* record) {
    if (record->data.mBuff.data != nullptr && record->data.mBuff.size >= sizeof(TextureAsset))
        destroy_texture_asset(reinterpret_cast<TextureAsset*>(record->data.mBuff.data));
    record->data = AssetData{};
    return EAssetResult::Success;
}

}  // namespace vorn
