// Exclusive prefix sums in shared memory over the threads of one radix-sort
// group, without subgroup operations: each thread scans a run of
// consecutive values serially, one thread scans the run totals, and every
// value gets its run's offset. Every thread of the group must call it.

shared uint scanValues[kRadixScanCapacity];
shared uint scanRuns[kRadixThreads + 1u];

// scanValues[0 .. count) become their exclusive prefix sums; count is a
// multiple of kRadixThreads, at most kRadixScanCapacity. The total is left
// in scanRuns[kRadixThreads]. Barriers before (the values are written) and
// after (the sums are readable).
void workgroup_scan_in_place(uint count) {
    uint t = gl_LocalInvocationIndex;
    uint run = count / kRadixThreads;
    barrier();
    uint sum = 0u;
    for (uint j = 0u; j < run; ++j) {
        uint v = scanValues[t * run + j];
        scanValues[t * run + j] = sum;
        sum += v;
    }
    scanRuns[t] = sum;
    barrier();
    if (t == 0u) {
        uint total = 0u;
        for (uint j = 0u; j < kRadixThreads; ++j) {
            uint v = scanRuns[j];
            scanRuns[j] = total;
            total += v;
        }
        scanRuns[kRadixThreads] = total;
    }
    barrier();
    for (uint j = 0u; j < run; ++j) scanValues[t * run + j] += scanRuns[t];
    barrier();
}
