// The GPU radix sort of 32-bit keys with a 32-bit payload (shaders/sort/):
// least significant digit first, four passes of 8-bit digits, each pass
// three dispatches over partitions of 3840 keys:
//   upsweep    one group per partition counts its digits into the pass
//              histogram and adds them to the pass's quarter of the global
//              histogram;
//   scan       one group per digit turns that digit's partition counts into
//              exclusive prefixes, in place;
//   downsweep  one group per partition counts each thread's run of keys per
//              digit, scans the counts across the runs, and scatters keys
//              and payloads to where the global, partition and run prefixes
//              put them, keeping equal digits in order.
// Only shared memory and barriers are used, no subgroup operations, so the
// kernels are the same on any subgroup size.

#ifndef VORN_SHADERS_SHARED_RADIX_SORT_SHARED_H
#define VORN_SHADERS_SHARED_RADIX_SORT_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kRadixDigitBits) = 8u;
VORN_GPU_CONSTANT(uint, kRadixBins) = 256u;
VORN_GPU_CONSTANT(uint, kRadixPasses) = 4u;
// Keys one upsweep or downsweep group handles: 32 threads of 120 keys. Few
// threads with long runs keep a group's barriers cheap where its threads
// take turns on one core, and let the downsweep count each run per digit in
// 16 KiB of shared memory.
VORN_GPU_CONSTANT(uint, kRadixPartitionKeys) = 3840u;
VORN_GPU_CONSTANT(uint, kRadixThreads) = 32u;
VORN_GPU_CONSTANT(uint, kRadixKeysPerThread) = 120u;
// Partitions one sort takes: the upsweep and the downsweep dispatch a group
// per partition, and every device takes 65535 groups along x.
VORN_GPU_CONSTANT(uint, kRadixMaxPartitions) = 65535u;
// Values one shared-memory scan takes at once.
VORN_GPU_CONSTANT(uint, kRadixScanCapacity) = 256u;

// The pass histogram holds one u32 per (digit, partition), digit-major: the
// count of digit d in partition p sits at d * partitions + p, so the scan of
// one digit walks contiguous words. The global histogram holds 256 u32 per
// pass, pass = shift / 8.
VORN_GPU_FUNCTION uint radix_partitions(uint keyCount) { return (keyCount + kRadixPartitionKeys - 1u) / kRadixPartitionKeys; }
VORN_GPU_FUNCTION uint radix_pass_histogram_bytes(uint keyCount) { return radix_partitions(keyCount) * kRadixBins * 4u; }
VORN_GPU_CONSTANT(uint, kRadixGlobalHistogramBytes) = 4096u;

// The leading words of the 64-byte push block of all four kernels.
struct RadixSortConstants {
    uint keyCount;
    uint partitionCount;
    uint shift;  // 0, 8, 16 or 24
    uint reserved;
};
VORN_GPU_ASSERT_SIZE(RadixSortConstants, 16);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_RADIX_SORT_SHARED_H
