#pragma once
// OpenImageDenoise 2, opened at run time: "libOpenImageDenoise.so.2", else
// "libOpenImageDenoise.so", wherever the dynamic linker finds it. Unlike the
// CUDA driver it is optional: when the library or one of its entry points is
// missing the caller is told so and renders without denoising.

#include "renderer/oidn_api.h"

namespace vorn {

struct OidnLibrary {
    oidn::PFN_NewDevice newDevice;
    oidn::PFN_CommitDevice commitDevice;
    oidn::PFN_NewSharedBufferFromFD newSharedBufferFromFD;
    oidn::PFN_NewFilter newFilter;
    oidn::PFN_SetFilterImage setFilterImage;
    oidn::PFN_SetFilterInt setFilterInt;
    oidn::PFN_SetFilterBool setFilterBool;
    oidn::PFN_CommitFilter commitFilter;
    oidn::PFN_ExecuteFilter executeFilter;
    oidn::PFN_ReleaseBuffer releaseBuffer;
    oidn::PFN_ReleaseFilter releaseFilter;
    oidn::PFN_ReleaseDevice releaseDevice;

    // The process's table, filled on the first call; null, with a warning
    // under the given tag that says what is missing, when the library or an
    // entry point is. The library stays open for the life of the process.
    static const OidnLibrary* get(const char* logTag);
};

}  // namespace vorn
