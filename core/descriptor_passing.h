#pragma once
// Messages that carry open descriptors over a Unix socket (SCM_RIGHTS):
// the engine's requests to its reader servers, and a server's hand-over of
// a request to the reader it forked ahead.

#include <cstddef>
#include <cstdint>

namespace vorn {

// The most descriptors one message carries here.
inline constexpr int kMostPassedDescriptors = 4;

// Sends length bytes with count descriptors (at most kMostPassedDescriptors)
// in one message; false when the whole message did not go (the peer gone).
bool send_with_descriptors(int socket, const void* data, size_t length, const int* descriptors, int count);

// Receives one message of at most length bytes: the descriptors it carries
// go to descriptors, close-on-exec, at most `most` of them (*count set);
// any past them are closed, and more than the message's room leaves
// MSG_CTRUNC in *flags. The bytes received; 0 when the peer closed the
// socket, -1 on an error.
long receive_with_descriptors(int socket, void* data, size_t length, int* descriptors, int most, int* count, int* flags);

}  // namespace vorn
