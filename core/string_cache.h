#pragma once
// Interned names. A StringId is the 64-bit FNV-1a hash of a text, with every
// byte sign-extended before it is mixed in (bytes 0x80-0xFF therefore hash
// differently from standard FNV-1a). Identifiers reach file names of the
// asset cache, so the hash must stay bit for bit the same.
//
// The cache keeps each text once under its identifier; 0 means "no string"
// and is never hashed. Case-insensitive interning also records the folded
// (lower-cased) identifier so two spellings can be compared.

#include <cstdarg>
#include <cstdint>

#include "core/hash_map.h"
#include "core/singleton.h"
#include "core/string.h"

namespace vorn {

using StringId = uint64_t;

inline constexpr StringId kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

class StringCache final : public Singleton<StringCache, true>, public AllocatorAware {
public:
    // A non-zero expected count presizes both tables.
    explicit StringCache(Allocator* allocator, uint32_t expectedCount = 0);
    ~StringCache() override;

    bool startup() { return true; }
    // Frees every stored text and empties both tables; their storage stays
    // until the destructor.
    void shutdown();

    void reserve(uint32_t count);

    // The identifier of the text; null gives 0. Length 0 means strlen.
    static StringId hash(const char* text, uint64_t length = 0, bool ignoreCase = false);

    // Stores the first length characters (strlen when 0) under id (computed
    // when 0) and returns the identifier, never the folded one; 0 when the
    // text could not be stored (refused memory, logged).
    StringId intern(const char* text, uint64_t length = 0, StringId id = 0, bool ignoreCase = false);
    // Interns case-sensitively and returns the stored text.
    const char* intern_and_get(const char* text, uint64_t length = 0, StringId* idOut = nullptr);
    StringId intern_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    StringId intern_vformat(const char* format, va_list args);

    // The stored text, "" for a stored empty text, null when unknown.
    const char* get(StringId id) const;
    bool contains(StringId id, bool ignoreCase = false) const;
    bool equals(StringId a, StringId b, bool ignoreCase = false) const;

    HashMap<StringId, String> mStrings;
    HashMap<StringId, StringId> mFolded;
};

}  // namespace vorn
