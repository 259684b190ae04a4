#include "assets/asset_key.h"

#include <cstring>

#include "assets/asset_names.h"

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
    bool hasVersion = version != kNoAssetVersion;
    bool hasKind = kind != EAssetKind::Unknown;
    if (hasVersion && hasKind) {
        return cache->intern_format("%s%s%s%u%s%s%s", text, kSeparator, "v", version, kSeparator, "t",
                                    asset_kind_name(kind));
    }
    if (hasVersion) return cache->intern_format("%s%s%s%u", text, kSeparator, "v", version);
    if (hasKind) return cache->intern_format("%s%s%s%s", text, kSeparator, "t", asset_kind_name(kind));
    return cache->intern_format("%s", text);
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
