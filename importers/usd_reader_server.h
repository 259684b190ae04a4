#pragma once
// The server that forks USD readers (usd_reader.py). Importing OpenUSD's
// bindings takes a fifth of a second and a process that has read a stage
// keeps what it read, so each stage gets a fresh reader forked from one
// process that has imported and warmed up OpenUSD once: tens of
// milliseconds a stage instead of hundreds. OpenUSD is imported there and
// never in the engine's process: the server answers the plugin check too.
//
// The server is started on the first USD file, from the interpreter the
// engine runs in but isolated from the caller's module path and site: it
// is given the one directory the engine finds pxr in, found without
// importing it. It leaves the engine's children at once (a process the
// engine never has to reap) and ends with the engine's process, whatever
// else holds its socket (a child the engine forked), when the engine's end
// of its control socket closes, and after a minute without a request.
// Where orphans come back to the engine (it is PID 1 of its namespace, or a
// subreaper) the server stays for the engine's life instead, and the engine
// reaps it, and any reader it leaves, once it is gone: no zombie is left.
// Readers are the server's children: it reaps each one only when the engine
// asks, so that a reader's process id names no other process for as long as
// the engine may signal it.

#include <sys/types.h>

#include <cstdint>

#include "core/server_spawn.h"

namespace vorn::usd {

// The limits' fields of a read request, as decimal text: the room for
// prims, the bytes of records, the address space past what the reader has
// mapped, the most layers, and the soft and hard processor seconds.
inline constexpr uint32_t kUsdReaderLimitFields = 6;

// What the server found of OpenUSD when it started.
enum class EUsdServerCheck {
    Found,       // pxr imported; the plugins missing, if any, are flagged
    NoOpenUsd,   // pxr was not found, or could not be imported (all flagged missing)
    NotStarted,  // the server did not start: nothing is known
};

// The plugins a stage needs, in the order they are checked.
inline constexpr const char* kUsdPluginNames[] = {"ar", "sdf", "usd", "usdGeom", "usdShade"};
inline constexpr uint32_t kUsdPluginCount = 5;

// The server for one read at a time: held for the length of a read.
class UsdReaderServer {
public:
    UsdReaderServer();
    ~UsdReaderServer();
    UsdReaderServer(const UsdReaderServer&) = delete;
    UsdReaderServer& operator=(const UsdReaderServer&) = delete;

    // Starts the server if none runs and says what it found: missing[i] is
    // set for each plugin of kUsdPluginNames it lacks. Warns naming path
    // when the server does not start, and with OpenUSD's error when pxr is
    // found but cannot be imported.
    EUsdServerCheck check_plugins(const char* path, bool missing[kUsdPluginCount]);

    // Starts a reader of the stage at path (home: its directory as given)
    // with the limits' fields and three descriptors: the usage page, the
    // records pipe and the messages pipe. The reader's process id, or -1
    // with a warning naming path.
    pid_t start_reader(const char* path, const char* home, const char* const limits[kUsdReaderLimitFields],
                       const int descriptors[3]);
    // Waits for the reader to end (the caller has seen its pipes close; with
    // kill, the server kills it first) and reaps it: its wait status and the
    // most memory it held of its own, in bytes. False when the server could
    // not say (it is gone, and the reader with it).
    bool reap_reader(bool kill, int& status, uint64_t& peakBytes);
    // After a failed reap: reaps pid when it has come back to this process
    // (orphans do when the engine is PID 1 or a subreaper).
    static void reap_orphan(pid_t pid);
};

// The server's process id, -1 when none runs (for tests).
pid_t usd_reader_server_process();

// Writes all of bytes to fd, past interrupted writes; false when fd takes
// no more.
bool write_all(int fd, const void* bytes, uint64_t size);

}  // namespace vorn::usd
