#pragma once
// The page a USD reading process shares with the engine that started it
// (usd_reader_process.cpp): the reader script counts the prims it composes
// and the bytes of the layers OpenUSD parsed, the open guard
// (usd_open_guard.c) the files it let OpenUSD open and the first it
// refused. The engine reads it while the reader runs, to credit the
// processor time the read has earned, and after it ends, to say why.
// Everything here comes from the process that reads the file, so it only
// ever lifts the engine's bounds as far as the limits the kernel holds.
// Plain C, as the guard is.

#include <stdint.h>

#define VORN_USD_USAGE_BYTES 4096
// The reader's exit status when the guard refused a file.
#define VORN_USD_GUARD_REFUSED_EXIT 86
// Distinct files one read may open, the root layer included.
#define VORN_USD_MOST_FILES 4096

enum {
    kUsdGuardNone = 0,
    kUsdGuardNotRegular = 1,   // a FIFO, device, socket or (for a file) directory
    kUsdGuardOutside = 2,      // lies outside the model's directory once resolved
    kUsdGuardCrateTable = 3,   // a crate whose table of sections lies past its end
    kUsdGuardTooManyFiles = 4, // more than VORN_USD_MOST_FILES distinct files
    kUsdGuardWrite = 5,        // opened for writing
    kUsdGuardNoDescriptors = 6, // the open failed at the process's descriptor limit
};

struct UsdReaderUsage {
    // Written by the reader script, at bytes 0, 8 and 16.
    uint64_t addressSpace;   // its RLIMIT_AS
    uint64_t primsComposed;
    uint64_t layerBytes;     // what parsing its layers read (text layers whole, crates' structure), each file once
    // Written by the guard.
    uint64_t filesOpened;    // distinct files opened
    uint64_t refusal;        // kUsdGuard*
    uint64_t crateSections;  // for kUsdGuardCrateTable: the count, table offset and file size read
    uint64_t crateTable;
    uint64_t crateSize;
    uint64_t descriptors;    // for kUsdGuardNoDescriptors: the RLIMIT_NOFILE
    char home[1024];      // the directory files must lie in, resolved
    char refused[2048];   // the name OpenUSD gave the refused file, NUL-terminated
};
