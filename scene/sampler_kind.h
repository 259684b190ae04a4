#pragma once
// Asset kind 6, "sampler": an asset named by a sampler name
// ("default_sampler", "linear_clamp_sampler", ...) whose payload is the
// SamplerDesc the name describes, from the database's allocator.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the step "load_sampler" and the unload callback for kind 6 on the
// AssetDB singleton, which must exist.
void register_sampler_kind();

// The loader step: parses the asset's name into a fresh SamplerDesc that
// becomes the record's data. Only a refused allocation fails it.
EAssetResult load_sampler(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Gives the description back and empties the data; always Success.
EAssetResult unload_sampler(const char* uri, AssetRecord* record);

}  // namespace vorn
