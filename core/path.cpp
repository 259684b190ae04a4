#include "core/path.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

bool stat_path(const char* path, struct stat& info) { return path != nullptr && ::stat(path, &info) == 0; }

// Normalises the len bytes at in into out and returns the new length (no NUL
// written). The result is never longer than the input, except that an input
// that normalises to nothing gives "." (one byte, and the input was not
// empty). out may be in: every byte is written at or before the input byte
// that produced it, after that byte has been read.
uint32_t normalize_into(const char* in, uint32_t len, char* out) {
    if (len == 0) return 0;
    const bool absolute = in[0] == '/';
    const uint32_t rootLen = absolute ? 1 : 0;
    uint32_t w = 0;
    if (absolute) out[w++] = '/';
    uint32_t components = 0;  // kept components
    uint32_t dotDots = 0;     // leading ".." among them (they can only lead)
    bool trailing = false;    // the result ends with a separator after its last component

    uint32_t i = 0;
    while (i < len) {
        while (i < len && in[i] == '/') ++i;
        if (i == len) break;
        const uint32_t start = i;
        while (i < len && in[i] != '/') ++i;
        const uint32_t count = i - start;
        const bool followedBySeparator = i < len;

        if (count == 1 && in[start] == '.') {
            // The separator in front of a removed "." stays.
            trailing = true;
        } else if (count == 2 && in[start] == '.' && in[start + 1] == '.') {
            if (components > dotDots) {
                // Drop the last component and the separator in front of it;
                // the one behind it is the result's new trailing separator.
                uint32_t cut = w;
                while (cut > rootLen && out[cut - 1] != '/') --cut;
                w = cut > rootLen ? cut - 1 : rootLen;
                --components;
                trailing = true;
            } else if (!absolute) {
                if (w > rootLen) out[w++] = '/';
                out[w++] = '.';
                out[w++] = '.';
                ++components;
                ++dotDots;
                trailing = followedBySeparator;
            }
            // ".." directly under the root is dropped.
        } else {
            if (w > rootLen) out[w++] = '/';
            std::memmove(out + w, in + start, count);
            w += count;
            ++components;
            trailing = followedBySeparator;
        }
    }

    if (components == 0) {
        if (absolute) return 1;
        out[0] = '.';
        return 1;
    }
    // A final ".." never keeps a separator behind it.
    if (trailing && components > dotDots) out[w++] = '/';
    return w;
}

// A NUL-terminated normalised copy of text. Anything up to PATH_MAX stays in
// the object itself; a longer path (fine lexically, though no system call takes
// it) is copied to the thread's scratch allocator, or to the process allocator
// on a thread without one. With neither available it is refused with a log
// line.
class NormalizedPath {
public:
    explicit NormalizedPath(const char* text) {
        const size_t length = text != nullptr ? std::strlen(text) : 0;
        // Normalising never lengthens a path ("." comes only from a non-empty
        // one), so the copy needs the input's length plus its NUL.
        if (length >= sizeof(mInline) && !take_storage(length)) return;
        mLength = normalize_into(text, uint32_t(length), mChars);
        mChars[mLength] = '\0';
        mValid = true;
    }
    ~NormalizedPath() {
        if (mChars != mInline && mChars != nullptr) mOwner->deallocate(mChars);
    }
    NormalizedPath(const NormalizedPath&) = delete;
    NormalizedPath& operator=(const NormalizedPath&) = delete;

    bool valid() const { return mValid; }
    const char* chars() const { return mChars; }
    uint32_t length() const { return mLength; }

private:
    static constexpr size_t kInlineBytes = 4096;  // PATH_MAX, NUL included

    bool take_storage(size_t length) {
        mChars = nullptr;
        if (length < 0xFFFFFFFFu && memory_globals::is_initialized()) {
            if (LinearAllocator* linear = memory_globals::get_thread_linear_allocator()) {
                mScope.emplace(linear, LinearAllocatorScope::Plain);
                mOwner = linear;
            } else {
                mOwner = memory_globals::get_system_allocator();
            }
            if (mOwner != nullptr) mChars = static_cast<char*>(mOwner->allocate(length + 1, 8));
        }
        if (mChars == nullptr) VORN_LOG_ERROR("Path", "No memory to normalise a path of %zu bytes.", length);
        return mChars != nullptr;
    }

    char mInline[kInlineBytes];
    char* mChars = mInline;
    Allocator* mOwner = nullptr;
    // Set when the copy lives on the scratch allocator: rewinds it once the
    // destructor has given the copy back.
    std::optional<LinearAllocatorScope> mScope;
    uint32_t mLength = 0;
    bool mValid = false;
};

}  // namespace

bool path_exists(const char* path) {
    struct stat info;
    return stat_path(path, info);
}

bool is_regular_file(const char* path) {
    struct stat info;
    return stat_path(path, info) && S_ISREG(info.st_mode);
}

bool is_directory(const char* path) {
    struct stat info;
    return stat_path(path, info) && S_ISDIR(info.st_mode);
}

bool is_usable_resources_directory(const char* tag, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        VORN_LOG_ERROR(tag, "startup: Internal resources path is empty.");
        return false;
    }
    if (!is_directory(path)) {
        VORN_LOG_ERROR(tag, "startup: Internal resources path does not exist or is not a directory: %s", path);
        return false;
    }
    return true;
}

bool is_relative_path(const char* path) { return path == nullptr || path[0] != '/'; }

bool create_parent_directories(String& path) {
    char* chars = path.data();
    if (chars == nullptr) return false;
    for (char* c = chars + 1; *c != '\0'; ++c) {
        if (*c != '/') continue;
        *c = '\0';
        const bool made = ::mkdir(chars, 0777) == 0 || (errno == EEXIST && is_directory(chars));
        *c = '/';
        if (!made) return false;
    }
    return true;
}

void normalize_path(String& path) {
    const uint32_t length = path.length();
    if (length == 0) return;
    const uint32_t normalized = normalize_into(path.mChars.mData, length, path.mChars.mData);
    path.resize(normalized);
}

bool is_same_file(const char* a, const char* b) {
    struct stat first, second;
    return stat_path(a, first) && stat_path(b, second) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void normalize_file_name(String& path) {
    if (path.length() == 0) return;
    String normalized(path.mAllocator, path.c_str());
    normalize_path(normalized);
    if (normalized.length() != path.length() || std::strcmp(normalized.c_str(), path.c_str()) != 0) {
        if (is_same_file(path.c_str(), normalized.c_str())) path.assign(normalized.c_str());
    }
}

int32_t relative_path_offset(const char* base, const char* path) {
    NormalizedPath normalBase(base);
    if (!normalBase.valid()) return -1;
    NormalizedPath normalPath(path);
    if (!normalPath.valid()) return -1;
    const uint32_t b = normalBase.length();
    const uint32_t p = normalPath.length();
    if (b >= p || p > 0x7FFFFFFFu) return -1;
    if (std::memcmp(normalPath.chars(), normalBase.chars(), b) != 0) return -1;
    const bool separatorFollows = normalPath.chars()[b] == '/';
    // The base must end on a component boundary of the path: "/a/b" is not a
    // directory above "/a/bc". A base that ends in '/' (the root, or a trailing
    // separator) already does.
    const bool baseEndsWithSeparator = b > 0 && normalBase.chars()[b - 1] == '/';
    if (b > 0 && !separatorFollows && !baseEndsWithSeparator) return -1;
    return int32_t(b + (separatorFollows ? 1 : 0));
}

bool is_path_inside_directory(const char* directory, const char* path) {
    NormalizedPath normalDirectory(directory);
    NormalizedPath normalPath(path);
    if (!normalDirectory.valid() || !normalPath.valid() || normalPath.length() == 0) return false;
    const char* dir = normalDirectory.chars();
    if (normalDirectory.length() == 0 || std::strcmp(dir, ".") == 0) {
        // Relative to wherever "." is: any relative path that does not climb.
        const char* p = normalPath.chars();
        const bool climbs = p[0] == '.' && p[1] == '.' && (p[2] == '\0' || p[2] == '/');
        return p[0] != '/' && !climbs && std::strcmp(p, ".") != 0;
    }
    return relative_path_offset(directory, path) > 0;
}

bool list_files_recursive(const char* directory, Vector<String>& out, const char* extension) {
    if (!is_directory(directory)) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path wanted = extension != nullptr ? fs::path(extension) : fs::path();
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end) {
        const fs::directory_entry& entry = *it;
        // A dangling link reports an error here; it simply is not a regular file.
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && (extension == nullptr || entry.path().extension() == wanted)) {
            const std::string& full = entry.path().native();
            const uint32_t count = out.mSize;
            out.resize(count + 1);
            if (out.mSize != count + 1) return false;  // no room in out; already reported
            out[count].assign(full.c_str(), uint32_t(full.size()));
        }
        it.increment(error);
    }
    return !error;
}

void module_directory_from_file(const char* moduleFile, String& out) {
    const char* slash = moduleFile != nullptr ? std::strrchr(moduleFile, '/') : nullptr;
    if (slash == nullptr) {
        out.assign(".");
        return;
    }
    out.assign(moduleFile, uint32_t(slash - moduleFile));
}

void get_module_directory(String& out) {
    Dl_info info;
    if (::dladdr(reinterpret_cast<const void*>(&get_module_directory), &info) == 0 || info.dli_fname == nullptr) {
        out.assign(".");
        return;
    }
    module_directory_from_file(info.dli_fname, out);
}

}  // namespace vorn
