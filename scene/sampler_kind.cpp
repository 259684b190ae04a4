/*
 * Registers the sampler asset kind with the asset database. load_sampler places a SamplerDesc on
 * the database's allocator, fills it from the asset's uri through parse_sampler_name, and makes it
 * the record's data; unload_sampler passes the record on to unload_record_block.
 */
#include "scene/sampler_kind.h"

#include <new>

#include "assets/asset_db.h"
#include "assets/asset_payload.h"
#include "core/log.h"
#include "scene/sampler_factory.h"

namespace vorn {

void register_sampler_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Sampler, "load_sampler", load_sampler);
    db->find_or_add_kind_callbacks(EAssetKind::Sampler).unload = unload_sampler;
}

EAssetResult load_sampler(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    // With no database there is no allocator to place the description on.
    if (db == nullptr) return EAssetResult::OutOfMemory;
    void* memory = db->allocator()->allocate(sizeof(SamplerDesc), 8);
    if (!VORN_ASSERT_MSG(memory != nullptr, "load_sampler: no memory for the sampler description."))
        return EAssetResult::OutOfMemory;
    SamplerDesc* desc = new (memory) SamplerDesc();
    parse_sampler_name(uri, *desc);
    // The record's buffer covers exactly the one SamplerDesc placed in memory.
    record->data.mBuff.size = sizeof(SamplerDesc);
    record->data.mBuff.data = static_cast<uint8_t*>(memory);
    return EAssetResult::Success;
}

EAssetResult unload_sampler(const char* uri, AssetRecord* record) { return unload_record_block(uri, record); }

}  // namespace vorn
