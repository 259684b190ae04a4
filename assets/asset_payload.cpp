/*
 * Shared payload helpers: read_record_file reads a source file into a record through the
 * database's allocator under a per-kind size bound, and the two free functions give that block
 * back and reset the data to empty.
 */
#include "assets/asset_payload.h"

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/file_budget.h"
#include "core/file_io.h"

namespace vorn {

EAssetResult read_record_file(const char* uri, AssetRecord* record, const FileCap& cap) {
    AssetDB* db = AssetDB::get_instance();
    // Without a database there is no allocator to read into.
    if (db == nullptr) return EAssetResult::OutOfMemory;
    const EFileStatus status = read_whole_file(uri, record->data, db->allocator(), file_read_bound(cap));
    if (status == EFileStatus::TooLarge) report_file_over_bound("ASSETDB", uri, cap);
    return asset_result_from_file_status(status);
}

void free_record_data(AssetRecord* record, Allocator* allocator) {
    allocator->deallocate(record->data.mBuff.data);
    record->data = AssetData{};
}

EAssetResult unload_record_block(const char* uri, AssetRecord* record) {
    // A null block skips the allocator call, and the data is reset either way.
    if (record->data.mBuff.data != nullptr) {
        AssetDB* db = AssetDB::get_instance();
        if (db != nullptr) db->allocator()->deallocate(record->data.mBuff.data);
    }
    record->data = AssetData{};
    return EAssetResult::Success;
}

}  // namespace vorn
