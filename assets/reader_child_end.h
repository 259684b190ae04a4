#pragma once
// How a reader child ends once its result's header says how it went. A
// child forked ahead keeps the socket it was handed its request by: it says
// there that it is done and waits to be killed, so that its server answers
// the engine at once, and tearing down what the decoder mapped (a few
// milliseconds for an image's working memory, most of a small file's whole
// read) runs off the request's path. Any other child, or one whose server no
// longer listens, exits.

namespace vorn {

// The socket to say "done" on; -1 for none.
void set_reader_done_channel(int fd);

// Ends the child, as above; never returns.
[[noreturn]] void end_reader_child();

}  // namespace vorn
