#pragma once
// What many kinds do alike with a record's payload: read their source file
// into it, and give back a payload that is one block of the database's
// allocator.

#include "assets/asset_types.h"
#include "assets/file_caps.h"
#include "core/allocator.h"

namespace vorn {

// The whole file at uri into record->data, on the database's allocator; a
// file larger than its kind's cap is refused with an ERROR naming it, its
// size and the cap, one larger than what the load's budget has left with the
// budget's refusal (file_budget.h), before it is read. On failure the data is left as it was.
EAssetResult read_record_file(const char* uri, AssetRecord* record, const FileCap& cap);

// Frees the data's block on allocator and empties the data.
void free_record_data(AssetRecord* record, Allocator* allocator);

// An unload callback for a payload that is one block of the database's
// allocator (or none): frees it and empties the data.
EAssetResult unload_record_block(const char* uri, AssetRecord* record);

}  // namespace vorn
