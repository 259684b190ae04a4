#include "core/string.h"

#include <cstring>

namespace vorn {

void String::assign(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        mChars.resize(0);
        return;
    }
    uint32_t length = uint32_t(std::strlen(text));
    mChars.resize(length + 1);
    std::memcpy(mChars.mData, text, length + 1);
}

void String::assign(const char* text, uint32_t count) {
    mChars.resize(count + 1);
    if (count > 0) std::memcpy(mChars.mData, text, count);
    mChars[count] = '\0';
}

void String::assign(const String& other) {
    if (this == &other) return;
    if (mAllocator == nullptr) {
        mAllocator = other.mAllocator;
        mChars.mAllocator = other.mAllocator;
    }
    mChars.reserve(other.mChars.mSize);
    mChars.mSize = other.mChars.mSize;
    if (other.mChars.mSize > 0) std::memcpy(mChars.mData, other.mChars.mData, other.mChars.mSize);
}

void String::resize(uint32_t n) {
    bool wasEmpty = mChars.mSize == 0;
    mChars.resize(n + 1);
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
    resize(old + count);
    std::memcpy(mChars.mData + old, text, count);
}

bool String::operator==(const char* text) const { return std::strcmp(c_str(), text ? text : "") == 0; }

}  // namespace vorn
