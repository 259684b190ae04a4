// The number and path rules of URDF attributes.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <strings.h>

#include "importers/urdf_importer.h"
#include "importers/uri_decode.h"

namespace vorn {

namespace {

// Up to count numbers of the text as sscanf with "%f %f ..." reads them:
// the numbers before the first text that is none, the rest 0, anything after
// the last ignored. sscanf itself reads them, one conversion at a time, so
// that text it takes for part of a number ("1e", "0x") is judged as it
// judges it. False when not one converts. *malformed tells whether text that
// is no number stood where one was due (a word in the text); running out of
// numbers is the file's to decide.
bool read_numbers(const char* text, float* values, uint32_t count, bool* malformed) {
    if (malformed != nullptr) *malformed = false;
    if (text == nullptr) return false;
    const char* at = text;
    uint32_t read = 0;
    for (; read < count; ++read) {
        float value = 0.0f;
        int used = 0;
        if (std::sscanf(at, "%f%n", &value, &used) != 1) break;
        values[read] = value;
        at += used;
    }
    if (read == count) return true;
    while (std::isspace(static_cast<unsigned char>(*at))) ++at;
    if (*at != '\0' && malformed != nullptr) *malformed = true;
    return read > 0;
}

}  // namespace

float3 parse_float3(const char* text, float3 fallback, bool* malformed) {
    float values[3] = {0.0f, 0.0f, 0.0f};
    if (!read_numbers(text, values, 3, malformed)) return fallback;
    return {values[0], values[1], values[2]};
}

float4 parse_float4(const char* text, float4 fallback, bool* malformed) {
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!read_numbers(text, values, 4, malformed)) return fallback;
    return {values[0], values[1], values[2], values[3]};
}

bool parse_leading_float(const char* text, float* out) {
    if (text == nullptr) return false;
    const int savedErrno = errno;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == text || outOfRange || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

const char* urdf_package_path(const char* filename) {
    static constexpr char kPrefix[] = "package://";
    constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
    const char* found = std::strstr(filename, kPrefix);
    return found != nullptr ? found + kPrefixLength : filename;
}

bool urdf_file_path(const char* filename, size_t length, std::string& out) {
    if (std::strlen(filename) != length) return false;
    // A package name anywhere wins, as it always has; URI schemes are
    // case-insensitive.
    const char* package = urdf_package_path(filename);
    if (package != filename || length < 5 || strncasecmp(filename, "file:", 5) != 0) {
        out = package;
        return true;
    }
    std::string_view path(filename + 5, length - 5);
    if (path.substr(0, 2) == "//") {
        path.remove_prefix(2);
        if (path.size() >= 10 && strncasecmp(path.data(), "localhost/", 10) == 0) path.remove_prefix(9);
    }
    // A malformed escape is read as written, as a glTF image's uri is.
    if (!decode_uri_path(path, out)) out.assign(path);
    return true;
}

}  // namespace vorn
