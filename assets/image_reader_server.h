#pragma once
// The engine's side of the image reader server (image_reader_main.cpp):
// started on the first request, from the program the engine holds in
// memory, with posix_spawn (never a fork of the threaded engine). It is the
// engine's child: the engine reaps it when it lets it go, and it ends by
// itself when the engine's process ends, whatever else holds its socket. A
// process forked from the engine leaves its parent's server alone and
// starts its own. One request at a time.

#include <sys/types.h>

#include <cstdint>

#include "assets/image_reader_protocol.h"
#include "assets/reader_program.h"
#include "core/server_spawn.h"

namespace vorn {

struct ImageReaderOutcome {
    bool ran = false;       // the server forked a child and reaped it
    bool timedOut = false;  // the child was killed for passing its wall-clock bound
    int status = 0;         // its wait status
    uint64_t peakBytes = 0; // the most memory it held of its own
    char problem[256] = ""; // why it did not run
};

// Work of the engine's own done while a reader runs, once the request is
// sent (the reader forked ahead takes it at once): the engine would
// otherwise only wait.
struct ReaderWhileRunning {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

// Sends the request with its two descriptors and waits for the child to
// end, at most wallSeconds before it is killed (whileRunning, if given,
// runs meanwhile). False, with problem set, when no child ran.
bool run_image_reader(const ImageReaderRequest& request, int input, int output, double wallSeconds,
                      ImageReaderOutcome& outcome, const ReaderWhileRunning* whileRunning = nullptr);

// The same with the server of another reader program (reader_program.h),
// started on its first request; each program's server is held apart.
bool run_reader_program(const ReaderProgram& reader, const ImageReaderRequest& request, int input, int output,
                        double wallSeconds, ImageReaderOutcome& outcome, const ReaderWhileRunning* whileRunning = nullptr);

// The same in one of the program's other servers (lane 1 up to
// kReaderLanes), each started on its first request: the reads a load sends
// ahead of its own (file_read_ahead.h) run there, beside the load's, which
// run in lane 0.
bool run_reader_program_in_lane(const ReaderProgram& reader, uint32_t lane, const ImageReaderRequest& request, int input,
                                int output, double wallSeconds, ImageReaderOutcome& outcome,
                                const ReaderWhileRunning* whileRunning = nullptr);

// The server's process id; -1 when none runs for this process (for tests).
pid_t image_reader_server_process();
pid_t reader_server_process(const ReaderProgram& reader, uint32_t lane = 0);
// Lets the program's servers go: each ends once its socket closes, and is
// reaped.
void stop_image_reader_server();
void stop_reader_server(const ReaderProgram& reader);


}  // namespace vorn
