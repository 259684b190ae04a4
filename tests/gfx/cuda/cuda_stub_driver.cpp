// Stand-ins for broken driver libraries. Built twice: one exports every entry
// point the loader needs but the last; the other exports only older,
// unversioned names where the loader asks for the _v2 ones.

#define VORN_STUB(name) \
    extern "C" __attribute__((visibility("default"))) int name() { return 999; }

VORN_STUB(cuInit)
#ifdef VORN_CUDA_STUB_UNVERSIONED
VORN_STUB(cuCtxPushCurrent)
VORN_STUB(cuCtxPopCurrent)
VORN_STUB(cuMemAlloc)
#else
VORN_STUB(cuCtxPushCurrent_v2)
VORN_STUB(cuCtxPopCurrent_v2)
VORN_STUB(cuCtxSynchronize)
VORN_STUB(cuGetErrorString)
VORN_STUB(cuDeviceGet)
VORN_STUB(cuDeviceGetCount)
VORN_STUB(cuDeviceGetUuid)
VORN_STUB(cuDevicePrimaryCtxRetain)
VORN_STUB(cuDevicePrimaryCtxRelease_v2)
VORN_STUB(cuImportExternalMemory)
VORN_STUB(cuExternalMemoryGetMappedBuffer)
VORN_STUB(cuDestroyExternalMemory)
VORN_STUB(cuMemcpyHtoD_v2)
VORN_STUB(cuMemcpyDtoH_v2)
VORN_STUB(cuMemAlloc_v2)
VORN_STUB(cuMemFree_v2)
VORN_STUB(cuMemcpyDtoD_v2)
#endif
