#include "assets/asset_key.h"

#include <cstdio>
#include <cstring>

#include "assets/asset_names.h"
#include "core/memory_globals.h"
#include "core/string.h"

namespace vorn {
namespace {

constexpr const char* kSeparator = "|";

bool parse_version(const char* begin, const char* end, uint32_t* version) {
    if (begin == end) return false;
    uint64_t value = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10u + uint64_t(*c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    *version = static_cast<uint32_t>(value);
    return true;
}

EAssetKind parse_kind(const char* begin, const char* end) {
    // Kind names are short; anything longer than the buffer is no kind.
    char name[32];
    size_t length = size_t(end - begin);
    if (length >= sizeof(name)) return EAssetKind::Unknown;
    std::memcpy(name, begin, length);
    name[length] = '\0';
    return asset_kind_from_name(name);
}

}  // namespace

AssetRef make_asset_key(const char* name, EAssetKind kind, uint32_t version) {
    StringCache* cache = StringCache::get_instance();
    if (cache == nullptr) return 0;
    const char* text = name != nullptr ? name : "NO_NAME";
    // The fields after the name: "|v<version>" and "|t<kind>", each when set.
    char fields[64] = "";
    int used = 0;
    if (version != kNoAssetVersion) used = std::snprintf(fields, sizeof fields, "%sv%u", kSeparator, version);
    if (kind != EAssetKind::Unknown)
        std::snprintf(fields + used, sizeof fields - size_t(used), "%st%s", kSeparator, asset_kind_name(kind));
    // Put together here, on the stack or the heap, not by the cache's
    // formatter in the thread's scratch: assets made inside one locking
    // scope (a material for every material of an MTL library, in a mesh's
    // load) would keep every key there until the scope ends.
    const size_t nameLength = std::strlen(text), fieldsLength = std::strlen(fields);
    const size_t length = nameLength + fieldsLength;
    if (length == 0 || length >= 0xFFFFFFFFu) return 0;
    char small[256];
    String large(memory_globals::get_system_allocator());
    if (length >= sizeof small) {
        large.resize(uint32_t(length));
        if (large.length() != length) return 0;  // refused; the string has said so
    }
    char* key = length < sizeof small ? small : large.data();
    std::memcpy(key, text, nameLength);
    std::memcpy(key + nameLength, fields, fieldsLength + 1);
    return cache->intern(key, length);
}

AssetKeyInfo parse_asset_key(AssetRef ref) {
    AssetKeyInfo info;
    if (ref == 0 || !StringCache::has_instance()) return info;
    StringCache* cache = StringCache::get_instance();
    const char* text = cache->get(ref);
    if (text == nullptr || text[0] == '\0') return info;

    const char* bar = std::strchr(text, '|');
    if (bar == nullptr) {
        info.name = text;
        return info;
    }
    if (bar == text) {
        info.name = "";
    } else {
        // The name alone is interned too, so that it outlives this call like
        // the key text does.
        StringId nameId = cache->intern(text, uint64_t(bar - text), 0, false);
        const char* name = cache->get(nameId);
        info.name = name != nullptr ? name : "INVALID_REF";
    }

    const char* field = bar + 1;
    for (;;) {
        const char* next = std::strchr(field, '|');
        const char* end = next != nullptr ? next : field + std::strlen(field);
        if (field != end) {
            if (*field == 'v') {
                uint32_t version = 0;
                if (parse_version(field + 1, end, &version)) {
                    info.version = version;
                    info.hasVersion = true;
                }
            } else if (*field == 't') {
                info.kind = parse_kind(field + 1, end);
                info.hasKind = true;
            }
        }
        if (next == nullptr) break;
        field = next + 1;
    }
    return info;
}

}  // namespace vorn
