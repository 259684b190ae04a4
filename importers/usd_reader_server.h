#pragma once
// The server that forks USD readers (usd_reader.py). Importing OpenUSD's
// bindings takes a fifth of a second and a process that has read a stage
// keeps what it read, so each stage gets a fresh reader forked from one
// process that has imported and warmed up OpenUSD once: tens of
// milliseconds a stage instead of hundreds.
//
// The server is started on the first read, from the interpreter the engine
// runs in, and leaves the engine's children at once (a process the engine
// never has to reap); it ends when the engine's end of its control socket
// closes, at the latest with the engine's process, and after a minute
// without a request. Readers are its children: it reaps each one only when
// the engine asks, so that a reader's process id names no other process for
// as long as the engine may signal it.

#include <sys/types.h>

#include <cstdint>

namespace vorn::usd {

// The server for one read at a time: held for the length of a read.
class UsdReaderServer {
public:
    UsdReaderServer();
    ~UsdReaderServer();
    UsdReaderServer(const UsdReaderServer&) = delete;
    UsdReaderServer& operator=(const UsdReaderServer&) = delete;

    // Starts a reader of the stage at path (home: its directory as given)
    // with the limits' fields (room, result bytes, memory bytes, most
    // layers, as decimal text) and three descriptors: the usage page, the
    // records pipe and the messages pipe. The reader's process id, or -1
    // with a warning naming path.
    pid_t start_reader(const char* path, const char* home, const char* const limits[4], const int descriptors[3]);
    // The reader's wait status once it has ended (the caller has seen its
    // pipes close, or killed it); -1 when the server could not say.
    int reap_reader();
};

// The server's process id, -1 when none runs (for tests).
pid_t usd_reader_server_process();

// fd moved to 10 or above, close-on-exec, and closed: a child's low slots
// are filled from such descriptors, and none may be overwritten before it
// is copied. -1 when fd is, or when it cannot be moved.
int high_descriptor(int fd);
// Writes all of bytes to fd, past interrupted writes; false when fd takes
// no more.
bool write_all(int fd, const void* bytes, uint64_t size);

}  // namespace vorn::usd
