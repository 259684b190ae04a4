"""CUDA device memory from Python through the driver API, with ctypes on
"libcuda.so.1" (the emulation where the machine has no CUDA driver): a
device's primary context made current on the calling thread, allocations,
uploads from numpy arrays, and the emulation's own statistics. The main job,
the encoder module's tests and its benchmark hand frames to vorn this way."""

import ctypes

import numpy as np


class _EmulationStats(ctypes.Structure):
    _fields_ = [("liveAllocations", ctypes.c_uint32), ("liveMappings", ctypes.c_uint32),
                ("liveExternalMemories", ctypes.c_uint32), ("deviceCount", ctypes.c_uint32),
                ("allocatedBytes", ctypes.c_uint64), ("pendingCopies", ctypes.c_uint32),
                ("hostToDeviceCopies", ctypes.c_uint64), ("deviceToHostCopies", ctypes.c_uint64),
                ("deviceToDeviceCopies", ctypes.c_uint64)]


def _check(status, call):
    if status != 0:
        raise RuntimeError(f"{call} failed with CUDA status {status}")


class CudaMemory:
    """The device's primary context, retained and current on this thread."""

    def __init__(self, ordinal=0):
        self.lib = ctypes.CDLL("libcuda.so.1")
        _check(self.lib.cuInit(0), "cuInit")
        device = ctypes.c_int()
        _check(self.lib.cuDeviceGet(ctypes.byref(device), ordinal), "cuDeviceGet")
        self.context = ctypes.c_void_p()
        _check(self.lib.cuDevicePrimaryCtxRetain(ctypes.byref(self.context), device), "cuDevicePrimaryCtxRetain")
        _check(self.lib.cuCtxPushCurrent_v2(self.context), "cuCtxPushCurrent")

    def alloc(self, nbytes):
        """The address of nbytes of device memory, as an int."""
        pointer = ctypes.c_uint64()
        _check(self.lib.cuMemAlloc_v2(ctypes.byref(pointer), ctypes.c_size_t(nbytes)), "cuMemAlloc")
        return pointer.value

    def upload(self, pointer, array):
        """Copies an array's bytes to the address and waits until they have landed."""
        array = np.ascontiguousarray(array)
        _check(self.lib.cuMemcpyHtoD_v2(ctypes.c_uint64(pointer), array.ctypes.data_as(ctypes.c_void_p),
                                        ctypes.c_size_t(array.nbytes)), "cuMemcpyHtoD")
        _check(self.lib.cuCtxSynchronize(), "cuCtxSynchronize")

    def free(self, pointer):
        _check(self.lib.cuMemFree_v2(ctypes.c_uint64(pointer)), "cuMemFree")

    def download(self, pointer, nbytes):
        """nbytes at the address, as a uint8 array."""
        out = np.empty(nbytes, np.uint8)
        _check(self.lib.cuMemcpyDtoH_v2(out.ctypes.data_as(ctypes.c_void_p), ctypes.c_uint64(pointer),
                                        ctypes.c_size_t(nbytes)), "cuMemcpyDtoH")
        return out

    def _raw_stats(self):
        get = getattr(self.lib, "vorn_cuda_emulation_get_stats", None)
        if get is None:
            return None
        stats = _EmulationStats()
        get(ctypes.byref(stats))
        return stats

    def emulation_stats(self):
        """The emulation's live allocations, mappings and imports; None with a real driver."""
        stats = self._raw_stats()
        if stats is None:
            return None
        return {"allocations": stats.liveAllocations, "mappings": stats.liveMappings,
                "imports": stats.liveExternalMemories}

    def copy_counts(self):
        """Copies issued so far by direction ("htod", "dtoh", "dtod"); None with a real driver."""
        stats = self._raw_stats()
        if stats is None:
            return None
        return {"htod": stats.hostToDeviceCopies, "dtoh": stats.deviceToHostCopies,
                "dtod": stats.deviceToDeviceCopies}
