#pragma once
// Asset kind 15, "captured_dataset": an asset named by a dataset directory
// whose payload is the CapturedDataset its "transforms.json" describes, from
// the database's allocator. Nothing in the engine creates one by itself.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the steps "read_captured_dataset" and "load_captured_dataset"
// and the unload callback for kind 15 on the AssetDB singleton.
void register_captured_dataset_kind();

// Reads "<uri>/transforms.json" into a CapturedDatasetSource. Invalid Data
// when the uri is not a directory; the file status's result when the file
// cannot be read; an ERROR under "ASSETDB" either way.
EAssetResult read_captured_dataset(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Parses the text into the dataset and releases the source, whether the
// parse succeeds or not: a failed load leaves nothing in the record.
EAssetResult load_captured_dataset(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Frees the dataset and empties the data; always Success.
EAssetResult unload_captured_dataset(const char* uri, AssetRecord* record);

}  // namespace vorn
