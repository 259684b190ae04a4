#pragma once
// The texture blob: a TextureAsset as the asset cache stores it, the whole
// content of a ".texbin" file. Little-endian, packed, no magic or version:
//
//   0  u32 width      12 u32 mip count    22 u32 byte count n
//   4  u32 height     16 u32 format       26 n texel bytes
//   8  u32 depth      20 u16 type
//
// 26 + n bytes in all.

#include <cstdint>

#include "assets/texture_asset.h"
#include "core/asset_data.h"

namespace vorn {

inline constexpr uint32_t kTextureBlobHeaderSize = 26;

// 26 + the byte count.
uint32_t texture_serialized_size(const TextureAsset& texture);

// Writes the blob at offset through AssetData's checked writes and advances
// offset; false when it does not fit (reported by those checks).
bool serialize_texture(AssetData& blob, uint32_t& offset, const TextureAsset& texture);
// Reads the fields back into out; false, with the failed check logged, when
// the blob ends early. Nothing is read outside the blob.
bool deserialize_texture(const AssetData& blob, uint32_t& offset, TextureAsset& out);

// Appends the blob to a byte vector; false, appending nothing, when the
// vector's allocator refuses or the vector would pass 32 bits.
bool serialize_texture_to_bytes(Vector<uint8_t>& out, const TextureAsset& texture);
// Reads a blob from a cursor the caller knows to hold one whole; no bounds
// checks. The cursor ends just past it.
void deserialize_texture_raw(const uint8_t*& cursor, TextureAsset& out);

// Whether a blob describes a texture that can exist and holds exactly its
// bytes: at least the header, a byte count of size - 26, a known format and
// type, and the byte count texture_byte_size gives for the header's shape.
bool texture_blob_is_valid(const AssetData& blob);

}  // namespace vorn
