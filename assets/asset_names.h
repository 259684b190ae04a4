#pragma once
// Names of asset kinds, states and results, and the file formats chosen from
// a name's extension.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/file_io.h"

namespace vorn {

// "binary", "texture", ...; "invalid" for a value outside the table.
const char* asset_kind_name(EAssetKind kind);
// Exact, case-sensitive inverse of asset_kind_name; Unknown (0) for any other
// text, "invalid" and null included.
EAssetKind asset_kind_from_name(const char* name);

// "Failed" ... "Complete"; "Invalid Status" for anything else.
const char* asset_status_name(EAssetStatus status);
// "Success" ... "Asset Wrong State"; "Invalid Result" for anything else.
const char* asset_result_name(EAssetResult result);

// Ok -> Success, OpenFailed -> URI Not Found, OutOfMemory -> Out of Memory,
// everything else -> Invalid Data.
EAssetResult asset_result_from_file_status(EFileStatus status);

// Compares the whole extension, dot included, as given (callers lower-case it
// first with get_file_extension). Unknown for anything not in the table.
EFileFormat file_format_from_extension(const char* extension, uint32_t length);
// ".jpg" for Jpg; ".unknown" for 12, 22, 23 and any other value.
const char* file_format_extension(EFileFormat format);
// The format of a path's extension, compared without regard to case; what
// file_format_from_extension of get_file_extension gives, without allocating.
EFileFormat file_format_from_path(const char* path);

}  // namespace vorn
