#pragma once
// Reading a USD stage in a process of its own. OpenUSD composes and reads
// inside calls that nothing outside can interrupt or size: class chains a
// few kilobytes long compose for minutes, a sub-layer named ten times a
// level makes a million layers, a crate array of a few hundred kilobytes
// inflates to gigabytes, a sparse layer maps a terabyte, and OpenUSD opens
// the layers it resolves itself. So each stage is read by the reader script
// (usd_reader.py) in a process forked for it by the reading server
// (usd_reader_server.h), under limits the kernel holds and with the open
// guard (usd_open_guard.c) armed, and the engine watches it: its processor
// time against what the file has earned, its records against what the load
// has left. The reader is always ended and reaped before the call returns,
// leaves no file behind, and neither the terminal's signals nor the
// engine's own reach it.

#include <cstdint>

#include "core/allocator.h"

namespace vorn::usd {

// What one read may take. The kernel holds the limits: the reader's address
// space (files it maps count) is what it has mapped when it starts, the
// working memory of a read, and what the load has left of its byte budget;
// it may write nothing; and its processor time is a limit the engine raises
// as the file earns more, up to a ceiling the reader can never pass.
// Processor time is earned by what the file holds: a base for every read,
// then more for each prim composed, each MiB of layers read and each MiB of
// arrays handed over, so a large stage has the time it needs and a small one
// whose composition runs away is stopped within seconds. Layers earn by the
// bytes OpenUSD has parsed of them, once it has (a text layer's every byte,
// a crate's structure, each file once): a file's size earns nothing of
// itself, and one that fails to parse earns nothing, so one layer's parse
// has the time earned before it.
struct UsdReaderLimits {
    double baseSeconds = 4.0;
    double secondsPerPrim = 0.001;
    double secondsPerLayerMiB = 0.05;
    double secondsPerArrayMiB = 0.01;
    // Waited for a process that does not run (a stopped one), past four
    // times the processor time earned.
    double idleSeconds = 60.0;
    // The address space a read works in besides what the load has left:
    // its threads' stacks and heaps, and OpenUSD's tables of a small stage.
    uint64_t workingBytes = 512ull << 20;
    // The records handed over (the arrays of every render mesh), past what
    // the load has left, which bounds them first.
    uint64_t resultBytes = UINT64_MAX;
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

// What a read is given of the load's budget.
struct UsdReadRoom {
    uint64_t prims = 0;  // prims it may compose
    uint64_t bytes = 0;  // bytes it may hold and hand over
};

// Runs the reader on the stage at path within room. True when the reader
// ended on its own and handed over its records (whose last says whether it
// read the stage), with peakBytes the most memory the reader held of its
// own; false when it was refused or failed otherwise, with a warning naming
// the file and why (a file the guard refused, a limit passed, the process
// ended by a signal), records empty. Needs the interpreter: takes its lock
// to learn the executable and where pxr is.
bool run_usd_reader(const char* path, const UsdReadRoom& room, UsdReadRecords& records, uint64_t& peakBytes);

}  // namespace vorn::usd
