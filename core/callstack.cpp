/*
 * Wraps the glibc backtrace and dladdr calls: one captures raw return addresses and the other
 * resolves each address to its object file and nearest symbol for logging.
 */
#include "core/callstack.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstddef>

#include "core/log.h"

namespace vorn {

int32_t capture_callstack(void** frames, uint32_t maxCount) {
    // Only the low 16 bits count, so a maxCount of 65536 captures nothing.
    const int wanted = int(maxCount & 0xFFFFu);
    if (frames == nullptr || wanted == 0) return 0;
    return int32_t(::backtrace(frames, wanted));
}

void print_callstack(void* const* frames, uint32_t count, uint32_t level) {
    if (frames == nullptr) return;
    const size_t n = count & 0xFFFFu;
    for (size_t i = 0; i < n && frames[i] != nullptr; ++i) {
        void* address = frames[i];
        Dl_info info;
        if (::dladdr(address, &info) == 0) {
            VORN_LOG(level, "Callstack", "[%zu] %p : <unknown>\n", i, address);
            continue;
        }
        const char* object = info.dli_fname != nullptr ? info.dli_fname : "?";
        if (info.dli_sname != nullptr) {
            // Bytes past the start of the nearest symbol found by dladdr.
            const long offset = long(static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr));
            VORN_LOG(level, "Callstack", "[%zu] %p : %s + offset %ld  (%s)\n", i, address, info.dli_sname, offset, object);
        } else {
            VORN_LOG(level, "Callstack", "[%zu] %p : <unknown>  (%s)\n", i, address, object);
        }
    }
}

}  // namespace vorn
