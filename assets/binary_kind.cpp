#include "assets/binary_kind.h"

#include "assets/asset_db.h"
#include "assets/asset_payload.h"

namespace vorn {

void register_binary_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::Binary, "load_binary", load_binary);
    db->find_or_add_kind_callbacks(EAssetKind::Binary).unload = unload_binary;
}

EAssetResult load_binary(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    // On failure the record's data is left as it was: nothing to free.
    return read_record_file(uri, record, kBinaryFileCap);
}

EAssetResult unload_binary(const char* uri, AssetRecord* record) { return unload_record_block(uri, record); }

}  // namespace vorn
