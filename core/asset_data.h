#pragma once
// Sized byte payloads and the one encoding every binary blob shares:
// little-endian values back to back, no alignment or padding; a Vector as a
// u32 count and its raw elements; a String as a u32 length and its characters
// without the NUL.
//
// Three ways in:
// - checked access at a caller-held u32 offset into an AssetData, which checks
//   every field against the payload size and logs a failed check;
// - a byte cursor bounded by an end pointer, for payloads whose lengths come
//   from outside (files) and so cannot be trusted;
// - appending to a byte Vector, which grows as needed.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/log.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn {

// Field types stored by their raw in-memory bytes.
template <class T>
concept BlobScalar = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

// A payload: size bytes at data. It does not own the block; whoever filled it
// frees it through the allocator it came from. Empty is {0, null}.
struct AssetData {
    struct Buffer {
        uint32_t size = 0;
        uint8_t* data = nullptr;
    };

    Buffer mBuff;

    // Checked access. Each call checks the field against the payload, logs the
    // failed condition as an assertion and returns false when it does not fit.
    // A failed call never touches memory outside the payload: nothing is
    // stored or loaded, the target keeps its value and offset stays at the
    // start of the field, so the caller can tell exactly where the blob broke.
    // On success the offset is advanced past the field.

    template <BlobScalar T>
    static bool write(AssetData& blob, uint32_t& offset, const T& value);
    template <BlobScalar T>
    static bool read(const AssetData& blob, uint32_t& offset, T& value);

    // A u32 count then the elements. A count of 0 is a complete field even at
    // the very end of the payload.
    template <BlobScalar T>
    static bool write(AssetData& blob, uint32_t& offset, const Vector<T>& values);
    // The target is resized to the stored count (value-initialised) only once
    // the elements are known to be in the payload, so a damaged count never
    // turns into a huge allocation.
    template <BlobScalar T>
    static bool read(const AssetData& blob, uint32_t& offset, Vector<T>& values);
};

namespace detail {
inline constexpr const char* kBlobScalarCheck = "offset < mBuff.size && sizeof(T) <= (mBuff.size - offset)";
inline constexpr const char* kBlobCountCheck = "offset < mBuff.size && sizeof(uint32_t) <= (mBuff.size - offset)";
inline constexpr const char* kBlobElementsCheck = "offset < mBuff.size && (sizeof(T) * vecSize) <= (mBuff.size - offset)";

// The byte count is taken in 64 bits so that count * element size cannot wrap.
inline bool blob_fits(const AssetData& blob, uint32_t offset, uint64_t bytes) {
    return offset < blob.mBuff.size && bytes <= uint64_t(blob.mBuff.size - offset);
}
}  // namespace detail

template <BlobScalar T>
bool AssetData::write(AssetData& blob, uint32_t& offset, const T& value) {
    if (!VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, sizeof(T)), detail::kBlobScalarCheck)) return false;
    std::memcpy(blob.mBuff.data + offset, &value, sizeof(T));
    offset += uint32_t(sizeof(T));
    return true;
}

template <BlobScalar T>
bool AssetData::read(const AssetData& blob, uint32_t& offset, T& value) {
    if (!VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, sizeof(T)), detail::kBlobScalarCheck)) return false;
    std::memcpy(&value, blob.mBuff.data + offset, sizeof(T));
    offset += uint32_t(sizeof(T));
    return true;
}

template <BlobScalar T>
bool AssetData::write(AssetData& blob, uint32_t& offset, const Vector<T>& values) {
    const uint32_t start = offset;
    const uint32_t vecSize = values.mSize;
    // The count's own check, then the u32 store checks again: a count that does
    // not fit is reported twice, once as a count and once as a scalar.
    VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, sizeof(uint32_t)), detail::kBlobCountCheck);
    if (!write(blob, offset, vecSize)) return false;
    if (vecSize == 0) return true;
    if (!VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, uint64_t(sizeof(T)) * vecSize), detail::kBlobElementsCheck)) {
        offset = start;
        return false;
    }
    std::memcpy(blob.mBuff.data + offset, values.mData, size_t(sizeof(T)) * vecSize);
    offset += uint32_t(sizeof(T) * vecSize);
    return true;
}

template <BlobScalar T>
bool AssetData::read(const AssetData& blob, uint32_t& offset, Vector<T>& values) {
    const uint32_t start = offset;
    uint32_t vecSize = 0;
    VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, sizeof(uint32_t)), detail::kBlobCountCheck);
    if (!read(blob, offset, vecSize)) return false;
    if (vecSize == 0) {
        values.resize(0);
        return true;
    }
    if (!VORN_ASSERT_TEXT(detail::blob_fits(blob, offset, uint64_t(sizeof(T)) * vecSize), detail::kBlobElementsCheck)) {
        offset = start;
        return false;
    }
    values.resize(vecSize);
    if (values.mSize != vecSize) {  // the allocator refused; already reported
        offset = start;
        return false;
    }
    std::memcpy(static_cast<void*>(values.mData), blob.mBuff.data + offset, size_t(sizeof(T)) * vecSize);
    offset += uint32_t(sizeof(T) * vecSize);
    return true;
}

// Bounded cursor reads: cursor moves through [cursor, end). When the data holds
// fewer bytes than asked for (whatever length the data itself claims) they
// return false and leave the cursor and the destination untouched. Neither logs;
// the loader that called knows what it was reading.

// Copies n bytes to destination and advances the cursor; n = 0 does nothing.
bool read_bytes(const uint8_t*& cursor, const uint8_t* end, uint32_t n, void* destination);
// Reads a u32 length L and L characters into out (out.length() == L, NUL
// behind them; L = 0 leaves a string holding just the NUL). Also false, with
// the cursor unmoved, when out's allocator refuses the storage.
bool deserialize_string(const uint8_t*& cursor, const uint8_t* end, String& out);

// Appending. Both return false, changing nothing, when the vector would pass
// the 32-bit size limit (logged as an assertion) or its allocator refuses the
// storage.

// Grows the vector by n zeroed bytes and copies n bytes from source into them.
bool append_bytes(Vector<uint8_t>& bytes, uint32_t n, const void* source);
// Appends the u32 length (0 for an empty string) and the characters without the NUL.
bool serialize_string(Vector<uint8_t>& bytes, const String& text);
// Bytes serialize_string appends: mChars.mSize + 3 for a non-empty string, else 4.
uint32_t string_serialized_size(const String& text);

}  // namespace vorn
