/*
 * Opens OpenImageDenoise with dlopen and fills a table of function pointers by name, once per
 * process. kSymbols pairs each exported name with the byte offset of its table member, and load
 * walks that list. get runs load under std::call_once and keeps the table, the outcome and any
 * failure message in function-local statics.
 */
#include "renderer/oidn_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"

namespace vorn {

namespace {

struct LibrarySymbol {
    const char* name;
    size_t offset;  // of the table member, a function pointer
};

const LibrarySymbol kSymbols[] = {
    {"oidnNewDevice", offsetof(OidnLibrary, newDevice)},
    {"oidnCommitDevice", offsetof(OidnLibrary, commitDevice)},
    {"oidnNewSharedBufferFromFD", offsetof(OidnLibrary, newSharedBufferFromFD)},
    {"oidnNewFilter", offsetof(OidnLibrary, newFilter)},
    {"oidnSetFilterImage", offsetof(OidnLibrary, setFilterImage)},
    {"oidnSetFilterInt", offsetof(OidnLibrary, setFilterInt)},
    {"oidnSetFilterBool", offsetof(OidnLibrary, setFilterBool)},
    {"oidnCommitFilter", offsetof(OidnLibrary, commitFilter)},
    {"oidnExecuteFilter", offsetof(OidnLibrary, executeFilter)},
    {"oidnReleaseBuffer", offsetof(OidnLibrary, releaseBuffer)},
    {"oidnReleaseFilter", offsetof(OidnLibrary, releaseFilter)},
    {"oidnReleaseDevice", offsetof(OidnLibrary, releaseDevice)},
};
// The entry count is checked against the table's size in pointers, so a member added without a
// symbol, or a symbol without a member, fails to compile. Distinct offsets are not checked.
static_assert(sizeof(kSymbols) / sizeof(kSymbols[0]) * sizeof(void*) == sizeof(OidnLibrary), "one symbol per table member");

// Fills the table, or says in why what is missing.
bool load(OidnLibrary& table, char (&why)[512]) {
    void* library = nullptr;
    // The versioned name is tried first, and the unversioned name only when it fails.
    for (const char* name : {"libOpenImageDenoise.so.2", "libOpenImageDenoise.so"}) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) break;
    }
    if (library == nullptr) {
        // dlerror describes the last failed dlopen and may return null, hence the empty-string
        // fallback.
        const char* reason = dlerror();
        std::snprintf(why, sizeof why, "OpenImageDenoise library not found: %s", reason != nullptr ? reason : "");
        return false;
    }
    for (const LibrarySymbol& symbol : kSymbols) {
        void* address = dlsym(library, symbol.name);
        if (address == nullptr) {
            std::snprintf(why, sizeof why, "OpenImageDenoise library lacks the entry point %s.", symbol.name);
            // On a missing entry point the library is closed again. Pointers already copied into
            // the table stay there, but get returns null whenever load failed.
            dlclose(library);
            return false;
        }
        // POSIX gives data and function pointers one representation.
        std::memcpy(reinterpret_cast<char*>(&table) + symbol.offset, &address, sizeof address);
    }
    return true;
}

}  // namespace

const OidnLibrary* OidnLibrary::get(const char* logTag) {
    static OidnLibrary table = {};
    static bool loaded = false;
    static char why[512] = {};
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single load, and a failed load is not
    // retried.
    std::call_once(once, [] { loaded = load(table, why); });
    // Each call after a failed load logs the stored message again under that caller's tag.
    if (!loaded) VORN_LOG_WARNING(logTag, "%s", why);
    return loaded ? &table : nullptr;
}

}  // namespace vorn
