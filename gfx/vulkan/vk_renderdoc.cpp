/*
 * Checks whether a RenderDoc library is already mapped into the process and fetches its API table.
 * The table pointer is kept in a file-level global that renderdoc_has_api reads.
 */
#include "gfx/vulkan/vk_renderdoc.h"

#include <dlfcn.h>

namespace vorn {

namespace {
void* gRenderDocApi = nullptr;
constexpr int kRenderDocApiVersion = 10401;  // 1.4.1
using GetApiFn = int (*)(int version, void** outApi);
}  // namespace

bool is_renderdoc_loaded() {
    // RTLD_NOLOAD never loads anything. It returns a handle, and takes a reference, only when the
    // library is already loaded; the dlclose drops that reference.
    void* library = dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

bool renderdoc_load_api() {
    void* library = dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    auto getApi = reinterpret_cast<GetApiFn>(dlsym(library, "RENDERDOC_GetAPI"));
    void* api = nullptr;
    // The entry point reports success by returning 1; only then is the table pointer kept.
    bool ok = getApi != nullptr && getApi(kRenderDocApiVersion, &api) == 1;
    if (ok) gRenderDocApi = api;
    // This drops only the reference taken above, so the library stays loaded and the kept pointer
    // stays valid.
    dlclose(library);
    return ok;
}

bool renderdoc_has_api() { return gRenderDocApi != nullptr; }

}  // namespace vorn
