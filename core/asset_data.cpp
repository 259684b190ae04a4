#include "core/asset_data.h"

namespace vorn {

namespace {
// Bytes left between cursor and end; 0 when the cursor is already past the end.
uint64_t bytes_left(const uint8_t* cursor, const uint8_t* end) {
    if (cursor == nullptr || end == nullptr || end < cursor) return 0;
    return uint64_t(end - cursor);
}
}  // namespace

bool read_bytes(const uint8_t*& cursor, const uint8_t* end, uint32_t n, void* destination) {
    if (n == 0) return true;
    if (uint64_t(n) > bytes_left(cursor, end)) return false;
    std::memcpy(destination, cursor, n);
    cursor += n;
    return true;
}

bool deserialize_string(const uint8_t*& cursor, const uint8_t* end, String& out) {
    const uint64_t left = bytes_left(cursor, end);
    uint32_t length = 0;
    if (left < sizeof(length)) return false;
    std::memcpy(&length, cursor, sizeof(length));
    // The characters must be there, and the string needs room for its NUL in a
    // 32-bit size.
    if (uint64_t(length) > left - sizeof(length) || length == 0xFFFFFFFFu) return false;
    out.resize(length);
    // Storage the allocator refused (already reported) leaves out as it was.
    if (out.length() != length || out.mChars.mSize == 0) return false;
    cursor += sizeof(length);
    if (length > 0) {
        std::memcpy(out.mChars.mData, cursor, length);
        cursor += length;
    }
    return true;
}

bool append_bytes(Vector<uint8_t>& bytes, uint32_t n, const void* source) {
    if (n == 0) return true;
    if (!VORN_ASSERT(uint64_t(bytes.mSize) + n <= 0xFFFFFFFFull)) return false;
    const uint32_t oldEnd = bytes.mSize;
    bytes.resize(oldEnd + n);
    if (bytes.mSize != oldEnd + n) return false;  // the allocator refused; already reported
    std::memcpy(bytes.mData + oldEnd, source, n);
    return true;
}

bool serialize_string(Vector<uint8_t>& bytes, const String& text) {
    const uint32_t length = text.length();
    if (!VORN_ASSERT(uint64_t(bytes.mSize) + sizeof(length) + length <= 0xFFFFFFFFull)) return false;
    const uint32_t oldEnd = bytes.mSize;
    if (append_bytes(bytes, sizeof(length), &length) && append_bytes(bytes, length, text.c_str())) return true;
    bytes.resize(oldEnd);  // no length without its characters
    return false;
}

uint32_t string_serialized_size(const String& text) { return text.mChars.mSize > 0 ? text.mChars.mSize + 3 : 4; }

}  // namespace vorn
