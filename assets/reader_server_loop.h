#pragma once
// The loop of a reader server program (the image reader's, image_reader_main.cpp,
// and any other built the same way): spawned by the engine with its control
// socket as descriptor 4, it forks one reader child a request
// (image_reader_child.h) that runs the program's dispatch, each forked ahead
// of its request while the one before runs, waits for it, kills it when the
// engine says so, and answers with its wait status and peak: as it ends, or
// as soon as it says its result is written (reader_child_end.h), killing it
// then and reaping it after the answer. Being single-threaded, it forks in milliseconds and its
// children inherit no locks held by other threads. It ends when the engine
// does, whatever else holds its socket: it watches the engine's process,
// not only the socket.

#include "assets/reader_dispatch.h"

namespace vorn {

// The program's main: argv[1] names the engine's process id. Returns the
// program's exit status.
int run_reader_server(int argc, char** argv, const ReaderDispatch& dispatch);

}  // namespace vorn
