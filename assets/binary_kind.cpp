#include "assets/binary_kind.h"

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "core/file_io.h"

namespace vorn {

void register_binary_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Binary, "load_binary", load_binary);
    db->find_or_add_kind_callbacks(EAssetKind::Binary).unload = unload_binary;
}

EAssetResult load_binary(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    // On failure the record's data is left as it was: nothing to free.
    EFileStatus status = read_whole_file(uri, record->data, db->allocator());
    return asset_result_from_file_status(status);
}

EAssetResult unload_binary(const char* uri, AssetRecord* record) {
    if (record->data.mBuff.data != nullptr) {
        AssetDB* db = AssetDB::get_instance();
        if (db != nullptr) db->allocator()->deallocate(record->data.mBuff.data);
    }
    record->data = AssetData{};
    return EAssetResult::Success;
}

}  // namespace vorn
