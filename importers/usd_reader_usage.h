#pragma once
// The page a USD reading process shares with the engine that started it
// (usd_reader_process.cpp): the reader script counts the prims it composes,
// the open guard (usd_open_guard.c) the files it let OpenUSD open and the
// first it refused. The engine reads it while the reader runs, to credit
// the processor time the read has earned, and after it ends, to say why.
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
};

struct UsdReaderUsage {
    uint64_t reserved;
    uint64_t primsComposed;  // written by the reader script, at byte 8
    uint64_t layerBytes;     // sizes of the distinct files opened
    uint64_t filesOpened;    // distinct files opened
    uint64_t refusal;        // kUsdGuard*
    uint64_t crateSections;  // for kUsdGuardCrateTable: the count, table offset and file size read
    uint64_t crateTable;
    uint64_t crateSize;
    char home[1024];      // the directory files must lie in, resolved
    char refused[2048];   // the name OpenUSD gave the refused file, NUL-terminated
};
