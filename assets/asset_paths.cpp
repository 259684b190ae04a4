/*
 * Splits asset paths into the parts the pipeline keys on: the last component's extension (raw or
 * lower-cased), the parent directory, a file's modification time, and whether a name carries the
 * internal URI prefix. get_file_extension builds on find_file_extension.
 */
#include "assets/asset_paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace vorn {

const char* find_file_extension(const char* path, uint32_t* length) {
    *length = 0;
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    const char* fileName = slash != nullptr ? slash + 1 : path;
    if (std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0) return nullptr;
    // The search covers only the last component, so "a.b/c" has no extension, and "m.tar.gz" gives
    // ".gz" with length 3.
    const char* dot = std::strrchr(fileName, '.');
    // A leading dot names a hidden file, not an extension.
    if (dot == nullptr || dot == fileName) return nullptr;
    *length = static_cast<uint32_t>(std::strlen(dot));
    return dot;
}

void get_file_extension(const char* path, String& out) {
    uint32_t length = 0;
    const char* extension = find_file_extension(path, &length);
    if (extension == nullptr) {
        out.clear();
        return;
    }
    out.assign(extension, length);
    char* chars = out.data();
    // The unsigned char cast keeps bytes above 127 out of tolower's negative range.
    for (uint32_t i = 0; i < length; ++i) chars[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(chars[i])));
}

void get_parent_directory(const char* path, String& out) {
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash == nullptr) {
        out.clear();
        return;
    }
    const char* end = slash;
    while (end > path && end[-1] == '/') --end;
    if (end == path) {
        out.assign("/");
        return;
    }
    out.assign(path, uint32_t(end - path));
}

uint64_t get_file_timestamp(const char* path) {
    if (path == nullptr) return 0;
    struct stat info;
    if (::stat(path, &info) != 0) return 0;
    // POSIX st_mtim: the seconds are scaled to nanoseconds and the fraction is added.
    uint64_t stamp = uint64_t(info.st_mtim.tv_sec) * 1000000000ull + uint64_t(info.st_mtim.tv_nsec);
    // 0 means "no file" to the cache; a file stamped at the epoch still exists.
    return stamp != 0 ? stamp : 1;
}

bool is_internal_uri(const char* text) {
    return text != nullptr && std::strncmp(text, kInternalUriPrefix, kInternalUriPrefixLength) == 0;
}

}  // namespace vorn
