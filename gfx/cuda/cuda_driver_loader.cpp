#include "gfx/cuda/cuda_driver_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"

namespace vorn {

namespace {

struct DriverSymbol {
    const char* name;
    void* slot;  // the table member, a function pointer
};

// The driver exports several generations of some calls; the _v2 names are the
// ones with 64-bit sizes and pointers.
const DriverSymbol kDriverSymbols[] = {
    {"cuInit", static_cast<void*>(&CudaDriverLoader::cuInit)},
    {"cuCtxPushCurrent_v2", static_cast<void*>(&CudaDriverLoader::cuCtxPushCurrent)},
    {"cuCtxPopCurrent_v2", static_cast<void*>(&CudaDriverLoader::cuCtxPopCurrent)},
    {"cuCtxSynchronize", static_cast<void*>(&CudaDriverLoader::cuCtxSynchronize)},
    {"cuGetErrorString", static_cast<void*>(&CudaDriverLoader::cuGetErrorString)},
    {"cuDeviceGet", static_cast<void*>(&CudaDriverLoader::cuDeviceGet)},
    {"cuDeviceGetCount", static_cast<void*>(&CudaDriverLoader::cuDeviceGetCount)},
    {"cuDeviceGetUuid", static_cast<void*>(&CudaDriverLoader::cuDeviceGetUuid)},
    {"cuDevicePrimaryCtxRetain", static_cast<void*>(&CudaDriverLoader::cuDevicePrimaryCtxRetain)},
    {"cuDevicePrimaryCtxRelease_v2", static_cast<void*>(&CudaDriverLoader::cuDevicePrimaryCtxRelease)},
    {"cuImportExternalMemory", static_cast<void*>(&CudaDriverLoader::cuImportExternalMemory)},
    {"cuExternalMemoryGetMappedBuffer", static_cast<void*>(&CudaDriverLoader::cuExternalMemoryGetMappedBuffer)},
    {"cuDestroyExternalMemory", static_cast<void*>(&CudaDriverLoader::cuDestroyExternalMemory)},
    {"cuMemcpyHtoD_v2", static_cast<void*>(&CudaDriverLoader::cuMemcpyHtoD)},
    {"cuMemcpyDtoH_v2", static_cast<void*>(&CudaDriverLoader::cuMemcpyDtoH)},
    {"cuMemAlloc_v2", static_cast<void*>(&CudaDriverLoader::cuMemAlloc)},
    {"cuMemFree_v2", static_cast<void*>(&CudaDriverLoader::cuMemFree)},
    {"cuMemcpyDtoD_v2", static_cast<void*>(&CudaDriverLoader::cuMemcpyDtoD)},
    {"cuPointerGetAttribute", static_cast<void*>(&CudaDriverLoader::cuPointerGetAttribute)},
};
static_assert(sizeof(kDriverSymbols) / sizeof(kDriverSymbols[0]) == 19);

[[noreturn]] void end_process() {
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

void CudaDriverLoader::load() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* const names[] = {"libcuda.so.1", "libcuda.so"};
        load_library(names, 2);
    });
}

void CudaDriverLoader::load_library(const char* const* libraryNames, uint32_t nameCount) {
    void* library = nullptr;
    for (uint32_t i = 0; i < nameCount && library == nullptr; ++i) library = dlopen(libraryNames[i], RTLD_LAZY);
    if (library == nullptr) {
        const char* reason = dlerror();
        VORN_ASSERT_FAIL("CUDA API: Failed to load NVIDIA CUDA driver library: %s", reason != nullptr ? reason : "");
        end_process();
    }
    // The library stays open for the life of the process.
    for (const DriverSymbol& symbol : kDriverSymbols) {
        void* address = dlsym(library, symbol.name);
        if (address == nullptr) {
            VORN_ASSERT_FAIL("CUDA API: Failed to load CUDA driver symbol: %s", symbol.name);
            end_process();
        }
        // POSIX gives data and function pointers one representation.
        static_assert(sizeof(address) == sizeof(PFN_cuInit));
        std::memcpy(symbol.slot, &address, sizeof address);
    }
}

}  // namespace vorn
