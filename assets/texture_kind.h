#pragma once
// Asset kind 2, "texture": a TextureAsset decoded from an image file, from
// image bytes handed over in memory (embedded images), packed from three
// other textures (ARM), or left empty for its creator to fill.
//
// While a texture loads, the record's data holds in turn what the source
// needs (the file's bytes, the creator's bytes, the ARM sources), then the
// TextureAsset, with size = sizeof(TextureAsset) + its byte count.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {
class TextureAsset;
}

namespace vorn {

enum ETextureLoadFlags : uint32_t {
    // The mip_generation step builds the chain on the CPU (also as a kind flag).
    GenerateMips = 1,
    // No chain, even with GenerateMips.
    NoMips = 2,
    // 8-bit images decode as RGBA8_SRGB (also as a kind flag).
    SRGB = 4,
    // The record's data is the encoded file; the creator owns those bytes.
    FromMemory = 8,
    // The name is an ARM key; the texture packs three sources.
    ARM = 16,
    // No source: loading yields an empty TextureAsset.
    Generated = 32,
};

// Registers the steps "read_texture", "load_texture" and "mip_generation" and
// the cache_read, cache_write, unload and source_stamp callbacks for kind 2 on
// the AssetDB singleton.
void register_texture_kind();

// A Generated texture named "<prefix>:<owner in 16 upper-case hex digits>",
// created and loaded at once (so a child of the asset loading now), and its
// empty TextureAsset for the caller to fill; null when either failed.
AssetRef create_generated_texture(const char* prefix, AssetRef owner, TextureAsset** texture);

// Loader steps.
EAssetResult read_texture(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
EAssetResult load_texture(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Never fails the asset: a chain that cannot be built leaves one level and a
// WARNING line.
EAssetResult mip_generation(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Callbacks.
// Turns the texture blob in the record into its TextureAsset. A blob that
// describes no texture it could hold is refused with the record's data left as
// given, so the database drops it and loads from the source.
EAssetResult texture_cache_read(const char* uri, AssetRecord* record);
// Puts a freshly allocated texture blob into the record copy it is given.
EAssetResult texture_cache_write(const char* uri, AssetRecord* record);
EAssetResult texture_unload(const char* uri, AssetRecord* record);
// The time stamp of what the texture comes from: the model file before
// "_embed_" for an embedded image, the newest ARM source file, else the file
// itself. 0 (not cacheable) when there is none.
uint64_t texture_source_stamp(const char* uri, EAssetKind kind, uint32_t flags);

}  // namespace vorn
