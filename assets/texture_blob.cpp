/*
 * Converts TextureAsset records to and from the blob, either through AssetData's checked reads and
 * writes at an offset, or as raw bytes appended to a vector and read back from a cursor. The
 * private BlobHeader gathers the shape fields and the byte count. header_of and apply_header move
 * it to and from a record, and pack_header and unpack_header to and from the fixed offsets.
 * Validation compares the header's count with both the blob's size and the size its shape implies.
 */
#include "assets/texture_blob.h"

#include <cstring>

#include "assets/texture_size.h"

namespace vorn {

namespace {

// Unpacked in memory. The 26-byte order is fixed by pack_header, unpack_header and the checked
// read and write chains, so a field added here needs entries in all of them.
struct BlobHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mips = 0;
    uint32_t format = 0;
    uint16_t type = 0;
    uint32_t count = 0;
};

BlobHeader header_of(const TextureAsset& texture) {
    return {texture.mWidth,          texture.mHeight,         texture.mDepth,       texture.mMips,
            uint32_t(texture.mFormat), uint16_t(texture.mType), texture.mBytes.mSize};
}

// Sets the shape fields only; each caller fills the bytes afterwards.
void apply_header(const BlobHeader& header, TextureAsset& out) {
    out.mWidth = header.width;
    out.mHeight = header.height;
    out.mDepth = header.depth;
    out.mMips = header.mips;
    out.mFormat = EFormat(header.format);
    out.mType = ETextureType(header.type);
}

// The header in blob order; the same bytes serialize_texture writes field by field.
void pack_header(const BlobHeader& header, uint8_t out[kTextureBlobHeaderSize]) {
    std::memcpy(out + 0, &header.width, 4);
    std::memcpy(out + 4, &header.height, 4);
    std::memcpy(out + 8, &header.depth, 4);
    std::memcpy(out + 12, &header.mips, 4);
    std::memcpy(out + 16, &header.format, 4);
    std::memcpy(out + 20, &header.type, 2);
    std::memcpy(out + 22, &header.count, 4);
}

BlobHeader unpack_header(const uint8_t* in) {
    BlobHeader header;
    std::memcpy(&header.width, in + 0, 4);
    std::memcpy(&header.height, in + 4, 4);
    std::memcpy(&header.depth, in + 8, 4);
    std::memcpy(&header.mips, in + 12, 4);
    std::memcpy(&header.format, in + 16, 4);
    std::memcpy(&header.type, in + 20, 2);
    std::memcpy(&header.count, in + 22, 4);
    return header;
}

}  // namespace

uint32_t texture_serialized_size(const TextureAsset& texture) {
    return kTextureBlobHeaderSize + texture.mBytes.mSize;
}

bool serialize_texture(AssetData& blob, uint32_t& offset, const TextureAsset& texture) {
    const BlobHeader header = header_of(texture);
    return AssetData::write(blob, offset, header.width) && AssetData::write(blob, offset, header.height) &&
           AssetData::write(blob, offset, header.depth) && AssetData::write(blob, offset, header.mips) &&
           AssetData::write(blob, offset, header.format) && AssetData::write(blob, offset, header.type) &&
           AssetData::write(blob, offset, texture.mBytes);
}

bool deserialize_texture(const AssetData& blob, uint32_t& offset, TextureAsset& out) {
    BlobHeader header;
    const bool ok = AssetData::read(blob, offset, header.width) && AssetData::read(blob, offset, header.height) &&
                    AssetData::read(blob, offset, header.depth) && AssetData::read(blob, offset, header.mips) &&
                    AssetData::read(blob, offset, header.format) && AssetData::read(blob, offset, header.type);
    // The header is applied only once all six fields are read, but before the bytes. A failure
    // reading the bytes therefore leaves out with the new shape.
    if (!ok) return false;
    apply_header(header, out);
    return AssetData::read(blob, offset, out.mBytes);
}

bool serialize_texture_to_bytes(Vector<uint8_t>& out, const TextureAsset& texture) {
    uint8_t header[kTextureBlobHeaderSize];
    pack_header(header_of(texture), header);
    // Kept so that a failed second append can be undone by resizing back, leaving the vector as it
    // was.
    const uint32_t oldEnd = out.mSize;
    if (append_bytes(out, kTextureBlobHeaderSize, header) &&
        append_bytes(out, texture.mBytes.mSize, texture.mBytes.mData)) {
        return true;
    }
    out.resize(oldEnd);
    return false;
}

void deserialize_texture_raw(const uint8_t*& cursor, TextureAsset& out) {
    const BlobHeader header = unpack_header(cursor);
    cursor += kTextureBlobHeaderSize;
    apply_header(header, out);
    out.mBytes.resize(header.count);
    // With count 0 the copy is skipped, so an empty vector's data pointer never reaches memcpy.
    if (header.count > 0) std::memcpy(out.mBytes.mData, cursor, header.count);
    cursor += header.count;
}

bool texture_blob_is_valid(const AssetData& blob) {
    if (blob.mBuff.data == nullptr || blob.mBuff.size < kTextureBlobHeaderSize) return false;
    const BlobHeader header = unpack_header(blob.mBuff.data);
    // The size check above keeps this subtraction from wrapping. A 90-byte blob must declare count
    // 64, and its shape must also come to 64 bytes.
    if (header.count != blob.mBuff.size - kTextureBlobHeaderSize) return false;
    // 0 is the size of every shape that cannot exist, so it never matches.
    const uint64_t expected = texture_byte_size(EFormat(header.format), ETextureType(header.type), header.width,
                                                header.height, header.depth, header.mips);
    return expected != 0 && expected == header.count;
}

}  // namespace vorn
