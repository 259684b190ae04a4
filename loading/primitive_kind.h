#pragma once
// Asset kind 7, "primitive": a built-in shape named by the asset ("box",
// "sphere", "plane", "cylinder", "capsule"), built in memory with fixed
// tessellation and unit sizes, then given tangents and meshlets like any
// loaded mesh. Its one submesh uses the material "default".

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the step "instantiate_primitive" and the unload callback for
// kind 7 on the AssetDB singleton.
void register_primitive_kind();

// Builds the shape the uri names (exact, case-sensitive); any other name
// fails with Invalid Data and allocates nothing.
EAssetResult instantiate_primitive(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// The mesh kind's unload.
EAssetResult unload_primitive(const char* uri, AssetRecord* record);

}  // namespace vorn
