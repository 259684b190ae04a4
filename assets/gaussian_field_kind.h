#pragma once
// Asset kind 10, "gaussian_field": a ".ply" or ".spz" splat file whose
// payload is a GaussianFieldAsset from the database's allocator. Between the
// two steps the record holds the file's bytes.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the steps "read_gaussian_field" and "load_gaussian_field" and the
// unload callback for kind 10 on the AssetDB singleton.
void register_gaussian_field_kind();

// Reads the file named by the uri into the record's data.
EAssetResult read_gaussian_field(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Turns the file bytes into the payload by the record's format and gives the
// bytes back. Invalid Data, leaving no data, when there are no bytes, the
// format is neither PLY nor SPZ or the reader refuses the file.
EAssetResult load_gaussian_field(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Frees the payload of a loaded record; always Success.
EAssetResult unload_gaussian_field(const char* uri, AssetRecord* record);

}  // namespace vorn
