// The texture kind's registration, loader steps and unload.

#include "assets/texture_kind.h"

#include <cstdio>

#include "assets/arm_texture.h"
#include "assets/asset_db.h"
#include "assets/asset_payload.h"
#include "assets/image_decode.h"
#include "assets/image_shape.h"
#include "assets/load_budget.h"
#include "assets/texture_asset.h"
#include "assets/texture_mips.h"
#include "assets/texture_processor.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

bool has(uint32_t flags, ETextureLoadFlags flag) { return (flags & flag) != 0; }

// Whether the mip_generation step builds a chain for the record.
bool wants_mips(const AssetRecord* record, uint32_t kindFlags) {
    return (has(record->flags, GenerateMips) || has(kindFlags, GenerateMips)) && !has(record->flags, NoMips) &&
           !has(record->flags, Generated);
}

// The texture the file would make, chain included, judged from its header
// before decoding spends the memory on it (gigabytes from a few megabytes of
// compressed file): false, saying why, when it is more than the engine makes.
bool device_makes(const char* uri, const AssetRecord* record, bool srgb, bool mips) {
    return decoded_image_within_ceilings(kTag, uri, record->format, record->data.mBuff.data, record->data.mBuff.size, srgb, mips,
                                         AssetDB::get_instance()->texture_ceilings());
}

// What decoding the file spends, taken from the load's budget before the
// decode spends it: false, the budget having said why, when the load would
// pass it. A header that cannot be read costs nothing; its decode fails.
bool budget_takes(const char* uri, const AssetRecord* record, bool srgb, bool mips) {
    DecodedImageCost cost;
    if (!decoded_image_cost(record->format, record->data.mBuff.data, record->data.mBuff.size, srgb, mips, &cost)) return true;
    ScopedLoadBudget budget;
    return budget->take_with_peak(ELoadCount::Bytes, cost.kept, cost.peak, uri);
}

void store_texture(AssetRecord* record, TextureAsset* texture) {
    record->data.mBuff.data = reinterpret_cast<uint8_t*>(texture);
    record->data.mBuff.size = uint32_t(sizeof(TextureAsset)) + texture->mBytes.mSize;
}

// The TextureAsset a loaded record holds, null when it holds none.
TextureAsset* texture_of(const AssetRecord* record) {
    if (record->data.mBuff.data == nullptr || record->data.mBuff.size < sizeof(TextureAsset)) return nullptr;
    return reinterpret_cast<TextureAsset*>(record->data.mBuff.data);
}

EAssetResult load_arm(const char* uri, AssetRecord* record, uint32_t kindFlags, TextureAsset* texture, Allocator* allocator) {
    auto* sources = reinterpret_cast<ArmCombinData*>(record->data.mBuff.data);
    // No larger than its sources by more than a few times: taken, with the
    // chain it will get, before a texel of it is made.
    uint32_t width = 0, height = 0;
    EAssetResult result = arm_texture_size(sources, &width, &height);
    if (result == EAssetResult::Success) {
        const TextureShape shape =
            with_cpu_mip_chain({EFormat::RGBA8_UNORM, ETextureType::Texture2D, width, height, 1, 1}, wants_mips(record, kindFlags));
        ScopedLoadBudget budget;
        result = budget->take(ELoadCount::Bytes, texture_shape_bytes(shape), uri) ? build_arm_texture(sources, texture)
                                                                                  : EAssetResult::InvalidData;
    }
    allocator->deallocate(sources);
    record->data = AssetData{};
    return result;
}

EAssetResult decode_source(const char* uri, AssetRecord* record, uint32_t kindFlags, TextureAsset* texture,
                           Allocator* allocator) {
    const bool srgb = has(record->flags, SRGB) || has(kindFlags, SRGB);
    const uint32_t size = record->data.mBuff.size;
    // stb takes an int length; a larger buffer is no image it could decode.
    const int32_t length = size <= uint32_t(INT32_MAX) ? int32_t(size) : 0;
    EAssetResult result = EAssetResult::InvalidData;
    const bool mips = wants_mips(record, kindFlags);
    if (device_makes(uri, record, srgb, mips) && budget_takes(uri, record, srgb, mips)) {
        result = decode_image(record->format, record->data.mBuff.data, length, srgb, texture, allocator, uri);
        if (result != EAssetResult::Success) {
            VORN_LOG_ERROR(kTag, "Failed to load texture: %s - %s", uri, image_failure_reason());
        }
    }
    // File bytes were read for this load alone; a creator's bytes stay theirs.
    if (!has(record->flags, FromMemory)) free_record_data(record, allocator);
    return result;
}

}  // namespace

void register_texture_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Texture, "read_texture", read_texture);
    db->register_loader(EAssetKind::Texture, "load_texture", load_texture);
    db->register_loader(EAssetKind::Texture, "mip_generation", mip_generation);
    AssetKindCallbacks& callbacks = db->find_or_add_kind_callbacks(EAssetKind::Texture);
    callbacks.cache_read = texture_cache_read;
    callbacks.cache_write = texture_cache_write;
    callbacks.unload = texture_unload;
    callbacks.source_stamp = texture_source_stamp;
}

AssetRef create_generated_texture(const char* prefix, AssetRef owner, TextureAsset** texture) {
    *texture = nullptr;
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return 0;
    char name[64];
    std::snprintf(name, sizeof(name), "%s:%016llX", prefix, (unsigned long long)owner);
    const AssetRef ref = db->create(name, EAssetKind::Texture, kNoAssetVersion, AssetData{}, Generated, true);
    if (ref != 0) *texture = reinterpret_cast<TextureAsset*>(db->get_loaded_data(ref));
    return ref;
}

EAssetResult read_texture(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    if (has(record->flags, ARM)) {
        auto* sources = make_new<ArmCombinData>(db->allocator());
        if (sources == nullptr) return EAssetResult::OutOfMemory;
        EAssetResult result = parse_arm_key(uri, *sources);
        if (result != EAssetResult::Success) {
            db->allocator()->deallocate(sources);
            return result;
        }
        record->data.mBuff.data = reinterpret_cast<uint8_t*>(sources);
        record->data.mBuff.size = uint32_t(sizeof(ArmCombinData));
        record->format = EFileFormat::Unknown;
        return EAssetResult::Success;
    }
    if (has(record->flags, FromMemory) || has(record->flags, Generated)) return EAssetResult::Success;
    return read_record_file(uri, record, kTextureFileCap);
}

EAssetResult load_texture(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    TextureAsset* texture = create_texture_asset(allocator);
    if (texture == nullptr) return EAssetResult::OutOfMemory;

    EAssetResult result = EAssetResult::Success;
    if (has(record->flags, ARM)) {
        result = load_arm(uri, record, kindFlags, texture, allocator);
    } else if (!has(record->flags, Generated)) {
        result = decode_source(uri, record, kindFlags, texture, allocator);
    }
    if (result != EAssetResult::Success) {
        destroy_texture_asset(texture);
        return result;
    }
    store_texture(record, texture);
    return EAssetResult::Success;
}

EAssetResult mip_generation(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    if (!wants_mips(record, kindFlags)) return EAssetResult::Success;
    TextureAsset* texture = texture_of(record);
    if (texture == nullptr) {
        VORN_LOG_WARNING(kTag, "Failed to allocate TextureAsset for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    if (texture->mMips >= 2) return EAssetResult::Success;
    TextureProcessor* processor = TextureProcessor::get_instance();
    if (processor != nullptr && processor->generate_mips(texture)) {
        store_texture(record, texture);
    } else {
        VORN_LOG_WARNING(kTag, "Mip generation failed for TextureAsset: %s", uri);
    }
    return EAssetResult::Success;
}

EAssetResult texture_unload(const char* uri, AssetRecord* record) {
    if (int32_t(record->status) >= int32_t(EAssetStatus::Ready)) {
        if (TextureAsset* texture = texture_of(record)) {
            destroy_texture_asset(texture);
            record->data = AssetData{};
        }
    }
    return EAssetResult::Success;
}

}  // namespace vorn
