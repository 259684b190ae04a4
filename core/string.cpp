#include "core/string.h"

#include <cstdint>
#include <cstring>

namespace vorn {

// Each writer below checks that the storage it asked for is there: an
// allocator that refuses (a full scratch allocator, say) leaves mChars as it
// was, already reported, and the string keeps its old text rather than
// receiving bytes past its storage. The texts may point into the string's own
// characters, so copies use memmove.

void String::assign(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        mChars.resize(0);
        return;
    }
    uint32_t length = uint32_t(std::strlen(text));
    mChars.resize(length + 1);
    if (mChars.mSize != length + 1) return;
    std::memmove(mChars.mData, text, length + 1);
}

void String::assign(const char* text, uint32_t count) {
    mChars.resize(count + 1);
    if (mChars.mSize != count + 1) return;
    if (count > 0) std::memmove(mChars.mData, text, count);
    mChars[count] = '\0';
}

void String::assign(const String& other) {
    if (this == &other) return;
    if (mAllocator == nullptr) {
        mAllocator = other.mAllocator;
        mChars.mAllocator = other.mAllocator;
    }
    mChars.reserve(other.mChars.mSize);
    if (mChars.mCapacity < other.mChars.mSize) return;
    mChars.mSize = other.mChars.mSize;
    if (other.mChars.mSize > 0) std::memcpy(mChars.mData, other.mChars.mData, other.mChars.mSize);
}

void String::resize(uint32_t n) {
    bool wasEmpty = mChars.mSize == 0;
    mChars.resize(n + 1);
    if (mChars.mSize != n + 1) return;
    if (wasEmpty) mChars[0] = '\0';
    mChars[n] = '\0';
}

void String::append(const char* text) {
    if (text == nullptr) return;
    append(text, uint32_t(std::strlen(text)));
}

void String::append(const char* text, uint32_t count) {
    if (count == 0) return;
    uint32_t old = length();
    // Growing may move the characters; text may be among them.
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    const uintptr_t start = reinterpret_cast<uintptr_t>(mChars.mData);
    const bool own = mChars.mData != nullptr && at >= start && at - start < mChars.mSize;
    const uint32_t ownOffset = own ? uint32_t(at - start) : 0;
    resize(old + count);
    if (length() != old + count) return;
    std::memmove(mChars.mData + old, own ? mChars.mData + ownOffset : text, count);
}

bool String::operator==(const char* text) const { return std::strcmp(c_str(), text ? text : "") == 0; }

}  // namespace vorn
