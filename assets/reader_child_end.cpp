#include "assets/reader_child_end.h"

#include <sys/socket.h>
#include <unistd.h>

#include "assets/image_reader_protocol.h"

namespace vorn {

namespace {

int gDoneChannel = -1;

}  // namespace

void set_reader_done_channel(int fd) { gDoneChannel = fd; }

void end_reader_child() {
    const char word = kReaderChildDone;
    if (gDoneChannel >= 0 && send(gDoneChannel, &word, 1, MSG_NOSIGNAL) == 1) {
        // The server kills it now; were the server gone, its death signal
        // would.
        for (;;) pause();
    }
    _exit(0);
}

}  // namespace vorn
