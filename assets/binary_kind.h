#pragma once
// Asset kind 1, "binary": the raw bytes of a file as the record's payload,
// allocated from the database's allocator, with no header or terminator.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the step "load_binary" and the unload callback for kind 1 on the
// AssetDB singleton.
void register_binary_kind();

// The loader step: reads the file named by the uri as it stands (not joined
// with the asset root). Flags are not used.
EAssetResult load_binary(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Frees the bytes (a null pointer is fine) and empties the data; always
// Success.
EAssetResult unload_binary(const char* uri, AssetRecord* record);

}  // namespace vorn
