// The number and path rules of URDF attributes.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "importers/urdf_importer.h"

namespace vorn {

float3 parse_float3(const char* text, float3 fallback) {
    float3 value = {0.0f, 0.0f, 0.0f};
    if (text == nullptr || std::sscanf(text, "%f %f %f", &value.x, &value.y, &value.z) < 1) return fallback;
    return value;
}

float4 parse_float4(const char* text, float4 fallback) {
    float4 value = {0.0f, 0.0f, 0.0f, 0.0f};
    if (text == nullptr || std::sscanf(text, "%f %f %f %f", &value.x, &value.y, &value.z, &value.w) < 1) return fallback;
    return value;
}

bool parse_leading_float(const char* text, float* out) {
    if (text == nullptr) return false;
    const int savedErrno = errno;
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == text || outOfRange) return false;
    *out = value;
    return true;
}

const char* urdf_package_path(const char* filename) {
    static constexpr char kPrefix[] = "package://";
    constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
    const char* found = std::strstr(filename, kPrefix);
    return found != nullptr ? found + kPrefixLength : filename;
}

}  // namespace vorn
