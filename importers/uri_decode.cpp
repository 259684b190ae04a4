/*
 * Decodes a URI reference into the file name it spells, each percent escape built from two hex
 * digits into one byte.
 */
#include "importers/uri_decode.h"

#include <utility>

namespace vorn {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decode_uri_path(std::string_view reference, std::string& out) {
    std::string decoded;
    decoded.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] != '%') {
            decoded += reference[i];
            continue;
        }
        // A '%' needs two more characters after it, so "a%2" ends one short and is refused.
        if (reference.size() - i < 3) return false;
        const int high = hex_value(reference[i + 1]);
        const int low = hex_value(reference[i + 2]);
        // Both digits zero means "%00", which would be a NUL.
        if (high < 0 || low < 0 || (high | low) == 0) return false;
        // "%2F" is 2 << 4 | 15 = 47, which is '/'.
        decoded += char(high << 4 | low);
        i += 2;
    }
    out = std::move(decoded);
    return true;
}

}  // namespace vorn
