#pragma once
// Makes a CUDA context current on the calling thread for the length of a
// scope and restores the previous one when the scope ends, on every path.
// A push that fails is reported and leaves nothing to pop.

#include "gfx/cuda/cuda_driver_api.h"

namespace vorn {

class CudaContextScope {
public:
    explicit CudaContextScope(CUcontext context);
    ~CudaContextScope();
    CudaContextScope(const CudaContextScope&) = delete;
    CudaContextScope& operator=(const CudaContextScope&) = delete;

    // False when the context could not be made current; callers then make no
    // further driver call.
    bool active() const { return mPushed; }

private:
    bool mPushed = false;
};

}  // namespace vorn
