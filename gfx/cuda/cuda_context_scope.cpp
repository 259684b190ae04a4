#include "gfx/cuda/cuda_context_scope.h"

#include "gfx/cuda/cuda_driver_loader.h"
#include "gfx/cuda/cuda_result.h"

namespace vorn {

CudaContextScope::CudaContextScope(CUcontext context) {
    mPushed = check_cuda_call(CudaDriverLoader::cuCtxPushCurrent(context), "CudaDriverLoader::cuCtxPushCurrent");
}

CudaContextScope::~CudaContextScope() {
    if (!mPushed) return;
    CUcontext popped = nullptr;
    check_cuda_call(CudaDriverLoader::cuCtxPopCurrent(&popped), "CudaDriverLoader::cuCtxPopCurrent");
}

}  // namespace vorn
