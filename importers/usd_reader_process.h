#pragma once
// Reading a USD stage in a process of its own. OpenUSD composes and reads
// inside calls that nothing outside can interrupt or size: class chains a
// few kilobytes long compose for minutes, a sub-layer named ten times a
// level makes a million layers, a crate array of a few hundred kilobytes
// inflates to gigabytes, and OpenUSD opens the layers it resolves itself.
// So each stage is read by the reader script (usd_reader.py) in a process
// forked for it by the reading server (usd_reader_server.h), under a memory
// limit and with the open guard (usd_open_guard.c) armed, and the engine
// watches it: its processor time against what the file has earned, its
// records against what one read may hand over. The reader is always ended
// and reaped before the call returns, leaves no file behind, and neither
// the terminal's signals nor the engine's own reach it.

#include <cstdint>

#include "core/allocator.h"

namespace vorn::usd {

// What one read may take. Processor time is earned by what the file holds:
// a base for every read, then more for each prim composed, each MiB of layer
// files opened and each MiB of arrays handed over, so a large stage has the
// time it needs and a small one whose composition runs away is stopped
// within seconds.
struct UsdReaderLimits {
    double baseSeconds = 4.0;
    double secondsPerPrim = 0.001;
    double secondsPerLayerMiB = 1.0;
    double secondsPerArrayMiB = 0.01;
    // Waited for a process that does not run (a stopped one), past four
    // times the processor time earned.
    double idleSeconds = 60.0;
    // The reader's data (heap and anonymous mappings, RLIMIT_DATA): the
    // interpreter and OpenUSD take about 100 MiB of it.
    uint64_t memoryBytes = 640ull << 20;
    // The records handed over: the arrays of every render mesh.
    uint64_t resultBytes = 384ull << 20;
    // Layers the root's layer stack may list, a layer named twice counted
    // twice.
    uint32_t mostLayers = 4096;
};

const UsdReaderLimits& usd_reader_limits();
// For tests: limits small enough to reach cheaply.
void set_usd_reader_limits(const UsdReaderLimits& limits);

// The records a read handed over, in one block from the allocator.
struct UsdReadRecords {
    Allocator* allocator = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

    void release();
};

// Runs the reader on the stage at path, composing at most nodeRoom prims.
// True when the reader ended on its own and handed over its records (whose
// last says whether it read the stage); false when it was refused or failed
// otherwise, with a warning naming the file and why (a file the guard
// refused, a limit passed, the process ended by a signal), records empty.
// Needs the interpreter: takes its lock to learn the executable and path.
bool run_usd_reader(const char* path, uint64_t nodeRoom, UsdReadRecords& records);

}  // namespace vorn::usd
