#pragma once
// Asset keys: the text "name|v<version>|t<kind name>" interned in the
// StringCache, whose id is the asset's AssetRef.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// "NO_NAME" stands in for a null name; the version part is left out for
// kNoAssetVersion and the kind part for Unknown. An empty name with neither
// part formats to nothing and gives 0.
AssetRef make_asset_key(const char* name, EAssetKind kind, uint32_t version);

// Splits an interned key back into its parts. 0, or an id the StringCache
// does not hold, gives the name "INVALID_REF" and no version or kind.
AssetKeyInfo parse_asset_key(AssetRef ref);

}  // namespace vorn
