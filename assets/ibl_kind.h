#pragma once
// Asset kind 3, "ibl": an environment image turned into what image-based
// lighting needs, by the texture processor's GPU passes:
// - the radiance map, texture asset "ibl_rad:<ref>", and the prefiltered
//   map, "ibl_pre:<ref>" (both Generated textures, children of the ibl asset,
//   <ref> its own AssetRef in 16 upper-case hex digits);
// - the importance table and the nine SH coefficients, in the IblAsset.
// What they hold is fixed by shaders/shared/envmap_shared.h.
//
// The record's load flags carry the layout of the image (the scene's
// EEnvMapLayout): 0 lat-long, 1 six faces stacked in a column; the cross and
// row layouts are refused; and the width the load shared out to the map.
// 8-bit images decode as sRGB; float images whose values halves hold are
// kept as halves, the maps' own format.
//
// While it loads the record's data holds in turn the file's bytes, the
// decoded TextureAsset, then the IblAsset.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/vector.h"

namespace vorn {

inline constexpr uint32_t kIblLayoutLongLat = 0;
inline constexpr uint32_t kIblLayoutColumn = 1;

// The load flags' low 16 bits are the layout; the high 16, when not 0, the
// widest radiance map the load shared out to this map
// (share_environment_texels), which it is built no wider than.
inline constexpr uint32_t kIblLayoutMask = 0xFFFFu;
inline uint32_t ibl_layout(uint32_t flags) { return flags & kIblLayoutMask; }
inline uint32_t ibl_shared_width(uint32_t flags) { return flags >> 16; }
inline uint32_t ibl_flags(uint32_t layout, uint32_t sharedWidth) { return (layout & kIblLayoutMask) | sharedWidth << 16; }

struct IblAsset {
    explicit IblAsset(Allocator* allocator) : mAllocator(allocator), mCdf(allocator), mSh(allocator) {}

    Allocator* mAllocator;
    AssetRef mRadiance = 0;
    AssetRef mPrefiltered = 0;
    // The radiance level the table was built from.
    int32_t mCdfLevel = 0;
    // 34960 bytes: 17480 halves.
    Vector<uint8_t> mCdf;
    // 54 bytes: nine RGB triples of halves.
    Vector<uint8_t> mSh;
};

// Registers the steps "read_ibl", "load_ibl", "convert_ibl" and "process_ibl"
// and the unload callback for kind 3 on the AssetDB singleton.
void register_ibl_kind();

EAssetResult read_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Decodes the file's bytes, which it frees whether or not the decode works.
EAssetResult load_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// The two child textures and the radiance map. An image the maps cannot be
// built from fails with Invalid Data and a message, leaving neither child.
EAssetResult convert_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// The table, the prefiltered map and the SH coefficients.
EAssetResult process_ibl(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Frees the IblAsset; the two textures go with the asset's scope.
EAssetResult ibl_unload(const char* uri, AssetRecord* record);

// For messages: the environment-map file a texture was built from, when it
// is the radiance or the prefiltered map of an ibl asset ("ibl_rad:<ref>",
// "ibl_pre:<ref>"), with *map naming which; null for any other texture.
const char* ibl_texture_source(AssetRef texture, const char** map);

}  // namespace vorn
