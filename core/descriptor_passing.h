#pragma once
// Messages that carry open descriptors over a Unix socket (SCM_RIGHTS):
// the engine's requests to its reader servers, and a server's hand-over of
// a request to the reader it forked ahead.

#include <cstddef>

namespace vorn {

// The most descriptors one message carries here.
inline constexpr int kMostPassedDescriptors = 4;

// Sends length bytes with count descriptors (at most kMostPassedDescriptors)
// in one message; false when the whole message did not go (the peer gone).
bool send_with_descriptors(int socket, const void* data, size_t length, const int* descriptors, int count);

}  // namespace vorn
