#pragma once
// Allocator-aware NUL-terminated character string. mChars holds the characters
// and one NUL, or nothing at all for the empty string.

#include "core/vector.h"

namespace vorn {

class String : public AllocatorAware {
public:
    explicit String(Allocator* allocator = nullptr) : AllocatorAware(allocator), mChars(allocator) {}
    String(Allocator* allocator, const char* text) : String(allocator) { assign(text); }
    String(const String& other) : AllocatorAware(other.mAllocator), mChars(other.mAllocator) { assign(other); }
    String(String&& other) noexcept = default;
    String& operator=(const String& other) {
        if (this != &other) assign(other);
        return *this;
    }
    String& operator=(String&& other) noexcept = default;
    ~String() = default;

    // Never null: "" for the empty string.
    const char* c_str() const { return mChars.mSize > 0 ? mChars.mData : ""; }
    uint32_t length() const { return mChars.mSize > 0 ? mChars.mSize - 1 : 0; }
    bool empty() const { return length() == 0; }

    // Null or empty text empties the string and keeps the storage.
    void assign(const char* text);
    void assign(const char* text, uint32_t count);
    void assign(const String& other);
    // n characters with a NUL behind them.
    void resize(uint32_t n);
    void append(const char* text);
    void append(const char* text, uint32_t count);
    void clear() { mChars.resize(0); }
    void destroy() { mChars.deallocate(); }

    char* data() { return mChars.mSize > 0 ? mChars.mData : nullptr; }

    bool operator==(const char* text) const;
    bool operator==(const String& other) const { return *this == other.c_str(); }

    PodArray<char> mChars;
};

}  // namespace vorn
