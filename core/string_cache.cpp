#include "core/string_cache.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/string_utils.h"

namespace vorn {

namespace {

uint32_t presized_buckets(uint32_t count) {
    const float scaled = float(count) * 1.37f;
    // Counts past the int range ask for more than a table can address; the
    // rehash refuses them instead of the conversion overflowing.
    if (!(scaled < 2147483648.0f)) return 0x7FFFFFFFu;
    const int buckets = int(scaled);
    return uint32_t(buckets > 26 ? buckets : 26);
}

inline uint64_t sign_extended(char c) { return uint64_t(int64_t(int8_t(c))); }

inline char folded(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

StringCache::StringCache(Allocator* allocator, uint32_t expectedCount)
    : AllocatorAware(allocator), mStrings(allocator), mFolded(allocator) {
    if (expectedCount != 0) reserve(expectedCount);
}

StringCache::~StringCache() {
    mStrings.deallocate();
    mFolded.deallocate();
}

void StringCache::shutdown() {
    mStrings.clear();
    mFolded.clear();
}

void StringCache::reserve(uint32_t count) {
    mStrings.rehash(presized_buckets(count));
    mFolded.rehash(presized_buckets(count >> 2));
}

StringId StringCache::hash(const char* text, uint64_t length, bool ignoreCase) {
    if (text == nullptr) return 0;
    if (length == 0) length = uint32_t(std::strlen(text));
    uint64_t h = kFnvOffsetBasis;
    for (uint64_t i = 0; i < length; ++i) {
        char c = ignoreCase ? folded(text[i]) : text[i];
        h = (h ^ sign_extended(c)) * kFnvPrime;
    }
    return h;
}

StringId StringCache::intern(const char* text, uint64_t length, StringId id, bool ignoreCase) {
    if (text == nullptr) return 0;
    if (length == 0) length = uint32_t(std::strlen(text));
    if (id == 0) id = hash(text, length);

    const uint32_t usedBefore = mStrings.size();
    uint32_t slot = mStrings.find_or_insert_slot(id);
    // The table could not grow (already reported): an identifier whose text
    // get() cannot give back would be a failure dressed as success.
    if (slot == decltype(mStrings)::kNotFound) return 0;
    String& stored = mStrings.value_at(slot);
    if (stored.mChars.mSize >= 2) return id;

    // Either a prefix of a longer text or the whole NUL-terminated text; in
    // both cases the first length characters plus a NUL end up stored.
    if (length > 0) {
        stored.assign(text, uint32_t(length));
        if (stored.length() != length) {
            // The characters' storage was refused (already reported).
            if (mStrings.size() != usedBefore) mStrings.erase(id);
            return 0;
        }
    } else {
        stored.clear();
    }

    if (ignoreCase) {
        StringId foldedId = hash(text, length, true);
        if (foldedId != id) {
            // Without room for the mapping the text is still stored; only
            // case-insensitive comparisons of it lose their folded form.
            if (StringId* folding = mFolded.find_or_insert(id)) *folding = foldedId;
            if (!mStrings.contains(foldedId)) {
                uint32_t foldedSlot = mStrings.find_or_insert_slot(foldedId);
                if (foldedSlot != decltype(mStrings)::kNotFound) {
                    String& lower = mStrings.value_at(foldedSlot);
                    lower.assign(text, uint32_t(length));
                    if (lower.length() == length) to_lower_in_place(lower.data());
                }
            }
        }
    }
    return id;
}

const char* StringCache::intern_and_get(const char* text, uint64_t length, StringId* idOut) {
    if (text == nullptr) return nullptr;
    StringId id = intern(text, length);
    if (idOut != nullptr) *idOut = id;
    return get(id);
}

StringId StringCache::intern_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    StringId id = intern_vformat(format, args);
    va_end(args);
    return id;
}

StringId StringCache::intern_vformat(const char* format, va_list args) {
    // The argument list is used twice (measure, then format): each use gets its own copy.
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 1) return 0;

    // Scratch on the thread's linear allocator when the thread has one.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    std::optional<LinearAllocatorScope> scope;
    if (linear != nullptr) scope.emplace(linear, LinearAllocatorScope::Plain);
    String text(linear != nullptr ? static_cast<Allocator*>(linear) : mAllocator);
    text.resize(uint32_t(length));
    if (text.length() != uint32_t(length)) return 0;  // no room for the text; already reported
    va_list write;
    va_copy(write, args);
    std::vsnprintf(text.data(), size_t(length) + 1, format, write);
    va_end(write);
    return intern(text.c_str(), uint32_t(length));
}

const char* StringCache::get(StringId id) const {
    if (mStrings.size() == 0) return nullptr;
    const String* stored = mStrings.find_value(id);
    if (stored == nullptr) return nullptr;
    return stored->c_str();
}

bool StringCache::contains(StringId id, bool ignoreCase) const {
    if (mStrings.contains(id)) return true;
    if (!ignoreCase) return false;
    const StringId* foldedId = mFolded.find_value(id);
    return foldedId != nullptr && mStrings.contains(*foldedId);
}

bool StringCache::equals(StringId a, StringId b, bool ignoreCase) const {
    if (a == b) return true;
    if (!ignoreCase || a == 0 || b == 0) return false;
    const StringId* foldedA = mFolded.find_value(a);
    const StringId* foldedB = mFolded.find_value(b);
    return (foldedA ? *foldedA : a) == (foldedB ? *foldedB : b);
}

}  // namespace vorn
